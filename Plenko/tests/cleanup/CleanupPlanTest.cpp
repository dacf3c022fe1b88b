// The clean-up plan over the fake core: what is shown and safe, the bytes, loading with
// failures, and the files one group or several would move.
#include <gtest/gtest.h>

#include <QDir>

#include "CleanupFixtures.h"
#include "CleanupPlan.h"
#include "FakeCore.h"
#include "TestMain.h"

namespace {

using fake::json;
using G = Maintenance::Group;
using Plan = CleanupPlan;

using namespace cleanupfix;

// Checks how a clean-up plan is put together and what it would move, with a fake core that answers
// each request from a function the test sets. The first tests fill a plan by hand and read its
// groups and byte sums. The later ones load a plan or ask for its files, wait for the result, and
// compare it with the requests the fake core recorded. The core's state is shared between tests,
// so it is reset before each one, and a test sets its answers and entries before it asks for
// anything.
class CleanupPlanTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::state().reset(); }
    void answer(std::function<json(const json&)> fn) {
        // The function is swapped under the state's own lock. It outlives this call, so whatever
        // it captures by reference must last as long as requests can come.
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = std::move(fn);
    }
    // Its groups are filled through setEntries, so a test that has not called it yet sees the
    // state before the first refresh.
    Maintenance m{Maintenance::Places{}};
};

TEST_F(CleanupPlanTest, ShownSafeAndLook) {
    Plan plan;
    plan.m = &m;
    plan.piles = {pile("trash", "app_caches", 500), pile("review", "logs", 300),
                  pile("trash", "downloads", 200), pile("keep", "other", 100)};
    // Before the first refresh the core's app-cache pile shows and can be safe.
    EXPECT_EQ(plan.shownPiles().size(), 4);
    // Only the "trash" verdicts, in the order of the piles. The "keep" pile is shown but is
    // neither safe nor worth a look.
    EXPECT_EQ(plan.safe(), (QList<Pile>{plan.piles[0], plan.piles[2]}));
    EXPECT_EQ(plan.look(), (QList<Pile>{plan.piles[1]}));
    // After it, even with an empty caches list, the pile is hidden.
    m.setEntries({{G::caches, {}},
                  {G::logs, {entry(QStringLiteral("/h/.local/state/a.log"), 40)}},
                  {G::developer, {entry(QStringLiteral("/h/.npm/_cacache"), 60)}},
                  {G::leftovers, {entry(QStringLiteral("/h/x"), 9)}},
                  {G::trash, {entry(QStringLiteral("/h/t"), 9)}},
                  {G::browsers, {entry(QStringLiteral("/h/b"), 0)}}});
    // The first pile, app_caches, is the one that goes; the other three keep their order.
    EXPECT_EQ(plan.shownPiles(), (QList<Pile>{plan.piles[1], plan.piles[2], plan.piles[3]}));
    // A "logs" pile, even one only worth a look, keeps the logs group out; empty groups,
    // leftovers and the Trash are never safe.
    EXPECT_EQ(plan.tidySafe(), (QList<G>{G::developer}));
    // Takes out the "logs" pile, the only thing that held the logs group back.
    plan.piles.removeAt(1);
    // Developer comes before logs although the entries above list logs first, so the order is not
    // that of the call. Browsers stays out: its one entry has 0 bytes.
    EXPECT_EQ(plan.tidySafe(), (QList<G>{G::developer, G::logs}));
}

