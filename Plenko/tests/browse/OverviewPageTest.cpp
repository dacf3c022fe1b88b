// The home page's model over the fake core: which state it shows, newest-load-wins, the
// automatic safe clean-up sheet, the empty-index text, the answer card and the sections.
#include <gtest/gtest.h>

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <utility>

#include "../cleanup/CleanupFixtures.h"
#include "BlockingGate.h"
#include "DiskBarModel.h"
#include "Maintenance.h"
#include "OverviewPage.h"
#include "QStringPrint.h"
#include "StateFixture.h"

namespace {

using fake::json;

json folder(const std::string& path, qint64 size) {
    return {{"path", path}, {"name", path.substr(path.rfind('/') + 1)}, {"size", size}, {"file_count", 3}};
}

json overview(qint64 files, qint64 reviewBytes = 0) {
    json topFiles = json::array();
    for (int i = 0; i < 10; ++i)
        topFiles.push_back(fake::fileRecord(100 + i, "/h/f" + std::to_string(i) + ".jpg"));
    return {{"files", files},
            {"bytes", 1000},
            {"roots", json::array({folder("/h", 900)})},
            {"top_files", topFiles},
            {"top_folders", json::array({folder("/h/Big", 800), folder("/h/Small", 8)})},
            {"dup_groups", 0},
            {"dup_wasted", 0},
            {"trash_count", 0},
            {"trash_bytes", 0},
            {"review_count", 0},
            {"review_bytes", reviewBytes},
            {"last_scan", nullptr},
            {"grew", json::array()},
            {"disk", {{"total", 1000}, {"free", 400}}},
            {"categories", json::array({{{"id", "media"}, {"bytes", 100}}})}};
}

json pile(const std::string& verdict, qint64 bytes) {
    return {{"verdict", verdict}, {"pile", "downloads"}, {"count", 1},       {"bytes", bytes},
            {"ilvo_remove", 0},   {"ilvo_keep", 0},      {"ilvo_unsure", 0}, {"sample", json::array()}};
}

json dups(qint64 trashable) {
    return {{"groups", json::array()},
            {"total_groups", 0},
            {"total_wasted", 0},
            {"hidden_app_groups", 0},
            {"trashable_bytes", trashable}};
}

class OverviewPageTest : public fake::StateTest {
  protected:
    // The core's answers; each test changes what it needs. Runs under the fake's lock.
    struct Answers {
        json overview = ::overview(5);
        json piles = json::array();
        json dups = ::dups(0);
        bool overviewFails = false;
        std::vector<json> overviews;              // when given, one for each "overview" request in turn
        int slowFirstOverviewMs = 0;              // the first "overview" answer takes this long
        QSemaphore* holdFirstOverview = nullptr;  // the first "overview" answer waits for it
        QSemaphore* holdDups = nullptr;           // every "dups" answer waits for it
        json candidates;                          // every pile's files; none: the request fails
        json lastCopies;                          // none: the request fails
    };

