// The Clean Up page over the fake core and a fixture home: which sections show for what was
// loaded, one open row, "openPile", the trash request of each kind of group, the app-files
// switch, the pile, housekeeping and copies lists. Any QML warning fails the test. Pictures
// are saved beside the test binary (CleanupView-*.png).
#include <QAccessible>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <algorithm>
#include <atomic>

#include "../cleanup/CleanupFixtures.h"
#include "CleanupPage.h"
#include "CleanupWindow.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "Maintenance.h"
#include "QuickProbe.h"
#include "SuggestionFiles.h"
#include "TrashActions.h"
#include "TrashFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;
using namespace cleanupfix;
using G = Maintenance::Group;

// The answers a test gives for the clean-up requests; read under the fake core's lock.
struct Answers {
    json piles = json::array();
    json dups = [] {
        json none = dupsPage(json::array(), 0);
        none["total_groups"] = 0;
        return none;
    }();
    std::map<std::string, json> candidates;  // by "verdict/pile" or the cluster id
    bool failAll = false;
    bool failKeeper = false;
    json dupsAll;                       // the "all" scope's page; none: as `dups`
    std::atomic<bool>* gate = nullptr;  // while false, "piles" waits
    json lastCopies;                    // none: no group loses its last copy
};

class CleanupView : public CleanupWindowTest {
  protected:
    json respond(const json& r) override {
        const std::string op = r.value("op", "");
        if (answers.failAll && op != "candidates") return {{"error", "database not open"}};
        if (op.rfind("trash_", 0) == 0 || op == "reindex") return trashLog.answer(r);
        if (op == "piles") {
            if (answers.gate)
                while (!answers.gate->load()) QThread::msleep(5);
            return {{"ok", answers.piles}};
        }
        if (op == "dups")
            return {{"ok", r.value("scope", "") == "all" && !answers.dupsAll.is_null() ? answers.dupsAll
                                                                                       : answers.dups}};
        if (op == "candidates") {
            const std::string key = r.contains("cluster") ? r["cluster"].get<std::string>()
                                    : r.contains("pile")
                                        ? r["verdict"].get<std::string>() + "/" + r["pile"].get<std::string>()
                                        : "";
            auto it = answers.candidates.find(key);
            return {{"ok", candidatesPage(it == answers.candidates.end() ? json::array() : it->second)}};
        }
        if (op == "last_copies")
            return {
                {"ok", answers.lastCopies.is_null() ? json{{"groups", json::array()}} : answers.lastCopies}};
        if (op == "set_keeper") {
            if (answers.failKeeper) return {{"error", "database is locked"}};
            return {{"ok", {{"ok", true}}}};
        }
        if (op == "embed_config") return {{"ok", {{"reset", false}}}};
        if (op == "embed_stats")
            return {{"ok",
                     {{"total", 7},
                      {"text", 7},
                      {"image", 0},
                      {"audio", 0},
                      {"pending", 0},
                      {"bytes", 900},
                      {"sig", nullptr}}}};
        if (op == "clusters")
            return {{"ok", json::array({{{"id", "c9"},
                                         {"modality", 0},
                                         {"count", 3},
                                         {"bytes", 4096},
                                         {"trash", 1},
                                         {"review", 2},
                                         {"sample", {"/h/Documents/a.txt"}},
                                         {"medoid", "/h/Documents/tax-2023.pdf"},
                                         {"prefix", "/h/Documents"},
                                         {"tokens", json::array()},
                                         {"centroid", json::array()}}})}};
        return {{"error", "unexpected " + op}};
    }

    void setAnswers(std::function<void(Answers&)> edit) {
        underLock([&] { edit(answers); });
    }

    QQuickWindow* open(const QStringList& args = {}, QSize size = QSize(1000, 760)) {
        if (!openHost("import QtQuick\nimport Plenko\nWindow { property alias appState: view.appState\n"
                      "  color: Theme.window\n  CleanupView { id: view; objectName: \"cleanupView\"; "
                      "anchors.fill: parent } }",
                      args, size))
            return nullptr;
        page = find(window.get(), "cleanupView")->property("page").value<CleanupPage*>();
        return window.get();
    }

    // The page at 1120x720 with one group of two copies (the keeper first), its copies list open
    // and both keep-this-copy circles shown. Fails the test (returning null) when they do not show.
    QQuickWindow* openTwoCopies() {
        const std::string home = QDir::homePath().toStdString();
        answers.dups =
            dupsPage(json::array({{{"id", 1},
                                   {"size", 4000},
                                   {"count", 2},
                                   {"wasted", 4000},
                                   {"keeper", 11},
                                   {"members", json::array({member(11, home + "/a/p.jpg", 4000),
                                                            member(12, home + "/b/p.jpg", 4000)})}}}),
                     4000);
        QQuickWindow* w = open({}, QSize(1120, 720));
        if (!w) {
            ADD_FAILURE() << "the page did not open";
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
        page->toggle(QStringLiteral("copies"));
        if (!QTest::qWaitFor([&] { return visible(w, "keeperButton").size() == 2; }, 5000)) {
            ADD_FAILURE() << "the two keeper circles did not show";
            return nullptr;
        }
        return w;
    }

    // A new revision, and waits for its load of piles and copies to be shown.
    void reload() {
        const size_t before = requestsOf("dups").size();
        QSignalSpy shownPages(page->copiesList(), &CopiesListModel::pageChanged);
        app->setRevision(app->revision() + 1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return requestsOf("dups").size() > before && !shownPages.isEmpty(); }, 5000));
    }

    bool shown(const char* name) {
        QQuickItem* i = find(window.get(), name);
        return i && i->isVisible();
    }

    void saveBoth(const QString& name) {
        save(window.get(), QStringLiteral("CleanupView-%1.png").arg(name));
        const QSize normal = window->size();
        ASSERT_TRUE(resizeTo(window.get(), QSize(640, 480)));
        save(window.get(), QStringLiteral("CleanupView-%1-small.png").arg(name));
        ASSERT_TRUE(resizeTo(window.get(), normal));
    }

    QList<SuggestionRow> rowsOf(CleanupSection* s) const { return s->rows()->rows(); }

    // Presses the trash button of the row `id` shows, as its click would; a failure when the
    // page shows no such row or button.
    void pressTrashButtonOf(const QString& id) {
        for (QQuickItem* row : named(window.get(), "pileRow")) {
            if (row->property("rowId").toString() != id) continue;
            QQuickItem* button = namedBelow({row}, "trashGroupButton").value(0);
            ASSERT_NE(button, nullptr) << id.toStdString();
            ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id.toStdString();
            QMetaObject::invokeMethod(button, "clicked");
            return;
        }
        ADD_FAILURE() << "no row " << id.toStdString();
    }

    Answers answers;
    TrashLog trashLog;
    CleanupPage* page = nullptr;
};