TEST_F(CleanupPlanTest, SafeGroupsAndBytes) {
    Plan plan;
    plan.m = &m;
    plan.piles = {pile("trash", "downloads", 200), pile("review", "videos", 300)};
    m.setEntries(
        {{G::caches, {entry(QStringLiteral("/h/.cache/a"), 70), entry(QStringLiteral("/h/.cache/b"), 30)}}});
    // A page of copies that frees nothing adds no group and no bytes.
    plan.copies = DupsPage{};
    // A group is present, so it is the zero below, not an empty page, that keeps the copies out of
    // the safe groups.
    plan.copies->groups.append(DupGroup{});
    plan.copiesWasted = 0;
    QList<Plan::Group> groups = plan.safeGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].id(), QStringLiteral("trash/downloads"));
    EXPECT_EQ(groups[1].id(), QStringLiteral("tidy.caches"));
    // 200 from the downloads pile and 70 + 30 from the two cache entries. The "review" pile, also
    // 300, adds nothing.
    EXPECT_EQ(plan.safeBytes(), 300);
    plan.copiesWasted = 1000;
    groups = plan.safeGroups();
    ASSERT_EQ(groups.size(), 3);
    // With bytes to free, the copies come first, then the piles, then the housekeeping groups.
    EXPECT_EQ(groups[0], Plan::Group::copies());
    EXPECT_EQ(groups[0].source(), QStringLiteral("duplicates"));
    EXPECT_EQ(groups[1].source(), QStringLiteral("cleanup"));
    EXPECT_EQ(groups[2].source(), QStringLiteral("caches"));
    // A group that has no entries counts as 0 bytes.
    EXPECT_EQ(plan.bytes(Plan::Group::ofTidy(G::trash)), 0);
    // The 300 from before plus the 1000 of the copies.
    EXPECT_EQ(plan.safeBytes(), 1300);
    EXPECT_EQ(Plan::Group::ofTidy(G::savedState).id(), QStringLiteral("tidy.savedState"));
}

TEST_F(CleanupPlanTest, LoadAsksForPilesAndUserCopies) {
    answer([](const json& r) -> json {
        if (r["op"] == "piles") return {{"ok", json::array({pileJSON(pile("trash", "logs", 5))})}};
        if (r["op"] == "dups") return {{"ok", dupsPage(json::array(), 77)}};
        return {{"error", "unexpected"}};
    });
    // The plan keeps the pointer to the Maintenance object it is given, so that object must
    // outlive the plan.
    const Plan plan = TestEnv::waitFor(Plan::load(fake::core(), &m));
    EXPECT_EQ(plan.piles, (QList<Pile>{[] {
                  Pile p = pile("trash", "logs", 5);
                  p.count = 1;
                  return p;
              }()}));
    ASSERT_TRUE(plan.copies);
    // Read from "trashable_bytes" (77), not from the page's "total_wasted", which the fixture sets
    // to 10.
    EXPECT_EQ(plan.copiesWasted, 77);
    EXPECT_EQ(plan.m, &m);
    const auto dups = fake::requestsOf("dups");
    ASSERT_EQ(dups.size(), 1u);
    EXPECT_EQ(dups[0], (json{{"op", "dups"}, {"limit", 300}, {"scope", "user"}}));

    // Both requests now fail. The load must still finish, with a plan that has no piles and no
    // copies, so a caller gets a usable value and not an error.
    answer([](const json&) -> json { return {{"error", "database not open"}}; });
    const Plan failed = TestEnv::waitFor(Plan::load(fake::core(), &m));
    EXPECT_TRUE(failed.piles.isEmpty());
    EXPECT_FALSE(failed.copies);
    EXPECT_EQ(failed.copiesWasted, 0);
    // The Clean Up page's own setting asks for every scope; a page without the field frees 0.
    answer([](const json&) -> json { return {{"ok", dupsPage(json::array(), std::nullopt)}}; });
    const auto copies = TestEnv::waitFor(Plan::loadCopies(fake::core(), true));
    // The page itself arrived, so it is present even though it frees nothing.
    EXPECT_TRUE(copies.first);
    // "total_wasted" is still 10 in this page and must not stand in for the missing field.
    EXPECT_EQ(copies.second, 0);
    // The requests of the earlier loads are still recorded, so the newest one is the last.
    EXPECT_EQ(fake::requestsOf("dups").back()["scope"], "all");
}