    void SetUp() override {
        StateTest::SetUp();
        // The housekeeping groups look at an empty home of their own: no safe bytes but the
        // core's.
        const QString empty = TestEnv::freshDir(QStringLiteral("empty-home"));
        for (const char* name :
             {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            homeEnv.push_back(std::make_unique<TestEnv::ScopedEnv>(
                name,
                empty + (std::string_view(name) == "HOME" ? QString()
                                                          : QStringLiteral("/") + QLatin1String(name))));
        // The desktop settings would make a dconf cache there.
        homeEnv.push_back(
            std::make_unique<TestEnv::ScopedEnv>("GSETTINGS_BACKEND", QStringLiteral("memory")));
        answer([](Answers&) {});
    }
    void TearDown() override {
        StateTest::TearDown();
        homeEnv.clear();
    }
    std::vector<std::unique_ptr<TestEnv::ScopedEnv>> homeEnv;

    void answer(std::function<void(Answers&)> change) {
        QMutexLocker l(&fake::state().lock);
        change(answers);
        fake::state().answer = [this](const json& r) -> json {
            const std::string op = r.value("op", "");
            if (op == "overview") {
                if (answers.overviewFails) return {{"error", "database not open"}};
                if (const int ms = std::exchange(answers.slowFirstOverviewMs, 0)) QThread::msleep(ms);
                if (QSemaphore* held = std::exchange(answers.holdFirstOverview, nullptr)) held->acquire();
                if (!answers.overviews.empty()) {
                    json next = answers.overviews.front();
                    answers.overviews.erase(answers.overviews.begin());
                    return {{"ok", next}};
                }
                return {{"ok", answers.overview}};
            }
            if (op == "piles") return {{"ok", answers.piles}};
            if (op == "dups") {
                if (QSemaphore* held = answers.holdDups) {
                    fake::state().lock.unlock();  // the figures' requests are answered meanwhile
                    held->acquire();
                    fake::state().lock.lock();
                }
                return {{"ok", answers.dups}};
            }
            if (op == "candidates" && !answers.candidates.is_null()) return {{"ok", answers.candidates}};
            if (op == "last_copies" && !answers.lastCopies.is_null()) return {{"ok", answers.lastCopies}};
            return {{"error", "unknown op: " + op}};
        };
    }

    // A page over a started state, its first load done and its safe figure counted.
    std::unique_ptr<OverviewPage> page(const QStringList& args = {}) {
        if (!app) start(args);
        auto p = std::make_unique<OverviewPage>();
        p->setMaintenance(&app.root().maintenance());
        p->setAppState(app.get());
        EXPECT_TRUE(QTest::qWaitFor([&] { return p->loaded() && !p->counting(); }, 5000));
        return p;
    }

    Answers answers;
};

TEST_F(OverviewPageTest, WhichStateShows) {
    // The first load is held: one whose answers are in before it awaits them ends within
    // setAppState.
    QSemaphore held;
    answer([&held](Answers& a) { a.holdFirstOverview = &held; });
    start();
    OverviewPage fresh;
    fresh.setAppState(app.get());
    EXPECT_EQ(fresh.view(), QStringLiteral("loading"));  // before the first load, unlabelled
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.loaded(); }, 5000));
    EXPECT_EQ(fresh.view(), QStringLiteral("content"));

    answer([](Answers& a) { a.overview = overview(0); });
    EXPECT_EQ(page()->view(), QStringLiteral("empty"));
    answer([](Answers& a) { a.overviewFails = true; });
    EXPECT_EQ(page()->view(), QStringLiteral("empty"));
}

// Home showed a bare spinner until Clean Up's whole plan had loaded: the plan's requests were
// asked first, and the core answers reads one at a time, so the overview waited behind every
// group of copies (seconds on a big index). The figures come first now, the plan after them.
TEST_F(OverviewPageTest, TheFiguresDoNotWaitForThePlan) {
    QSemaphore held;
    answer([&held](Answers& a) {
        a.holdDups = &held;
        a.piles = json::array({pile("trash", 5000)});
    });
    start();
    OverviewPage p;
    p.setMaintenance(&app.root().maintenance());
    EXPECT_EQ(p.loadingText(), QStringLiteral("Reading the index…"));
    p.setAppState(app.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.figuresLoaded(); }, 5000))
        << "the figures waited for the plan";
    EXPECT_FALSE(p.loaded());
    EXPECT_EQ(p.view(), QStringLiteral("content"));
    EXPECT_EQ(p.files().size(), 8);
    EXPECT_TRUE(p.counting());
    EXPECT_FALSE(p.plan().has_value());
    EXPECT_EQ(p.title(), QStringLiteral("Counting what you can free safely…"));
    EXPECT_EQ(p.subtitle(), QStringLiteral("Looking for extra copies and leftovers among 5 files…"));
    held.release(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.plan().has_value() && !p.counting(); }, 5000));
    EXPECT_EQ(p.safeBytes(), 5000);
    answer([](Answers& a) { a.holdDups = nullptr; });
}

TEST_F(OverviewPageTest, ARunningScanShowsProgressUnlessThereIsData) {
    fake::script({fake::record("running", "walking", 10)});
    answer([](Answers& a) { a.overview = overview(0); });
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->scanRun()->progress().has_value(); }, 5000));
    EXPECT_EQ(page()->view(), QStringLiteral("scanning"));
    answer([](Answers& a) { a.overview = overview(7); });
    EXPECT_EQ(page()->view(), QStringLiteral("content"));
}

// The fault: a load had no newest-wins guard, so an older load finishing after a newer one
// had started stored its figures. Only the newest load stores.
TEST_F(OverviewPageTest, AnOlderLoadNeverStores) {
    answer([](Answers& a) {
        a.overviews = {overview(111), overview(222), overview(333)};
        a.slowFirstOverviewMs = 300;  // so that the second load starts while the first waits
    });
    start();
    OverviewPage p;
    std::vector<qint64> stored;
    QObject::connect(&p, &OverviewPage::dataChanged,
                     [&] { stored.push_back(p.data() ? p.data()->files : -1); });
    p.setAppState(app.get());
    app->setRevision(app->revision() + 1);  // a second load while the first is in flight
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.loaded(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(stored, (std::vector<qint64>{222}));
    // In order, each load stores.
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.size() == 2; }, 5000));
    EXPECT_EQ(stored.back(), 333);
}

