// The rule and Trash stretches over a fake core whose rule add and Trash record fail: the
// run must never delete a rule or undo a batch that is the user's own. The shrink driver
// judges each check on its own job, after an earlier one timed out.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "../shrink/ShrinkFixture.h"
#include "FileMove.h"
#include "Maintenance.h"
#include "SelfTest.h"
#include "StateFixture.h"
#include "TestMain.h"

namespace {

using json = nlohmann::json;

// Each test installs scripted answers for the fake core, starts the app on them, runs one stretch
// of the self-test to its end and then inspects what was asked and what was recorded. The evidence
// is the fake's request log, the shared list of checks and the files on disk. Both logs outlive a
// single run, so they must be empty before a stretch starts. A request without a scripted answer
// gets an error, and several tests use that to make a step fail.
json filesPage(qint64 total) {
    return {{"total", total}, {"rows", json::array()}};
}

// Holds the file tree the stretches work on and the means to script the core. Answers are
// installed before start(), so the app meets them from its first request.
class StretchTest : public fake::StateTest {
  protected:
    void SetUp() override {
        fake::StateTest::SetUp();
        // The list of checks is shared by all runs; entries left by an earlier test would be taken
        // for this one's.
        SelfTest::checks().clear();
        root = TestEnv::freshDir(QStringLiteral("e2e"));
        TestEnv::writeFile(root + QStringLiteral("/Old/notes copy.pdf"), TestEnv::randomBytes(5000, 4));
        TestEnv::writeFile(root + QStringLiteral("/skipme/x.bin"), "x");
    }

    // The fake core's answers: `more` first, then the common ones; anything else fails.
    void answer(std::function<std::optional<json>(const json&)> more) {
        // Replacing the handler takes the same lock that guards the fake's state. `more` is
        // captured by value because the handler outlives this call.
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = [more](const json& r) -> json {
            // A test's own answer wins over the common ones, even for "candidates" and "files".
            if (auto a = more(r)) return *a;
            const std::string op = r.value("op", "");
            if (op == "candidates")
                return {{"ok",
                         {{"counts", json::object()},
                          {"ilvoDone", 0},
                          {"ilvoTodo", 0},
                          {"ilvoWaitVision", 0},
                          {"ilvoImageTodo", 0},
                          {"rows", json::array()}}}};
            if (op == "files") return {{"ok", filesPage(0)}};
            // The error names the operation. This is how "rule_add" and "trash_record" fail in the
            // tests that leave them unanswered.
            return {{"error", "refused: " + op}};
        };
    }

    // Names of the failed checks, in the order they were recorded.
    QStringList failedChecks() const {
        QStringList names;
        for (const SelfTest::Check& c : SelfTest::checks())
            if (!c.ok) names.append(c.name);
        return names;
    }