TEST_F(CleanupPlanTest, PileFilesLeaveProtectedMemoriesAndKeepsOnDisk) {
    // Each row differs from the first in one field, so a wrong result points at one rule. The two
    // memory scores sit on either side of the limit: 0.6 stays on disk and 0.59 may go.
    answer([](const json& r) -> json {
        if (r["op"] != "candidates") return {{"error", "unexpected"}};
        return {{"ok", candidatesPage(json::array({
                           candidate(1, "/h/a", 10),
                           candidate(2, "/h/protected", 10, {{"protected", true}}),
                           candidate(3, "/h/memory60", 10, {{"memory", 0.6}}),
                           candidate(4, "/h/memory59", 10, {{"memory", 0.59}}),
                           candidate(5, "/h/ilvo-keep", 10, {{"ilvo_opinion", "keep"}}),
                           candidate(6, "/h/ilvo-unsure", 10, {{"ilvo_opinion", "unsure"}}),
                       }))}};
    });
    const QList<TrashItem> items =
        TestEnv::waitFor(Plan::trashable(fake::core(), Plan::Group::ofPile(pile("trash", "logs", 60)), &m));
    QStringList paths;
    for (const TrashItem& i : items) paths.append(i.path);
    // An "unsure" opinion does not hold a file back, only "keep" does. The rows keep the order of
    // the page.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/h/a"), QStringLiteral("/h/memory59"),
                                  QStringLiteral("/h/ilvo-unsure")}));
    // The pile is named by its verdict and its name; its byte count is not sent. The limit is far
    // above that of the page a plan loads, because here every file to move is wanted.
    EXPECT_EQ(fake::requestsOf("candidates").at(0),
              (json{{"op", "candidates"}, {"verdict", "trash"}, {"pile", "logs"}, {"limit", 100000}}));
}

// The fault: the copies were listed from the index alone, so a keeper that had been deleted
// or changed since the scan left the user with no copy at all. Such a group is skipped.
TEST_F(CleanupPlanTest, CopiesNeedTheirKeeperOnDisk) {
    // Real files are needed here, since the keeper is looked up on disk and not just in the core's
    // records.
    const QString dir = TestEnv::freshDir(QStringLiteral("copies"));
    const QString keeper = TestEnv::writeFile(dir + QStringLiteral("/keeper.jpg"), QByteArray(1000, 'k'));
    // One byte short of the 1000 that its record gives, so this keeper no longer matches what was
    // scanned.
    const QString changed = TestEnv::writeFile(dir + QStringLiteral("/changed.jpg"), QByteArray(999, 'c'));
    const std::string d = dir.toStdString();
    answer([d](const json& r) -> json {
        if (r["op"] != "dups") return {{"error", "unexpected"}};
        // The keeper is given as a member's id, not as a path. Group 4 names 99, which none of its
        // members has, so its keeper can't be found.
        const auto group = [](qint64 id, qint64 keeper, json members) {
            return json{{"id", id},       {"size", 1000},     {"count", members.size()},
                        {"wasted", 1000}, {"keeper", keeper}, {"members", std::move(members)}};
        };
        return {
            {"ok",
             dupsPage(json::array({
                          group(1, 10,
                                json::array(
                                    {member(10, d + "/keeper.jpg", 1000), member(11, d + "/copy1.jpg", 1000),
                                     member(12, d + "/prot.jpg", 1000, {{"protected", true}}),
                                     member(13, d + "/app.jpg", 1000, {{"app_owned", "Inside an app"}})})),
                          group(2, 20,
                                json::array(
                                    {member(20, d + "/gone.jpg", 1000), member(21, d + "/copy2.jpg", 1000)})),
                          group(3, 30,
                                json::array({member(30, d + "/changed.jpg", 1000),
                                             member(31, d + "/copy3.jpg", 1000)})),
                          group(4, 99, json::array({member(40, d + "/copy4.jpg", 1000)})),
                      }),
                      4000)}};
    });
    const QList<TrashItem> items = TestEnv::waitFor(Plan::trashable(fake::core(), Plan::Group::copies(), &m));
    // Only group 1 has its keeper intact, and of its copies the protected one and the one owned by
    // an app stay. Neither gone.jpg nor the copies were written to disk, so a copy is offered on
    // its record alone while a keeper is not. The size is the record's "size", 1000 + 96.
    EXPECT_EQ(items, (QList<TrashItem>{{dir + QStringLiteral("/copy1.jpg"), 1096}}));
    // The same request as when a plan loads, but with a limit of 100000 in place of 300.
    EXPECT_EQ(fake::requestsOf("dups").at(0), (json{{"op", "dups"}, {"limit", 100000}, {"scope", "user"}}));
    (void)keeper;
    (void)changed;
}