json rows(std::initializer_list<json> list) {
    return json(list);
}

TEST_F(CleanupView, SectionsFollowWhatLoaded) {
    std::atomic<bool> gate{false};
    answers.gate = &gate;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    // Until the first load, the Ilvo status line and the spinner only.
    EXPECT_FALSE(page->loaded());
    EXPECT_TRUE(shown("cleanupSpinner"));
    EXPECT_FALSE(shown("tuneUpSection"));
    EXPECT_FALSE(shown("cleanupEmpty"));
    save(w, QStringLiteral("CleanupView-loading.png"));
    gate = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    setAnswers([](Answers& a) { a.gate = nullptr; });
    setEntries({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("cleanupEmpty") && shown("tuneUpSection"); }, 5000));
    // Nothing at all: the empty state, then Tune-up; Browse goes to the Browse page.
    EXPECT_TRUE(shown("cleanupEmpty"));
    EXPECT_TRUE(shown("tuneUpSection"));
    EXPECT_FALSE(shown("safeSection"));
    saveBoth(QStringLiteral("empty"));
    click(w, find(w, "browseButton"));
    EXPECT_EQ(app->page(), Page::browse);

    // Meaning clusters alone: still the empty state, without Similar groups.
    int clusterCalls = 0;
    SimilarSource source;
    source.hasTextTower = [] { return true; };
    source.storedVectors = [] { return std::optional<qint64>(12); };
    ClusterGroup cluster{QStringLiteral("c1"),
                         QStringLiteral("Tax papers"),
                         4,
                         9000,
                         1,
                         3,
                         {},
                         QDir::homePath() + QStringLiteral("/Documents")};
    source.clusters = [&clusterCalls, cluster]() -> QCoro::Task<QList<ClusterGroup>> {
        ++clusterCalls;
        return [](ClusterGroup c) -> QCoro::Task<QList<ClusterGroup>> {
            co_return QList<ClusterGroup>{c};
        }(cluster);
    };
    page->setSimilarSource(source);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->clusters().size() == 1; }, 5000));
    EXPECT_EQ(clusterCalls, 1);
    EXPECT_TRUE(page->emptyShown());
    EXPECT_FALSE(page->similar()->shown());

    // Only the Trash: its section with the total, not the empty state; the title counts items.
    const QString t = QDir::homePath() + QStringLiteral("/.local/share/Trash/files/");
    setEntries({{G::trash, {entry(t + QStringLiteral("a.iso"), 3000000)}}, {G::leftovers, {}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->trash()->shown(); }, 5000));
    EXPECT_FALSE(page->emptyShown());
    EXPECT_TRUE(page->trash()->shown());
    EXPECT_EQ(page->trash()->totalText(), QStringLiteral("3 MB"));
    EXPECT_EQ(page->emptyTrashTitle(), QStringLiteral("Permanently delete 1 item in the Trash?"));
    EXPECT_EQ(page->emptyTrashButton(), QStringLiteral("Empty Trash (3 MB)"));
    EXPECT_TRUE(page->similar()->shown()) << "with something to clean, the clusters show";
    EXPECT_EQ(rowsOf(page->similar()).value(0).why,
              QStringLiteral("~/Documents · 1 likely trash · 3 to review"));
    setEntries({{G::trash, {entry(t + QStringLiteral("a"), 1), entry(t + QStringLiteral("b"), 1)}}});
    EXPECT_EQ(page->emptyTrashTitle(), QStringLiteral("Permanently delete 2 items in the Trash?"));

    // Leftovers of 0 bytes bring nothing; above 0 they bring Worth a look.
    setEntries({{G::leftovers, {entry(QDir::homePath() + QStringLiteral("/.config/acme.widgets.tool"), 0)}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->emptyShown(); }, 5000));
    EXPECT_TRUE(page->emptyShown());
    setEntries(
        {{G::leftovers, {entry(QDir::homePath() + QStringLiteral("/.config/acme.widgets.tool"), 4096)}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->look()->shown(); }, 5000));
    EXPECT_TRUE(page->look()->shown());
    EXPECT_FALSE(page->safe()->shown());
    ASSERT_EQ(rowsOf(page->look()).size(), 1);
    EXPECT_FALSE(rowsOf(page->look())[0].canTrash) << "leftovers are picked one by one";

    // A page of copies without groups adds neither the row nor the section; one with a group
    // brings both.
    setEntries({});
    setAnswers([](Answers& a) { a.dups = dupsPage(json::array(), 0); });
    reload();
    EXPECT_TRUE(page->safe()->shown());
    setAnswers([](Answers& a) { a.dups["total_groups"] = 0; });
    reload();
    setEntries({});  // the revision's refresh found the fixture home's own caches
    EXPECT_FALSE(page->safe()->shown());
    EXPECT_TRUE(page->emptyShown());
}