TEST_F(OverviewPageTest, TheSafeSheetOpensByItselfOnceWhenAsked) {
    auto p = page({QStringLiteral("-openSafeSheet"), QStringLiteral("YES")});
    EXPECT_FALSE(p->showSafe());  // no safe bytes yet
    answer([](Answers& a) { a.piles = json::array({pile("trash", 5000)}); });
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return p->showSafe(); }, 5000));
    p->setShowSafe(false);  // closed
    app->setRevision(app->revision() + 1);
    QTest::qWait(100);
    EXPECT_FALSE(p->showSafe());
    // A new build of the page opens it again; without the setting none does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page()->showSafe(); }, 5000));
}

TEST_F(OverviewPageTest, WithoutTheSettingTheSheetStaysClosed) {
    answer([](Answers& a) { a.piles = json::array({pile("trash", 5000)}); });
    auto p = page();
    QTest::qWait(50);
    EXPECT_FALSE(p->showSafe());
}

TEST_F(OverviewPageTest, RootsInTheEmptyText) {
    EXPECT_EQ(OverviewPage::rootsText({QStringLiteral("/home/ann"), QStringLiteral("/home/ann/Music"),
                                       QStringLiteral("/home/anna"), QStringLiteral("/srv")},
                                      QStringLiteral("/home/ann")),
              QStringLiteral("~, ~/Music, /home/anna, /srv"));
    start();
    app->scanSettings()->setRoots({});
    OverviewPage p;
    p.setAppState(app.get());
    EXPECT_EQ(p.emptyDescription(),
              QStringLiteral("Plenko looks through  and notes each file's name, size and "
                             "dates. Nothing on disk changes."));
}

TEST_F(OverviewPageTest, TheFourAnswers) {
    struct Case {
        qint64 safe;
        qint64 review;
        const char* title;
        const char* subtitle;
        bool older;
    };
    const Case cases[] = {
        {2000000, 0, "You can free about 2 MB safely",
         "Installers, caches, extra copies and similar leftovers.", false},
        {2000000, 3000000, "You can free about 2 MB safely",
         "Installers, caches, extra copies and similar leftovers. Another 3 MB is worth a look.", false},
        {0, 0, "Your disk looks tidy", "Nothing clearly safe to remove.", false},
        {0, 3000000, "Your disk looks tidy",
         "Nothing clearly safe to remove. 3 MB of older files is worth a look.", true},
    };
    for (const Case& c : cases) {
        answer([&](Answers& a) {
            a.overview = overview(5, c.review);
            a.piles = json::array();
            if (c.safe) a.piles.push_back(pile("trash", c.safe));
            if (c.review) a.piles.push_back(pile("review", c.review));
        });
        auto p = page();
        EXPECT_EQ(p->title(), QString::fromUtf8(c.title));
        EXPECT_EQ(p->subtitle(), QString::fromUtf8(c.subtitle));
        EXPECT_EQ(p->canFree(), c.safe > 0);
        EXPECT_EQ(p->olderButton(), c.older);
        if (c.safe) {
            EXPECT_EQ(p->freeButton(), QStringLiteral("Review & Free 2 MB"));
        }
    }
}