TEST_F(CleanupPlanTest, TidyFilesComeFromTheEntriesWithoutACoreRequest) {
    // Before any entries are set the group gives an empty list and the wait still ends.
    EXPECT_TRUE(TestEnv::waitFor(Plan::trashable(fake::core(), Plan::Group::ofTidy(G::logs), &m)).isEmpty());
    m.setEntries({{G::logs, {entry(QStringLiteral("/h/b.log"), 50), entry(QStringLiteral("/h/a.log"), 20)}}});
    // The files come with the sizes of their entries, and b.log stays ahead of a.log, so they are
    // not sorted by name.
    EXPECT_EQ(TestEnv::waitFor(Plan::trashable(fake::core(), Plan::Group::ofTidy(G::logs), &m)),
              (QList<TrashItem>{{QStringLiteral("/h/b.log"), 50}, {QStringLiteral("/h/a.log"), 20}}));
    // The request list is read directly here, so the test takes the state's lock itself.
    QMutexLocker l(&fake::state().lock);
    EXPECT_TRUE(fake::state().requests.empty());
}

TEST_F(CleanupPlanTest, SeveralGroupsMoveEachPathOnce) {
    // The typed empty list picks the overload for several groups, which returns items with their
    // sources and not a bare list.
    EXPECT_TRUE(TestEnv::waitFor(Plan::trashable(fake::core(), QList<Plan::Group>{}, &m)).items.isEmpty());
    // The same folder stands in two groups, so it would be moved twice if the plan did not join
    // them.
    m.setEntries(
        {{G::caches, {entry(QStringLiteral("/h/.cache/app"), 500)}},
         {G::leftovers,
          {entry(QStringLiteral("/h/.cache/app"), 500), entry(QStringLiteral("/h/.config/org.a.b"), 5)}}});
    // One pile fails while the other answers, to show that a failed group adds nothing and does
    // not stop the rest. A last_copies check would get the error at the end; no row here has a
    // dup_group, so no file leaves the plan for that.
    answer([](const json& r) -> json {
        if (r["op"] == "candidates" && r["pile"] == "broken") return {{"error", "database not open"}};
        if (r["op"] == "candidates")
            return {{"ok", candidatesPage(json::array({candidate(1, "/h/.cache/app/inner.bin", 300),
                                                       candidate(2, "/h/.cache/application.bin", 40),
                                                       candidate(3, "/h/Downloads/x.zip", 900)}))}};
        return {{"error", "unexpected"}};
    });
    const Plan::Trashable out = TestEnv::waitFor(Plan::trashable(
        fake::core(),
        QList<Plan::Group>{Plan::Group::ofPile(pile("trash", "broken", 1)), Plan::Group::ofTidy(G::caches),
                           Plan::Group::ofPile(pile("trash", "downloads", 1)),
                           Plan::Group::ofTidy(G::leftovers)},
        &m));
    // Sorted by size, largest first, across all groups. inner.bin is gone because its folder
    // /h/.cache/app is moved whole. application.bin begins with the same letters but lies outside
    // that folder, so it stays: a path is inside another only past a slash.
    EXPECT_EQ(out.items, (QList<TrashItem>{{QStringLiteral("/h/Downloads/x.zip"), 900},
                                           {QStringLiteral("/h/.cache/app"), 500},
                                           {QStringLiteral("/h/.cache/application.bin"), 40},
                                           {QStringLiteral("/h/.config/org.a.b"), 5}}));
    // Each path left in the plan has one source. Leftovers report "caches" too, as the last line
    // shows.
    EXPECT_EQ(out.sourceOf, (QMap<QString, QString>{
                                {QStringLiteral("/h/Downloads/x.zip"), QStringLiteral("cleanup")},
                                {QStringLiteral("/h/.cache/app"), QStringLiteral("caches")},
                                {QStringLiteral("/h/.cache/application.bin"), QStringLiteral("cleanup")},
                                {QStringLiteral("/h/.config/org.a.b"), QStringLiteral("caches")}}));
}