// The safe section's total added up its rows, so it counted the copy of identical files that
// the plan gives back so that one copy stays. It is what the plan moves, shown once counted.
TEST_F(CleanupView, TheSafeTotalLeavesOutTheCopyThatStays) {
    setAnswers([](Answers& a) {
        a.piles = json::array({pileJSON(pile("trash", "installers", 2000000, 2))});
        a.candidates["trash/installers"] =
            rows({candidate(1, "/h/VMs/a.iso", 1000000), candidate(2, "/h/Downloads/a.iso", 1000000)});
        a.lastCopies = {{"groups", json::array({{{"id", 3},
                                                 {"size", 1000000},
                                                 {"keeper", "/h/VMs/a.iso"},
                                                 {"copies", {"/h/Downloads/a.iso", "/h/VMs/a.iso"}},
                                                 {"stays", "/h/VMs/a.iso"},
                                                 {"holders", {"/h/VMs/a.iso"}}}})}};
    });
    QStringList totals;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    QObject::connect(page->safe(), &CleanupSection::changed,
                     [&] { totals.append(page->safe()->totalText()); });
    setEntries({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->safe()->totalText() == QStringLiteral("1 MB"); }, 5000))
        << page->safe()->totalText().toStdString();
    EXPECT_FALSE(totals.contains(QStringLiteral("2 MB"))) << totals.join(QLatin1Char(' ')).toStdString();
}

TEST_F(CleanupView, SafeAndLookRowsOneOpenAtATime) {
    Pile logs = pile("trash", "logs", 5200000, 3);
    logs.ilvoRemove = 1;
    logs.ilvoKeep = 2;
    Pile media = pile("review", "old_media", 800000000, 1);
    media.sample = {QStringLiteral("/p/1.jpg"), QStringLiteral("/p/2.jpg"), QStringLiteral("/p/3.jpg"),
                    QStringLiteral("/p/4.jpg")};
    Pile installers = pile("trash", "installers", 99000000, 1500);
    answers.piles = json::array({pileJSON(installers), pileJSON(logs), pileJSON(media)});
    answers.dups = dupsPage(
        json::array(
            {{{"id", 7},
              {"size", 1000},
              {"count", 2},
              {"wasted", 1000},
              {"keeper", 1},
              {"members", json::array({member(1, "/h/a/x.pdf", 1000), member(2, "/h/b/x.pdf", 1000)})}}}),
        1000);
    QQuickWindow* w = open({QStringLiteral("-openPile"), QStringLiteral("tidy.caches")});
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/");
    setEntries({{G::caches,
                 {entry(cache + QStringLiteral("fontconfig"), 24000000),
                  entry(cache + QStringLiteral("mesa"), 9000)}},
                {G::trash,
                 {entry(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/old.zip"), 120000)}}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return rowsOf(page->safe()).size() == 4 && visible(w, "sampleThumb").size() == 3 &&
                   visible(w, "suggestionBrowser").size() == 1;
        },
        5000));

    // The copies row, the safe piles in order, then the safe housekeeping groups.
    QStringList ids;
    for (const SuggestionRow& r : rowsOf(page->safe())) ids.append(r.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("copies"), QStringLiteral("trash/installers"),
                                QStringLiteral("trash/logs"), QStringLiteral("tidy.caches")}));
    const QList<SuggestionRow> safe = rowsOf(page->safe());
    EXPECT_EQ(safe[0].countText(), QStringLiteral("1 group of copies"));
    EXPECT_EQ(safe[1].countText(), QStringLiteral("1,500 files"));
    EXPECT_EQ(safe[2].countText(), QStringLiteral("3 files"));
    EXPECT_TRUE(safe[2].ilvoDisagrees);
    EXPECT_EQ(safe[2].trashHelp(),
              QStringLiteral("Leaves out the files Ilvo would keep. Review to pick them yourself."));
    EXPECT_EQ(safe[1].trashHelp(), QStringLiteral("You'll see every file before anything moves."));
    EXPECT_EQ(safe[3].accessibleName(), QStringLiteral("App caches, 24 MB"));
    // A pile worth a look has no trash button; only old media shows its samples, three of them.
    const SuggestionRow look = rowsOf(page->look()).value(0);
    EXPECT_FALSE(look.canTrash);
    EXPECT_FALSE(look.ilvoDisagrees);
    EXPECT_EQ(visible(w, "sampleThumb").size(), 3);
    EXPECT_TRUE(safe[1].sample.isEmpty());
    EXPECT_EQ(texts(visible(w, "trashGroupButton")).count(QStringLiteral("Empty Trash…")), 1);

    // "openPile" opened the caches at launch, with its list.
    EXPECT_EQ(page->open(), std::optional<QString>(QStringLiteral("tidy.caches")));
    EXPECT_EQ(visible(w, "suggestionBrowser").size(), 1);
    saveBoth(QStringLiteral("sections"));
    // Opening another closes it; toggling the open one closes it.
    page->toggle(QStringLiteral("trash/logs"));
    EXPECT_EQ(page->open(), std::optional<QString>(QStringLiteral("trash/logs")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "suggestionBrowser").size() == 1; }, 5000));
    int open = 0;
    for (const SuggestionRow& r : rowsOf(page->safe())) open += r.isOpen;
    EXPECT_EQ(open, 1);
    EXPECT_EQ(visible(w, "suggestionBrowser").size(), 1);
    page->toggle(QStringLiteral("trash/logs"));
    EXPECT_FALSE(page->open());
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(w, "suggestionBrowser").isEmpty(); }, 5000));
    EXPECT_TRUE(visible(w, "suggestionBrowser").isEmpty());

    // The copies list, with its caption when the page holds fewer groups than there are.
    page->toggle(QStringLiteral("copies"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !visible(w, "copyRow").isEmpty(); }, 5000));
    EXPECT_EQ(visible(w, "copyCheck").size(), 2);
    EXPECT_FALSE(visible(w, "copyCheck").value(0)->isEnabled()) << "the keeper cannot be picked";
    EXPECT_EQ(text(find(w, "copiesCaption")), QString());
    saveBoth(QStringLiteral("copies"));
}