// Home wrote the core's proposals worth a look ("Another 2.12 GB is worth a look") while
// Clean Up's section "Worth a look" also held the leftovers of removed apps (2.28 GB). Home
// counts what the section counts, and its tidy card names what the figure holds.
TEST_F(OverviewPageTest, WorthALookCountsWhatCleanUpCounts) {
    struct Case {
        qint64 safe;
        qint64 review;     // the look piles, which are also the core's "reviewBytes"
        qint64 leftovers;  // what removed apps left
        const char* subtitle;
        bool older;
    };
    const Case cases[] = {
        {2000000, 1960000000, 160000000,
         "Installers, caches, extra copies and similar leftovers. Another 2.12 GB is worth a look.", false},
        {2000000, 0, 160000000,
         "Installers, caches, extra copies and similar leftovers. Another 160 MB is worth a look.", false},
        {0, 1960000000, 160000000,
         "Nothing clearly safe to remove. 2.12 GB of older files and leftovers from removed apps is worth a "
         "look.",
         true},
        {0, 0, 160000000, "Nothing clearly safe to remove. 160 MB left by removed apps is worth a look.",
         true},
        {0, 1960000000, 0, "Nothing clearly safe to remove. 1.96 GB of older files is worth a look.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subtitle);
        answer([&](Answers& a) {
            a.overview = overview(5, c.review);
            a.piles = json::array();
            if (c.safe) a.piles.push_back(pile("trash", c.safe));
            if (c.review) a.piles.push_back(pile("review", c.review));
        });
        auto p = page();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.root().maintenance().loading(); }, 5000));
        Maintenance::Entry e;
        e.path = QStringLiteral("/h/.var/app/org.gone.App");
        e.size = c.leftovers;
        app.root().maintenance().setEntries({{Maintenance::Group::leftovers, {e}}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !p->counting(); }, 5000));
        EXPECT_EQ(p->subtitle(), QString::fromUtf8(c.subtitle));
        EXPECT_EQ(p->olderButton(), c.older);
        // The very figure the Clean Up page's section shows.
        ASSERT_TRUE(p->plan().has_value());
        EXPECT_EQ(p->lookBytes(), p->plan()->lookBytes());
        EXPECT_EQ(p->lookBytes(), c.review + c.leftovers);
    }
}

TEST_F(OverviewPageTest, TheSafeFigureFollowsTheHousekeepingGroups) {
    auto p = page();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.root().maintenance().loading(); }, 5000));
    QSignalSpy changed(p.get(), &OverviewPage::answerChanged);
    Maintenance::Entry e;
    e.path = QStringLiteral("/h/.cache/x");
    e.size = 4096;
    app.root().maintenance().setEntries({{Maintenance::Group::caches, {e}}});
    EXPECT_GE(changed.count(), 1);
    // No piles, no copies: the caches alone, once counted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return p->safeBytes() == 4096; }, 5000)) << p->safeBytes();
}

// The safe figure added up the piles, so it promised the bytes of a copy of identical files
// that the plan gives back so that one copy stays: "Review & Free 2 MB" for a plan that moves
// 1 MB. The figure is what the plan moves, and none shows while it is counted.
TEST_F(OverviewPageTest, TheSafeFigureLeavesOutTheCopyThatStays) {
    answer([](Answers& a) {
        a.piles = json::array({pile("trash", 2000000)});
        a.candidates = cleanupfix::candidatesPage(
            json::array({cleanupfix::candidate(1, "/h/Downloads/tool.deb", 1000000),
                         cleanupfix::candidate(2, "/h/Downloads/tool (1).deb", 1000000)}));
        a.lastCopies = {
            {"groups", json::array({{{"id", 7},
                                     {"size", 1000000},
                                     {"keeper", "/h/Downloads/tool.deb"},
                                     {"copies", {"/h/Downloads/tool (1).deb", "/h/Downloads/tool.deb"}},
                                     {"stays", "/h/Downloads/tool.deb"},
                                     {"holders", {"/h/Downloads/tool.deb"}}}})}};
    });
    start();
    OverviewPage p;
    p.setMaintenance(&app.root().maintenance());
    std::vector<QString> titles;
    QObject::connect(&p, &OverviewPage::answerChanged, [&] { titles.push_back(p.title()); });
    p.setAppState(app.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.loaded() && !p.counting(); }, 5000));
    EXPECT_EQ(p.safeBytes(), 1000000);
    EXPECT_EQ(p.freeButton(), QStringLiteral("Review & Free 1 MB"));
    EXPECT_EQ(p.title(), QStringLiteral("You can free about 1 MB safely"));
    // Before that, the card said it was counting and never showed the piles' sum.
    EXPECT_TRUE(std::find(titles.begin(), titles.end(),
                          QStringLiteral("Counting what you can free safely…")) != titles.end());
    EXPECT_TRUE(std::none_of(titles.begin(), titles.end(),
                             [](const QString& t) { return t.contains(QStringLiteral("2 MB")); }));
}