// What the core names as the last copies leaves the plan: the listed path that holds the copy
// that stays (itself, or a housekeeping folder around it) goes with its source, and the copy is
// named. A check that fails left the plan as it was, every copy in it: now the copies it knows
// of (the image a pile proposes of group 1) leave it, and the plan says why.
TEST_F(CleanupPlanTest, SeveralGroupsGiveBackTheCopyThatStays) {
    m.setEntries({{G::caches, {entry(QStringLiteral("/h/.cache/tool"), 500)}}});
    bool failing = false;
    // Captured by reference, so setting the flag later changes the reply without a new answer
    // function. The variable must live until the last request is done.
    answer([&failing](const json& r) -> json {
        if (r["op"] == "candidates")
            return {{"ok", candidatesPage(json::array({candidate(1, "/h/VMs/a.iso", 900, {{"dup_group", 1}}),
                                                       candidate(2, "/h/Downloads/b.zip", 40)}))}};
        if (r["op"] == "last_copies" && failing) return {{"error", "database disk image is malformed"}};
        if (r["op"] == "last_copies") {
            // The check is asked about the joined list of both groups, in the plan's order of
            // size: 900, 500, 40.
            EXPECT_EQ(r["paths"], json::array({"/h/VMs/a.iso", "/h/.cache/tool", "/h/Downloads/b.zip"}));
            // "stays" is the copy that remains and "holders" are the listed paths that must leave
            // the plan for it. In group 1 they are the same file. In group 2 both copies lie
            // inside the cache folder, so the folder is the holder, and moving it would take both.
            return {{"ok",
                     {{"groups", json::array({{{"id", 1},
                                               {"size", 900},
                                               {"keeper", "/h/VMs/a.iso"},
                                               {"copies", {"/h/Downloads/a.iso", "/h/VMs/a.iso"}},
                                               {"stays", "/h/VMs/a.iso"},
                                               {"holders", {"/h/VMs/a.iso"}}},
                                              {{"id", 2},
                                               {"size", 10},
                                               {"keeper", nullptr},
                                               {"copies", {"/h/.cache/tool/x", "/h/.cache/tool/y"}},
                                               {"stays", "/h/.cache/tool/x"},
                                               {"holders", {"/h/.cache/tool"}}}})}}}};
        }
        return {{"error", "unexpected"}};
    });
    const QList<Plan::Group> groups{Plan::Group::ofPile(pile("trash", "installers", 1)),
                                    Plan::Group::ofTidy(G::caches)};
    const Plan::Trashable out = TestEnv::waitFor(Plan::trashable(fake::core(), groups, &m));
    // Both holders have left, and b.zip, which is in no group of copies, is what remains.
    EXPECT_EQ(out.items, (QList<TrashItem>{{QStringLiteral("/h/Downloads/b.zip"), 40}}));
    EXPECT_EQ(out.sourceOf,
              (QMap<QString, QString>{{QStringLiteral("/h/Downloads/b.zip"), QStringLiteral("cleanup")}}));
    // Names the copies that stay, not the holders: for group 2 the file x inside the folder, not
    // the folder.
    EXPECT_EQ(out.kept, (QStringList{QStringLiteral("/h/VMs/a.iso"), QStringLiteral("/h/.cache/tool/x")}));
    // What left the plan with them: the image, and the whole cache folder that holds the other.
    EXPECT_EQ(out.keptBytes, 900 + 500);

    // A check that was answered leaves no message.
    EXPECT_EQ(out.unchecked, QString());

    failing = true;
    const Plan::Trashable unchecked = TestEnv::waitFor(Plan::trashable(fake::core(), groups, &m));
    // The image leaves because its row has a dup_group. The cache folder stays: without the core's
    // reply nothing tells the plan that it holds copies.
    EXPECT_EQ(unchecked.items, (QList<TrashItem>{{QStringLiteral("/h/.cache/tool"), 500},
                                                 {QStringLiteral("/h/Downloads/b.zip"), 40}}));
    EXPECT_FALSE(unchecked.sourceOf.contains(QStringLiteral("/h/VMs/a.iso")));
    // No copy can be named as the one that stays when the check gave no answer, so the list is
    // empty although the image was held back.
    EXPECT_TRUE(unchecked.kept.isEmpty());
    // Only the image counts now, 900, because the folder with its 500 stayed in the plan.
    EXPECT_EQ(unchecked.keptBytes, 900);
    // The core's own error text goes into the brackets, so the user sees the cause.
    EXPECT_EQ(unchecked.unchecked,
              QStringLiteral("Copies of identical files are left out: whether one copy of each would stay "
                             "could not be checked (database disk image is malformed)."));
}