TEST_F(CleanupView, TrashRequestsCarryTheSourceOfTheirGroup) {
    answers.piles =
        json::array({pileJSON(pile("trash", "logs", 100)), pileJSON(pile("trash", "installers", 50))});
    // The copies go only while their keeper is on disk as the index recorded it.
    const std::string keeper =
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/a/x"), "0123456789").toStdString();
    answers.dups =
        dupsPage(json::array({{{"id", 7},
                               {"size", 10},
                               {"count", 2},
                               {"wasted", 10},
                               {"keeper", 1},
                               {"members", json::array({member(1, keeper, 10), member(2, "/h/b/x", 10)})}}}),
                 10);
    answers.candidates["trash/logs"] = rows({candidate(1, "/h/app.log", 100)});
    answers.candidates["trash/installers"] = rows({candidate(2, "/h/setup.iso", 50, {{"protected", true}})});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    setEntries(
        {{G::caches, {entry(QDir::homePath() + QStringLiteral("/.cache/thumbs"), 700)}},
         {G::trash, {entry(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/old.iso"), 90)}}});

    // Through the row's own button, as a click reaches it: the page's invokable was once
    // shadowed by a property of the same name, and every press failed in QML.
    const auto sourceAfter = [&](const QString& id) -> std::optional<QString> {
        app->setPendingTrash(std::nullopt);
        pressTrashButtonOf(id);
        if (!QTest::qWaitFor([&] { return app->pendingTrash().has_value(); }, 1000)) return std::nullopt;
        return app->pendingTrash()->source;
    };
    EXPECT_EQ(sourceAfter(QStringLiteral("trash/logs")), std::optional<QString>(QStringLiteral("cleanup")));
    EXPECT_EQ(app->pendingTrash()->items, (QList<TrashItem>{{QStringLiteral("/h/app.log"), 100}}));
    EXPECT_EQ(sourceAfter(QStringLiteral("tidy.caches")), std::optional<QString>(QStringLiteral("caches")));
    EXPECT_EQ(sourceAfter(QStringLiteral("copies")), std::optional<QString>(QStringLiteral("duplicates")));
    // Every file of the installers is protected: no request at all.
    EXPECT_EQ(sourceAfter(QStringLiteral("trash/installers")), std::nullopt);
    // The Trash row asks to empty it, and nothing else.
    pressTrashButtonOf(QStringLiteral("tidy.trash"));
    EXPECT_TRUE(page->confirmEmpty());
    EXPECT_FALSE(app->pendingTrash());
}

TEST_F(CleanupView, TheAppFilesSwitchReloadsPilesAndCopiesOnly) {
    answers.dups = dupsPage(
        json::array({{{"id", 7},
                      {"size", 10},
                      {"count", 2},
                      {"wasted", 10},
                      {"keeper", 1},
                      {"members", json::array({member(1, "/h/a/x", 10), member(2, "/h/b/x", 10)})}}}),
        10);
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded() && !maintenance().loading(); }, 5000));
    int clusterCalls = 0;
    SimilarSource source;
    source.hasTextTower = [] { return true; };
    source.storedVectors = [] { return std::optional<qint64>(3); };
    source.clusters = [&clusterCalls]() -> QCoro::Task<QList<ClusterGroup>> {
        ++clusterCalls;
        return []() -> QCoro::Task<QList<ClusterGroup>> { co_return {}; }();
    };
    page->setSimilarSource(source);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clusterCalls == 1; }, 5000));
    QSignalSpy refreshes(&maintenance(), &Maintenance::loadingChanged);
    const size_t piles = requestsOf("piles").size();
    const size_t dups = requestsOf("dups").size();
    page->toggle(QStringLiteral("copies"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("appFilesCheck"); }, 5000));
    click(w, find(w, "appFilesCheck"));
    // The copies are asked for beside the piles, so either request may come first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return requestsOf("piles").size() == piles + 1 && requestsOf("dups").size() > dups; }, 5000));
    // The page's own page of copies; the count of the safe total lists the user's copies too.
    const std::vector<json> asked = requestsOf("dups");
    EXPECT_TRUE(std::any_of(asked.begin() + qsizetype(dups), asked.end(),
                            [](const json& r) { return r["scope"] == "all" && r["limit"] == 300; }));
    EXPECT_TRUE(store().boolValue(QStringLiteral("dupsShowAppFiles")));
    QTest::qWait(100);
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_EQ(clusterCalls, 1);
    // Without the text tower no clusters are asked for.
    source.hasTextTower = [] { return false; };
    page->setSimilarSource(source);
    app->setRevision(app->revision() + 1);
    QTest::qWait(100);
    EXPECT_EQ(clusterCalls, 1);
}

// The copies row counted every group of the page's scope beside the user's trashable bytes:
// ticking "Include app and developer files" turned "202 files with copies" into "3,794" (the
// application's groups, none of whose copies go) while the size stayed. Count and size are
// now both those of the copies that go, and the count names groups.
TEST_F(CleanupView, TheCopiesRowCountsTheGroupsItsSizeComesFrom) {
    const json group = {
        {"id", 7},     {"size", 1000},
        {"count", 2},  {"wasted", 1000},
        {"keeper", 1}, {"members", json::array({member(1, "/h/a/x", 1000), member(2, "/h/b/x", 1000)})}};
    answers.dups = dupsPage(json::array({group}), 191600000);
    answers.dups["total_groups"] = 202;
    answers.dups["trashable_groups"] = 202;
    answers.dupsAll = answers.dups;
    answers.dupsAll["total_groups"] = 3794;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    auto copiesRow = [&] { return rowsOf(page->safe()).value(0); };
    for (bool appFiles : {false, true}) {
        SCOPED_TRACE(appFiles ? "with app files" : "the user's files");
        if (appFiles) {
            const size_t before = requestsOf("dups").size();
            page->setShowAppFiles(true);
            ASSERT_TRUE(QTest::qWaitFor([&] { return requestsOf("dups").size() > before; }, 5000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return page->copiesList()->page() && page->copiesList()->page()->totalGroups == 3794; },
                5000));
        }
        EXPECT_EQ(copiesRow().id, QStringLiteral("copies"));
        EXPECT_EQ(copiesRow().countText(), QStringLiteral("202 groups of copies"));
        EXPECT_EQ(copiesRow().bytes, 191600000);
    }
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(w, size));
        save(w, QStringLiteral("CleanupView-copies-%1.png").arg(size.width()));
    }
    // One group is one group.
    setAnswers([](Answers& a) { a.dupsAll["trashable_groups"] = 1; });
    reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copiesRow().count == 1; }, 5000));
    EXPECT_EQ(copiesRow().countText(), QStringLiteral("1 group of copies"));
}