    QString root;
};

// A rule with the same pattern as the one the run adds, so that only the id tells them apart.
json userRule() {
    return {{"id", 7},          {"kind", "protect"}, {"pattern", "*.dmg"},  {"note", nullptr},
            {"builtin", false}, {"mode", "glob"},    {"threshold", nullptr}};
}

TEST_F(StretchTest, AFailedAddNeverDeletesTheUsersDmgRule) {
    answer([](const json& r) -> std::optional<json> {
        // The user's rule is listed although the add failed. Looking for the pattern alone would
        // find id 7 and delete it.
        if (r["op"] == "rules") return json{{"ok", json::array({userRule()})}};
        return std::nullopt;  // "rule_add" fails
    });
    start();
    SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
    // An empty maintenance list and plan are enough here, since the test is about rules.
    scenario.maintenance = std::make_unique<Maintenance>();
    scenario.plan = CleanupPlan();
    TestEnv::waitFor(SelfTest::planChecks(scenario));
    EXPECT_TRUE(fake::requestsOf("rule_delete").empty());
    // The second add is still tried after the first is refused.
    EXPECT_EQ(fake::requestsOf("rule_add").size(), 2u);  // the protect and the exclude rule
    EXPECT_TRUE(failedChecks().contains(QStringLiteral("protect rule forces keep")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/skipme/x.bin")));
}

TEST_F(StretchTest, OnlyTheRuleTheRunAddedIsDeleted) {
    int adds = 0;
    answer([&adds](const json& r) -> std::optional<json> {
        // The first add gets id 41, the second 42.
        if (r["op"] == "rule_add") return json{{"ok", {{"id", 40 + ++adds}}}};
        if (r["op"] == "rules") {
            json rules = json::array({userRule()});
            // Once something was added, the list shows two rules that differ only in id: 7 from
            // the user and 41 from the run.
            if (adds > 0) {
                json ours = userRule();
                ours["id"] = 41;
                rules.push_back(ours);
            }
            return json{{"ok", rules}};
        }
        if (r["op"] == "rule_delete") return json{{"ok", nullptr}};
        return std::nullopt;
    });
    start();
    SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
    scenario.maintenance = std::make_unique<Maintenance>();
    scenario.plan = CleanupPlan();
    TestEnv::waitFor(SelfTest::planChecks(scenario));
    const std::vector<json> deletes = fake::requestsOf("rule_delete");
    // Exactly one deletion, and the next line pins it to 41. Deleting by pattern would also have
    // hit 7.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["id"], 41);
}

TEST_F(StretchTest, AFailedRecordNeverUndoesTheUsersBatch) {
    // "trash_batches" fails before the move on the second variant, so every batch looks new.
    for (const bool beforeFails : {false, true}) {
        SCOPED_TRACE(beforeFails);
        // Both logs are emptied for each variant, or the second would be judged on the first one's
        // requests.
        fake::clearRequests();
        SelfTest::checks().clear();
        int batchReads = 0;
        const QString userFile = TestEnv::writeFile(dir + QStringLiteral("/elsewhere/mine.txt"), "mine");
        answer([&batchReads, beforeFails, userFile](const json& r) -> std::optional<json> {
            const std::string op = r.value("op", "");
            if (op == "trash_batches") {
                // The counter only moves in the second variant, where the first read fails and
                // later ones succeed. The run then has no earlier list to compare with.
                if (beforeFails && batchReads++ == 0) return json{{"error", "busy"}};
                // The user's batch is not yet restored, so it looks like one that could be undone.
                return json{{"ok", json::array({{{"batch", "user-batch"},
                                                 {"count", 1},
                                                 {"bytes", 4},
                                                 {"at", 1.7e9},
                                                 {"restored", false},
                                                 {"sample", nullptr}}})}};
            }
            // The batch points to a file outside the fixture, so an undo would reach the user's
            // own data.
            if (op == "trash_items")
                return json{
                    {"ok", json::array({{{"id", 3},
                                         {"original", userFile.toStdString()},
                                         {"trashed", (userFile + QStringLiteral(".trashed")).toStdString()},
                                         {"size", 4},
                                         {"restored", false}}})}};
            return std::nullopt;  // "trash_record" fails
        });
        AppState& s = start();
        SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
        TestEnv::waitFor(SelfTest::trashChecks(scenario));
        EXPECT_TRUE(fake::requestsOf("trash_restored").empty());
        // There must be jobs at all, or the loop below would pass without checking anything.
        EXPECT_FALSE(s.activity()->jobs().isEmpty());
        for (const Activity::Job& job : s.activity()->jobs())
            EXPECT_NE(job.title, QStringLiteral("Putting back from Trash"));
        EXPECT_TRUE(QFileInfo::exists(userFile));
        // The app is torn down before the next variant starts one, and the short wait lets pending
        // events run out.
        app.reset();
        QTest::qWait(20);
        // The run may have moved this file to the Trash. The next variant needs it, so it is
        // written again with the size and seed from SetUp.
        if (!QFileInfo::exists(root + QStringLiteral("/Old/notes copy.pdf")))
            TestEnv::writeFile(root + QStringLiteral("/Old/notes copy.pdf"), TestEnv::randomBytes(5000, 4));
    }
}

TEST_F(StretchTest, ASheetReachingOutsideTheFixtureMovesNothing) {
    // Nothing special is answered, so only the common answers apply.
    answer([](const json&) { return std::nullopt; });
    start();
    SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
    // A sibling whose name only begins with the root's name lies outside the fixture.
    const QString sibling = TestEnv::writeFile(root + QStringLiteral("-2/cache.bin"), "cache");
    const QString inside = TestEnv::writeFile(root + QStringLiteral("/cache.bin"), "cache");
    scenario.maintenance = std::make_unique<Maintenance>();
    // One file inside and one outside share a group, so a single stray entry has to stop the whole
    // sheet.
    scenario.maintenance->setEntries(
        {{Maintenance::Group::caches, {Maintenance::entry(inside), Maintenance::entry(sibling)}}});
    CleanupPlan plan;
    // The plan only points to the maintenance object; the scenario owns it and must outlive the
    // plan's use.
    plan.m = scenario.maintenance.get();
    scenario.plan = plan;
    TestEnv::waitFor(SelfTest::sheetChecks(scenario));
    ASSERT_FALSE(SelfTest::checks().isEmpty());
    const SelfTest::Check first = SelfTest::checks().first();
    EXPECT_EQ(first.name, QStringLiteral("safe sheet: only fixture files"));
    EXPECT_FALSE(first.ok);
    // The detail lists the sibling alone, which shows that the inside file was recognised as
    // belonging to the fixture.
    EXPECT_EQ(first.detail, QStringLiteral("[\"") + sibling + QStringLiteral("\"]"));
    // Nothing moved; the Quick Look checks follow.
    EXPECT_TRUE(fake::requestsOf("trash_record").empty());
    EXPECT_TRUE(QFileInfo::exists(sibling) && QFileInfo::exists(inside));
    QStringList names;
    for (const SelfTest::Check& c : SelfTest::checks()) names.append(c.name);
    // The exact list proves that the remaining sheet checks were skipped and not merely failed.
    EXPECT_EQ(names, (QStringList{QStringLiteral("safe sheet: only fixture files"),
                                  QStringLiteral("QuickLook thumbnail renders"),
                                  QStringLiteral("Space toggles Quick Look over the selection")}));
}

TEST_F(StretchTest, AShrinkCheckThatTimedOutLeavesNothingForTheNext) {
    // Each request succeeds with an empty result, so a failure here comes from the engine or the
    // driver, not from the core.
    answer([](const json&) -> std::optional<json> { return json{{"ok", nullptr}}; });
    start();
    SelfTest::Scenario scenario(app.root().selfTestParts(), fake::core(), root);
    // The engine keeps a pointer to the settings. Declared first, they are destroyed after it.
    shrinktest::FixedSettings settings;
    auto owned = std::make_unique<shrinktest::TestEncoder>(QStringList{QStringLiteral("jpg")});
    // Taken before ownership moves to the engine, so the test can still change the encoder. It is
    // valid as long as the engine lives.
    shrinktest::TestEncoder* encoder = owned.get();
    std::vector<std::unique_ptr<ShrinkEncoder>> encoders;
    encoders.push_back(std::move(owned));
    ShrinkEngine engine(ShrinkKind::media, &settings, std::move(encoders));
    engine.setServices(&fake::core(), &Trash::system(), nullptr);
    const QString slow =
        TestEnv::writeFile(root + QStringLiteral("/slow.jpg"), TestEnv::randomBytes(4000, 1));
    const QString quick =
        TestEnv::writeFile(root + QStringLiteral("/quick.jpg"), TestEnv::randomBytes(4000, 2));

    encoder->sleepMs = 600000;  // ends only when stopped
    // The limit of 0.3 s runs out long before the encoder's 600 s.
    const SelfTest::EndState timedOut =
        TestEnv::waitFor(SelfTest::shrinkOne(scenario, engine, slow, {}, 0.3));
    // No end state means the time ran out. By then the job must be stopped and removed, or the
    // next call could take it for its own.
    EXPECT_FALSE(timedOut.has_value());
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(engine.jobs().isEmpty());

    encoder->sleepMs = 0;
    const SelfTest::EndState next = TestEnv::waitFor(SelfTest::shrinkOne(scenario, engine, quick, {}, 60));
    // A result for the quick file within its own limit shows that the stopped job no longer holds
    // up the engine.
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->kind, ShrinkEngine::State::Kind::done) << next->reason.toStdString();
    EXPECT_EQ(FileMove::parentOf(next->output), root);
    // The source of the stopped job is still in place.
    EXPECT_TRUE(QFileInfo::exists(slow));
}

}  // namespace