// The extra copies of the copies group and the copies a pile proposes all leave a plan whose
// check cannot be made; what is no copy stays in it.
TEST_F(CleanupPlanTest, ACheckThatCannotBeMadeLeavesEveryCopyOut) {
    const QString dir = TestEnv::freshDir(QStringLiteral("unchecked"));
    // The keeper must exist with the recorded 1000 bytes, or the group would be skipped before the
    // check and the test would prove nothing about it.
    TestEnv::writeFile(dir + QStringLiteral("/keeper.jpg"), QByteArray(1000, 'k'));
    const std::string d = dir.toStdString();
    answer([d](const json& r) -> json {
        if (r["op"] == "dups")
            return {{"ok",
                     dupsPage(json::array({{{"id", 1},
                                            {"size", 1000},
                                            {"count", 2},
                                            {"wasted", 1000},
                                            {"keeper", 10},
                                            {"members", json::array({member(10, d + "/keeper.jpg", 1000),
                                                                     member(11, d + "/copy.jpg", 1000)})}}}),
                              1000)}};
        // The pile proposes the keeper itself while the copies group proposes its other copy, so
        // together they would leave no copy at all. old.log has no dup_group and shows what may
        // stay.
        if (r["op"] == "candidates")
            return {
                {"ok", candidatesPage(json::array({candidate(1, d + "/keeper.jpg", 1096, {{"dup_group", 1}}),
                                                   candidate(2, d + "/old.log", 70)}))}};
        // This is what the last_copies request gets, since the two requests that list files are
        // answered above.
        return {{"error", "database not open"}};
    });
    const Plan::Trashable out = TestEnv::waitFor(Plan::trashable(
        fake::core(),
        QList<Plan::Group>{Plan::Group::copies(), Plan::Group::ofPile(pile("trash", "logs", 1))}, &m));
    EXPECT_EQ(out.items, (QList<TrashItem>{{dir + QStringLiteral("/old.log"), 70}}));
    // The sources lose the paths that left, just as the items do.
    EXPECT_EQ(out.sourceOf.keys(), QStringList{dir + QStringLiteral("/old.log")});
    // copy.jpg from the copies group, 1000 + 96, and keeper.jpg from the pile, with its row's size
    // of 1096.
    EXPECT_EQ(out.keptBytes, 1096 + 1096);
    EXPECT_TRUE(out.unchecked.endsWith(QStringLiteral("could not be checked (database not open).")))
        << out.unchecked.toStdString();
    // One check covers the whole plan, not one for each group, and it is not tried again after it
    // fails.
    EXPECT_EQ(fake::requestsOf("last_copies").size(), 1);
}

}  // namespace