TEST_F(CleanupView, PileListCountsWhatIlvoWouldDeleteAndKeep) {
    answers.piles = json::array({pileJSON(pile("trash", "logs", 100, 8))});
    json list = json::array();
    for (int i = 0; i < 8; ++i)
        list.push_back(candidate(i + 1, "/h/log" + std::to_string(i), 10 + i,
                                 {{"ilvo_opinion", i < 3 ? "remove" : "keep"}}));
    answers.candidates["trash/logs"] = list;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    page->toggle(QStringLiteral("trash/logs"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("ilvoHeader"); }, 5000));
    auto* files =
        find(w, "suggestionBrowser")->parentItem()->parentItem()->property("files").value<PileFilesModel*>();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->headerText(), QStringLiteral("3 Ilvo would delete, pinned first"));
    EXPECT_EQ(files->focusOptions().size(), 3);
    EXPECT_EQ(files->listHeight(), 432);
    // Every item the list showed is known to the page, and the bar lists the selected ones.
    EXPECT_EQ(page->selection()->known().size(), 8);
    page->selection()->setPaths(
        {QStringLiteral("/h/log7"), QStringLiteral("/nowhere"), QStringLiteral("/h/log0")});
    EXPECT_EQ(page->bar()->items().size(), 2);
    EXPECT_EQ(page->bar()->items().value(0).path, QStringLiteral("/h/log7")) << "largest first";
    files->setFocus(QStringLiteral("delete"));
    EXPECT_EQ(files->listHeight(), 212);
    save(w, QStringLiteral("CleanupView-pile.png"));

    // A reload with nothing left to delete: the focus falls back to All.
    json kept = json::array();
    for (int i = 0; i < 5; ++i)
        kept.push_back(candidate(i + 1, "/h/k" + std::to_string(i), 10, {{"ilvo_opinion", "keep"}}));
    setAnswers([&](Answers& a) { a.candidates["trash/logs"] = kept; });
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->items().size() == 5; }, 5000));
    EXPECT_EQ(files->focus(), QStringLiteral("all"));
    EXPECT_EQ(files->headerText(), QStringLiteral("5 Ilvo would keep"));
    EXPECT_EQ(files->focusOptions().size(), 2);

    json many = json::array();
    for (int i = 0; i < 1500; ++i)
        many.push_back(candidate(i + 1, "/h/m" + std::to_string(i), 10, {{"ilvo_opinion", "remove"}}));
    setAnswers([&](Answers& a) { a.candidates["trash/logs"] = many; });
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->items().size() == 1500; }, 5000));
    EXPECT_EQ(files->headerText(), QStringLiteral("1,500 Ilvo would delete, pinned first"));
    EXPECT_EQ(files->listHeight(), 440);
}

TEST_F(CleanupView, HousekeepingListsAndTheTrashOne) {
    EXPECT_EQ(SuggestionFilesModel::heightFor(0), 212);
    EXPECT_EQ(SuggestionFilesModel::heightFor(3), 212);
    EXPECT_EQ(SuggestionFilesModel::heightFor(8), 432);
    EXPECT_EQ(SuggestionFilesModel::heightFor(9), 440);
    const QString home = QDir::homePath();
    QDir().mkpath(home + QStringLiteral("/.cache/folder"));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    setEntries({{G::caches,
                 {entry(home + QStringLiteral("/.cache/folder"), 5000),
                  entry(home + QStringLiteral("/.cache/gone"), 100)}},
                {G::trash, {entry(home + QStringLiteral("/.local/share/Trash/files/x"), 10)}}});
    page->toggle(QStringLiteral("tidy.caches"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("suggestionBrowser"); }, 5000));
    EXPECT_TRUE(shown("selectAllButton"));
    EXPECT_EQ(page->selection()->known().value(home + QStringLiteral("/.cache/folder")).kind,
              QStringLiteral("folder"));
    EXPECT_EQ(page->selection()->known().value(home + QStringLiteral("/.cache/gone")).kind,
              QStringLiteral("other"));
    page->toggle(QStringLiteral("tidy.trash"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown("suggestionBrowser") && !shown("selectAllButton"); }, 5000));
    ASSERT_TRUE(shown("suggestionBrowser"));
    EXPECT_FALSE(shown("selectAllButton")) << "the Trash's list is not actionable";
}