// Without the maintenance model the safe figure has no housekeeping groups; handed the model
// after the state, once the plan is loaded, the page refreshes it and counts its groups.
TEST_F(OverviewPageTest, TheHousekeepingGroupsCountFromWhenTheirModelComes) {
    start();
    OverviewPage p;
    p.setAppState(app.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.loaded(); }, 5000));
    Maintenance& maintenance = app.root().maintenance();
    Maintenance::Entry e;
    e.path = QStringLiteral("/h/.cache/x");
    e.size = 4096;
    maintenance.setEntries({{Maintenance::Group::caches, {e}}});
    EXPECT_EQ(p.safeBytes(), 0);

    QSignalSpy changed(&p, &OverviewPage::answerChanged);
    {
        // The refresh the page starts is held, so that the groups set above are still the
        // model's when the page takes it: in this empty home the refresh finds nothing, and
        // work that ends before it is awaited stores its lists within setMaintenance.
        TestEnv::BlockingGate gate;
        p.setMaintenance(&maintenance);
        EXPECT_EQ(p.maintenance(), &maintenance);
        EXPECT_GE(changed.count(), 1);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !maintenance.loading(); }, 5000));
    maintenance.setEntries({{Maintenance::Group::caches, {e}}});
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.safeBytes() == 4096; }, 5000)) << p.safeBytes();
}

// Two biggest folders of one name, the home's "Library" and a disk's, read "Library 1.04 GB"
// and "Library 510 MB" with nothing to tell them apart. Each row names the folder it is in, the
// home's written from "~".
TEST_F(OverviewPageTest, ABiggestFolderSaysWhereItIs) {
    const std::string home = QDir::homePath().toStdString();
    answer([&](Answers& a) {
        a.overview["top_folders"] =
            json::array({folder("/media/u/SAMPLES/Library", 1040000000),
                         folder(home + "/Music/Library", 510000000), folder(home + "/Videos", 20000000)});
    });
    auto p = page();
    QStringList places;
    for (const QVariant& f : p->folders()) places.append(f.toMap()[QStringLiteral("place")].toString());
    EXPECT_EQ(places, (QStringList{QStringLiteral("/media/u/SAMPLES"), QStringLiteral("~/Music"),
                                   QStringLiteral("~")}));
}

TEST_F(OverviewPageTest, SectionsRows) {
    answer([](Answers& a) {
        a.overview["grew"] = json::array();
        const auto row = [](const std::string& path, qint64 before, qint64 delta) {
            return json{{"path", path}, {"size", before + delta}, {"before", before}, {"delta", delta}};
        };
        a.overview["grew"].push_back(row("/h", 10, 5));       // a root
        a.overview["grew"].push_back(row("/h/new", 0, 900));  // empty before
        a.overview["grew"].push_back(row("/h/less", 3000, -2000));
        for (int i = 0; i < 6; ++i) a.overview["grew"].push_back(row("/h/g" + std::to_string(i), 100, 1000));
        a.overview["top_folders"] = json::array({folder("/h/Zero", 0)});
    });
    auto p = page();
    const QVariantList growth = p->growth();
    ASSERT_EQ(growth.size(), 6);
    EXPECT_EQ(growth[0].toMap()[QStringLiteral("path")], QStringLiteral("/h/less"));
    EXPECT_EQ(growth[0].toMap()[QStringLiteral("change")], QStringLiteral("shrank 2 KB"));
    EXPECT_EQ(growth[1].toMap()[QStringLiteral("change")], QStringLiteral("grew 1 KB"));
    EXPECT_EQ(growth[5].toMap()[QStringLiteral("path")], QStringLiteral("/h/g4"));
    // A first folder of 0 bytes divides by 1.
    ASSERT_EQ(p->folders().size(), 1);
    EXPECT_EQ(p->folders()[0].toMap()[QStringLiteral("fraction")].toDouble(), 0.0);
    EXPECT_EQ(p->files().size(), 8);
    // A file row opens Quick Look over all ten top files.
    p->openFile(QStringLiteral("/h/f3.jpg"));
    ASSERT_EQ(app->quickLook()->items().size(), 10);
    EXPECT_EQ(app->quickLook()->url(), std::optional<QUrl>(QUrl::fromLocalFile(QStringLiteral("/h/f3.jpg"))));
    // A file row's menu is the item menu of that file.
    const std::unique_ptr<ItemMenuModel> menu(p->menuFor(QStringLiteral("/h/f3.jpg")));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->entries().isEmpty());
    EXPECT_EQ(menu->targets().value(0).path, QStringLiteral("/h/f3.jpg"));
    EXPECT_EQ(p->menuFor(QStringLiteral("/elsewhere")), nullptr);
    p->openFolder(QStringLiteral("/h/Big"));
    EXPECT_EQ(app->focusPath(), std::optional<QString>(QStringLiteral("/h/Big")));
    EXPECT_EQ(app->page(), Page::browse);
}

}  // namespace