TEST_F(CleanupView, CopiesKeeperAndPicking) {
    json groups = json::array();
    // The first group: the keeper, a user copy, a protected and an app-owned copy.
    groups.push_back({{"id", 1},
                      {"size", 4000},
                      {"count", 4},
                      {"wasted", 12000},
                      {"keeper", 11},
                      {"members", json::array({member(11, "/h/a/p.jpg", 4000), member(12, "/h/b/p.jpg", 4000),
                                               member(13, "/h/c/p.jpg", 4000, {{"protected", true}}),
                                               member(14, "/usr/share/p.jpg", 4000,
                                                      {{"app_owned", "Part of an app"}})})}});
    for (int g = 2; g <= 300; ++g)
        groups.push_back({{"id", g},
                          {"size", 10},
                          {"count", 2},
                          {"wasted", 10},
                          {"keeper", g * 10},
                          {"members", json::array({member(g * 10, "/h/x/" + std::to_string(g), 10),
                                                   member(g * 10 + 1, "/h/y/" + std::to_string(g), 10)})}});
    answers.dups = dupsPage(groups, 5000);
    answers.dups["total_groups"] = 1234;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    CopiesListModel* copies = page->copiesList();
    EXPECT_EQ(copies->caption(), QStringLiteral("Showing the biggest 300 of 1,234."));
    const QVariantList members = copies->data(copies->index(0), int(CopiesListModel::Role::Members)).toList();
    ASSERT_EQ(members.size(), 4);
    QList<bool> pickable;
    QStringList notes;
    for (const QVariant& m : members) {
        pickable.append(m.toMap()[QStringLiteral("pickable")].toBool());
        notes.append(m.toMap()[QStringLiteral("note")].toString());
    }
    EXPECT_EQ(pickable, (QList<bool>{false, true, false, false}));
    EXPECT_EQ(notes, (QStringList{QString(), QString(), QStringLiteral("protected"),
                                  QStringLiteral("Part of an app")}));
    copies->setPicked(0, 0, true);  // the keeper: refused
    EXPECT_EQ(page->selection()->count(), 0);

    // Every extra copy: one per group shown, none locked, none kept.
    copies->selectEveryExtra();
    EXPECT_EQ(page->selection()->count(), 300);
    EXPECT_TRUE(page->selection()->contains(QStringLiteral("/h/b/p.jpg")));
    EXPECT_FALSE(page->selection()->contains(QStringLiteral("/h/c/p.jpg")));
    EXPECT_FALSE(page->selection()->contains(QStringLiteral("/usr/share/p.jpg")));
    // Unticking keeps the known item.
    copies->setPicked(0, 1, false);
    EXPECT_FALSE(page->selection()->contains(QStringLiteral("/h/b/p.jpg")));
    EXPECT_TRUE(page->selection()->known().contains(QStringLiteral("/h/b/p.jpg")));
    copies->setPicked(0, 1, true);

    // A keeper change that fails still deselects the copy and bumps the revision once.
    setAnswers([](Answers& a) { a.failKeeper = true; });
    QSignalSpy revisions(app.get(), &AppState::revisionChanged);
    copies->makeKeeper(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return revisions.count() == 1; }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_FALSE(page->selection()->contains(QStringLiteral("/h/b/p.jpg")));
    const auto keepers = requestsOf("set_keeper");
    ASSERT_EQ(keepers.size(), 1u);
    EXPECT_EQ(keepers[0], (json{{"op", "set_keeper"}, {"group", 1}, {"file", 12}}));
    (void)w;
}

// After "Moved 1 item (23 MB) to Trash" the bar still said "1 selected · 23 MB", and the next
// "Move to Trash…" asked for the moved item again, then called it gone. What goes to the Trash,
// what was gone already and what lay in a folder that went leave the selection at once.
TEST_F(CleanupView, WhatWentToTheTrashLeavesTheSelection) {
    const QString home = QDir::homePath();
    const auto at = [&](const char* name) { return home + QStringLiteral("/moves/") + QLatin1String(name); };
    const auto filed = [&](const char* name) {
        return TestEnv::writeFile(at(name), TestEnv::randomBytes(4000, quint32(qHash(QLatin1String(name)))));
    };
    const QString kept = filed("a/p.jpg"), moved = filed("b/p.jpg"), stays = filed("d/p.jpg");
    const QString gone = at("c/p.jpg");  // never written: found gone when its move comes
    const QString inFolder = filed("e/r.jpg"), besideFolder = filed("e2/r.jpg"), keeper = filed("k/r.jpg");
    const auto path = [](const QString& p) { return p.toStdString(); };
    answers.dups = dupsPage(
        json::array(
            {{{"id", 1},
              {"size", 4000},
              {"count", 4},
              {"wasted", 12000},
              {"keeper", 11},
              {"members", json::array({member(11, path(kept), 4000), member(12, path(moved), 4000),
                                       member(13, path(gone), 4000), member(14, path(stays), 4000)})}},
             {{"id", 2},
              {"size", 4000},
              {"count", 3},
              {"wasted", 8000},
              {"keeper", 21},
              {"members", json::array({member(21, path(keeper), 4000), member(22, path(inFolder), 4000),
                                       member(23, path(besideFolder), 4000)})}}}),
        20000);
    answers.dups["total_groups"] = 2;
    QQuickWindow* w = open({}, QSize(1120, 720));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    page->toggle(QStringLiteral("copies"));
    page->copiesList()->selectEveryExtra();
    ASSERT_EQ(page->selection()->count(), 5);
    ASSERT_EQ(page->bar()->count(), 5);

    // The moved copy, the gone one and the folder of another, as a group's or Browse's move.
    TestEnv::waitFor(app->trashActions()->performTrash(
        TrashRequest({{moved, 4000}, {gone, 4000}, {home + QStringLiteral("/moves/e"), 4000}},
                     QStringLiteral("duplicates"))));
    ASSERT_FALSE(app->hasError()) << app->errorText().toStdString();
    ASSERT_FALSE(QFileInfo::exists(moved));
    EXPECT_EQ(page->selection()->paths(), (QStringList{stays, besideFolder}))
        << page->selection()->paths().join(u',').toStdString();
    EXPECT_EQ(page->bar()->count(), 2);
    EXPECT_TRUE(page->bar()->summary().startsWith(QStringLiteral("2 selected · ")))
        << page->bar()->summary().toStdString();

    // The bar's next "Move to Trash…" asks only for what is still selected.
    page->bar()->trash();
    ASSERT_TRUE(app->pendingTrash().has_value());
    QStringList asked;
    for (const TrashItem& i : app->pendingTrash()->items) asked.append(i.path);
    asked.sort();
    EXPECT_EQ(asked, (QStringList{stays, besideFolder}));
    // Picked as extra copies, each is compared with a copy that stays before it goes.
    EXPECT_EQ(app->pendingTrash()->copies, (QSet<QString>{stays, besideFolder}));
    app->setPendingTrash(std::nullopt);
    reload();
    EXPECT_EQ(page->selection()->count(), 2) << "a reload brings nothing back selected";
    save(w, QStringLiteral("CleanupView-after-move-1120.png"));
    ASSERT_TRUE(resizeTo(w, QSize(1024, 700)));
    save(w, QStringLiteral("CleanupView-after-move-1024.png"));
}

// Tab into the copies' keep-this-copy circles showed no focus, and Space then changed which copy
// stays unseen. The circle the keys reach shows the focus ring, and only that one.
TEST_F(CleanupView, TheKeeperCircleTheKeysReachShowsItsFocus) {
    QQuickWindow* w = openTwoCopies();
    ASSERT_NE(w, nullptr);
    const QList<QQuickItem*> circles = visible(w, "keeperButton");
    for (QQuickItem* c : circles) {
        QQuickItem* ring = namedBelow({c}, "keeperFocus").value(0);
        ASSERT_NE(ring, nullptr) << "every circle has a focus ring";
        EXPECT_FALSE(ring->isVisible());
    }
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QQuickItem* reached = nullptr;
    for (int presses = 0; presses < 60 && !reached; ++presses) {
        QTest::keyClick(w, Qt::Key_Tab);
        for (QQuickItem* c : circles)
            if (c->hasActiveFocus()) reached = c;
    }
    ASSERT_NE(reached, nullptr) << "Tab reaches a keeper circle";
    ASSERT_TRUE(frameDrawn(w));
    EXPECT_TRUE(namedBelow({reached}, "keeperFocus").value(0)->isVisible());
    save(w, QStringLiteral("CleanupView-keeper-focus-1120.png"));
    ASSERT_TRUE(resizeTo(w, QSize(1024, 700)));
    save(w, QStringLiteral("CleanupView-keeper-focus-1024.png"));
    for (QQuickItem* c : circles) {
        if (c != reached) {
            EXPECT_FALSE(namedBelow({c}, "keeperFocus").value(0)->isVisible());
        }
    }
}

// A copy's line names its folder; two copies in one folder are told apart by their names, and
// the group's name is cut only when the row has no room for it.
TEST_F(CleanupView, CopiesInOneFolderAndWholeNames) {
    const std::string home = QDir::homePath().toStdString();
    answers.dups = dupsPage(
        json::array({{{"id", 3},
                      {"size", 52000000},
                      {"count", 3},
                      {"wasted", 104000000},
                      {"keeper", 1},
                      {"members", json::array({member(1, home + "/Downloads/beach.mp4", 52000000),
                                               member(2, home + "/Downloads/beach (1).mp4", 52000000),
                                               member(3, home + "/Videos/beach.mp4", 52000000)})}}}),
        1000);
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    page->toggle(QStringLiteral("copies"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visible(w, "copyRow").size() == 3 && visible(w, "copyFolder").size() == 3; }, 5000));
    ASSERT_TRUE(frameDrawn(w)) << "the rows laid out";
    EXPECT_EQ(texts(visible(w, "copyFolder")),
              (QStringList{"~/Downloads/beach.mp4", "~/Downloads/beach (1).mp4", "~/Videos"}));
    for (QQuickItem* label : visible(w, "copyFolder"))
        EXPECT_GE(label->width() + 0.5, label->implicitWidth()) << text(label).toStdString();
    ASSERT_FALSE(visible(w, "copyTitle").isEmpty());
    for (QQuickItem* title : visible(w, "copyTitle")) {
        EXPECT_FALSE(title->property("truncated").toBool()) << text(title).toStdString();
        EXPECT_GE(title->width() + 0.5, title->implicitWidth()) << text(title).toStdString();
    }
    saveBoth(QStringLiteral("copies-one-folder"));
}

// "Empty Trash…" stayed enabled while the Trash was being emptied, so a second confirmation
// deleted again; the button and the page's action are off until the emptying is over.
TEST_F(CleanupView, EmptyTrashIsOffWhileTheTrashEmpties) {
    const QString item =
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/old.iso"), "x");
    const QString other =
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/notes.txt"), "y");
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    std::atomic<bool> release{false};
    maintenance().setRemover([&release](const QString& path) {
        while (!release.load()) QThread::msleep(5);
        return Maintenance::removeForGood(path);
    });
    setEntries({{G::trash, {entry(item, 4096), entry(other, 8192)}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("trashGroupButton"); }, 5000));
    QQuickItem* button = visible(w, "trashGroupButton").value(0);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(text(button), QStringLiteral("Empty Trash…"));
    scrollTo(w, "cleanupScroll", button);
    click(w, button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->confirmEmpty() && shown("emptyTrashList"); }, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(texts(visible(w, "emptyTrashName")),
                              (QStringList{QStringLiteral("old.iso"), QStringLiteral("notes.txt")}), 5000);
    EXPECT_EQ(text(find(w, "dialogTitle")), QStringLiteral("Permanently delete 2 items in the Trash?"));
    saveBoth(QStringLiteral("empty-trash"));
    // Nothing went while the list was shown.
    EXPECT_TRUE(QFileInfo::exists(item));
    QQuickItem* accept = find(w, "dialogAccept");
    ASSERT_NE(accept, nullptr);
    click(w, accept);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->confirmEmpty(); }, 5000));
    EXPECT_FALSE(page->canEmptyTrash());
    EXPECT_FALSE(button->isEnabled());
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->canEmptyTrash(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_TRUE(app->toastText().startsWith(QStringLiteral("Emptied the Trash")));
}

// A cluster's folder was shortened where it began with the home folder's text, so
// "/home/anna/x" under the home "/home/ann" read "~a/x"; only the home folder itself or what
// lies below it is written with "~".
TEST(SimilarRows, TheSharedFolderIsShortenedOnlyInsideHome) {
    ClusterGroup c;
    c.trash = 1500;
    c.review = 2;
    EXPECT_EQ(SuggestionRows::similarWhy(c, QStringLiteral("/home/ann")),
              QStringLiteral("1,500 likely trash · 2 to review"));
    c.prefix = QStringLiteral("/home/anna/x");
    EXPECT_EQ(SuggestionRows::similarWhy(c, QStringLiteral("/home/ann")),
              QStringLiteral("/home/anna/x · 1,500 likely trash · 2 to review"));
    c.prefix = QStringLiteral("/home/ann/x");
    EXPECT_EQ(SuggestionRows::similarWhy(c, QStringLiteral("/home/ann")),
              QStringLiteral("~/x · 1,500 likely trash · 2 to review"));
}

TEST_F(CleanupView, AFailedLoadShowsTheEmptyState) {
    answers.failAll = true;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->loaded(); }, 5000));
    setEntries({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("cleanupEmpty"); }, 5000));
    EXPECT_TRUE(shown("cleanupEmpty"));
    save(w, QStringLiteral("CleanupView-failed.png"));
}

// A page without the housekeeping model loads its piles but lists none of the model's groups
// and cannot empty the Trash; handed the model, it shows them at once and refreshes them.
// The Trash really holds the file the groups list: the refresh the hand-over starts may read
// it before setMaintenance returns (a read that ends before it is awaited is not suspended).
TEST_F(CleanupView, HousekeepingGroupsShowOnceThePageIsHandedTheirModel) {
    AppState& s = start();
    const QString files = maintenance().places().data + QStringLiteral("/Trash/files");
    ASSERT_TRUE(QDir().mkpath(files));
    const QString iso = files + QStringLiteral("/a.iso");
    {
        QFile f(iso);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(QByteArray(3000000, 'x')), 3000000);
    }
    setEntries({{G::trash, {entry(iso, 3000000)}}});
    CleanupPage bare;
    bare.setAppState(&s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bare.loaded(); }, 5000));
    EXPECT_FALSE(bare.trash()->shown());
    EXPECT_TRUE(bare.emptyShown());
    EXPECT_FALSE(bare.canEmptyTrash());
    EXPECT_EQ(bare.emptyTrashButton(), QStringLiteral("Empty Trash (") + Fmt::bytes(0) + QLatin1Char(')'));
    bare.emptyTrash();
    EXPECT_FALSE(maintenance().emptyingTrash());

    // Whether the refresh is still running when the hand-over returns depends on the pool.
    QList<bool> loadingSeen;
    QObject::connect(&maintenance(), &Maintenance::loadingChanged, &bare,
                     [&] { loadingSeen.append(maintenance().loading()); });
    QSignalSpy handed(&bare, &CleanupPage::maintenanceChanged);
    bare.setMaintenance(&maintenance());
    EXPECT_EQ(handed.size(), 1);
    EXPECT_TRUE(bare.trash()->shown());
    EXPECT_TRUE(bare.canEmptyTrash());
    EXPECT_EQ(bare.emptyTrashButton(), QStringLiteral("Empty Trash (3 MB)"));
    ASSERT_FALSE(loadingSeen.isEmpty()) << "handing the model refreshes its groups";
    EXPECT_TRUE(loadingSeen.first());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !maintenance().loading(); }, 10000));
    EXPECT_EQ(loadingSeen, (QList<bool>{true, false})) << "one refresh";
    EXPECT_TRUE(bare.trash()->shown());
    EXPECT_EQ(bare.emptyTrashButton(), QStringLiteral("Empty Trash (3 MB)"));
}

// The page's own source reads the meaning-index runner: the stored vector count from its
// statistics and the clusters with their names (without a model, "Like" + the medoid's name).
TEST_F(CleanupView, MeaningClustersComeFromTheRunner) {
    ASSERT_NE(open(), nullptr);
    SimilarSource source = SimilarSource::of(&app.root().embed());
    EXPECT_FALSE(source.hasTextTower());  // no model in the test home
    EmbedRunner* embed = &app.root().embed();
    TestEnv::waitFor(embed->refreshStats());
    EXPECT_EQ(source.storedVectors(), std::optional<qint64>(7));
    const QList<ClusterGroup> groups = TestEnv::waitFor(source.clusters());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0], (ClusterGroup{QStringLiteral("c9"), QStringLiteral("Like tax-2023.pdf"), 3, 4096, 1,
                                       2, QStringList{QStringLiteral("/h/Documents/a.txt")},
                                       QStringLiteral("/h/Documents")}));
    // Without the text tower the page itself never asks for them.
    EXPECT_EQ(requestsOf("clusters").size(), 1u);
}

// The keep-this-copy circles are one choice among the copies of a group: a screen reader hears
// each as a radio button named for what it does, checked on the copy that stays, and the check
// moves with the keeper.
TEST_F(CleanupView, TheKeeperCirclesAreRadioButtonsToAccessibilityTools) {
    QQuickWindow* w = openTwoCopies();
    ASSERT_NE(w, nullptr);
    const auto accessible = [](QQuickItem* item, const char* name) {
        return QQmlProperty(item, QStringLiteral("Accessible.") + QLatin1String(name), qmlContext(item))
            .read();
    };
    const QList<QQuickItem*> circles = visible(w, "keeperButton");
    QList<bool> checked;
    for (QQuickItem* c : circles) {
        EXPECT_EQ(accessible(c, "role").toInt(), int(QAccessible::RadioButton));
        EXPECT_FALSE(accessible(c, "name").toString().isEmpty());
        checked << accessible(c, "checked").toBool();
    }
    EXPECT_EQ(checked, (QList<bool>{true, false})) << "the keeper's circle is the checked one";
}

}  // namespace
}  // namespace fake
