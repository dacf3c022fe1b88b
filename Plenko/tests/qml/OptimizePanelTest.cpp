// The tune-up panel in the Clean Up page's Tune-up section, over the fake core and fake
// runners (the settings-file and autostart tasks read a fixture home for real): the rows with
// their locks and disabled states, the check boxes and the Run button's count, a run with its
// spinner and locked controls, the results with the Review button only where there are files,
// and the hand-off to the trash confirmation. Pictures: OptimizePanel-*.png beside the binary.
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>

#include "../cleanup/CleanupFixtures.h"
#include "../cleanup/OptimizerFixture.h"
#include "CleanupPage.h"
#include "CleanupWindow.h"
#include "Optimizer.h"
#include "QuickProbe.h"
#include "Tools.h"

namespace fake {
namespace {

using namespace QuickProbe;
using namespace cleanupfix;

// Runs the panel against a fixture system, with the user's side played by clicks and by
// setSelected(). open() loads the page, takes the application's optimizer into `optimizer` and
// gives it the fixture's system, so it must come before rows(), row(), runButton() and any run.
// Files a task should find are written under the fixture's root before open(). A run then goes
// from the Run button through the optimizer to the recorder `fx.rec`, which supplies the
// administrator answer, and back into the rows, the toast and the pending trash request. The
// optimizer changes first and the rows follow, hence the waits.
class OptimizePanel : public CleanupWindowTest {
  protected:
    void SetUp() override {
        CleanupWindowTest::SetUp();
        // No Homebrew: its row stays disabled.
        Tools::overrideFolders(QStringList{fx.root + QStringLiteral("/bin")});
    }
    void TearDown() override {
        CleanupWindowTest::TearDown();
        // The override is not tied to this fixture's lifetime; nullopt lifts it so that later
        // tests do not look for tools in this root.
        Tools::overrideFolders(std::nullopt);
    }

    // Gives the page's other sections empty but well-formed answers. Any other operation gets an
    // error that names it.
    json respond(const json& r) override {
        const std::string op = r.value("op", "");
        if (op == "piles") return {{"ok", json::array()}};
        if (op == "dups") {
            json none = dupsPage(json::array(), 0);
            none["total_groups"] = 0;
            return {{"ok", none}};
        }
        if (op == "candidates") return {{"ok", candidatesPage(json::array())}};
        return {{"error", "unexpected " + op}};
    }

    QQuickWindow* open(QSize size = QSize(1000, 760)) {
        // The alias passes the host window's `appState` straight on to the view, so the view needs
        // no binding of its own.
        if (!openHost("import QtQuick\nimport Plenko\nWindow { property alias appState: view.appState\n"
                      "  color: Theme.window\n  CleanupView { id: view; anchors.fill: parent } }",
                      {}, size))
            return nullptr;
        optimizer = &app.root().optimizer();
        // The fixture's system has to be in place before a task runs, or the run would not reach
        // the fixture's recorder.
        optimizer->setSystem(fx.system());
        EXPECT_TRUE(QTest::qWaitFor([&] { return find(window.get(), "optimizePanel")->isVisible(); }, 5000));
        setEntries({});
        EXPECT_TRUE(frameDrawn(window.get())) << "the page laid out";
        return window.get();
    }

    QList<QQuickItem*> rows() { return visible(window.get(), "taskRow"); }
    // Rows are looked up by id and fetched anew on each call, so a test keeps no item pointers
    // across a change of the panel.
    QQuickItem* row(const char* id) {
        for (QQuickItem* r : rows())
            if (r->property("taskId").toString() == QLatin1String(id)) return r;
        ADD_FAILURE() << "no row " << id;
        return nullptr;
    }
    // value(0) gives null for an empty list, where at(0) would be out of range.
    QQuickItem* in(QQuickItem* item, const char* name) { return namedBelow({item}, name).value(0); }
    QQuickItem* runButton() { return find(window.get(), "runButton"); }

    // Scrolls the page to the panel's top, or to `part` of it.
    void showPanel(const char* part = "tuneUpSection") {
        scrollTo(window.get(), "cleanupScroll", find(window.get(), part));
    }

    void saveBoth(const QString& name, const char* part = "tuneUpSection") {
        showPanel(part);
        save(window.get(), QStringLiteral("OptimizePanel-%1.png").arg(name));
        const QSize normal = window->size();
        // A failed ASSERT ends only this helper, not the test that called it.
        ASSERT_TRUE(resizeTo(window.get(), QSize(640, 480)));
        // The smaller window lays the page out anew, so the old scroll position no longer fits the
        // part.
        showPanel(part);
        save(window.get(), QStringLiteral("OptimizePanel-%1-small.png").arg(name));
        ASSERT_TRUE(resizeTo(window.get(), normal));
    }

    // Built with the test object, before SetUp(), which already uses its root.
    tuneupfix::SystemFixture fx;
    Optimizer* optimizer = nullptr;
};

TEST_F(OptimizePanel, RowsLocksAndWhatCanRun) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    // ASSERT, because the rows are indexed right after.
    ASSERT_EQ(rows().size(), 8);
    EXPECT_EQ(text(in(rows()[2], "taskTitle")), QStringLiteral("Rebuild the \"Open With\" menu"));
    QStringList locked, disabled;
    for (QQuickItem* r : rows()) {
        const QString id = r->property("taskId").toString();
        if (in(r, "taskLock")->isVisible()) locked.append(id);
        // A task that cannot run has to show it in three ways together: a disabled check box, text
        // at half opacity and a detail line giving the reason. The row itself stays in the list.
        if (!in(r, "taskCheck")->isEnabled()) {
            disabled.append(id);
            EXPECT_DOUBLE_EQ(in(r, "taskText")->opacity(), 0.5);
            EXPECT_EQ(text(in(r, "taskDetail")), QStringLiteral("Not available on this computer"));
        } else {
            EXPECT_DOUBLE_EQ(in(r, "taskText")->opacity(), 1.0);
        }
    }
    EXPECT_EQ(locked, (QStringList{"dns", "spotlight"}));
    EXPECT_EQ(disabled, (QStringList{"brew"}));
    // Seven ticked by default; Homebrew, not installed here, is not counted.
    EXPECT_TRUE(in(row("brew"), "taskCheck")->property("checked").toBool());
    // The count takes tasks that are both ticked and available: seven ticked less "brew" gives 6.
    EXPECT_EQ(text(runButton()), QStringLiteral("Run 6 Tasks"));
    EXPECT_FALSE(visible(w, "reviewButton").size());
    EXPECT_FALSE(find(w, "runSpinner")->isVisible());
    saveBoth(QStringLiteral("idle"));

    // Ticking is stored at once.
    showPanel();
    click(w, in(row("spotlight"), "taskCheck"));
    EXPECT_TRUE(optimizer->selected().contains(QStringLiteral("spotlight")));
    // The stored choice keeps "brew" although it cannot run here: 8 ids are stored while the
    // button counts 7. On a computer that has it, the tick is still there.
    EXPECT_EQ(store().stringList(QStringLiteral("optimizeSelected")).value_or(QStringList()).size(), 8);
    EXPECT_EQ(text(runButton()), QStringLiteral("Run 7 Tasks"));
    optimizer->setSelected({QStringLiteral("brew"), QStringLiteral("agents")});
    // The label follows the optimizer with a delay, so it is waited for. "brew" is left out of the
    // count again, which leaves one task and the singular form.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(runButton()) == QStringLiteral("Run 1 Task"); }, 5000));
    EXPECT_EQ(text(runButton()), QStringLiteral("Run 1 Task"));
    EXPECT_TRUE(runButton()->isEnabled());
    optimizer->setSelected({QStringLiteral("brew")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(runButton()) == QStringLiteral("Run 0 Tasks"); }, 5000));
    EXPECT_EQ(text(runButton()), QStringLiteral("Run 0 Tasks"));
    // A selection with nothing that can run disables the button, though one box is still ticked.
    EXPECT_FALSE(runButton()->isEnabled());
}

// Without Homebrew on a system with apt, the row cleans the package files through the helper:
// it shows the lock, and its run goes into the one administrator call under the helper's id.
TEST_F(OptimizePanel, ThePackageCacheRowIsAnAdministratorTask) {
    // The file is empty, so it is there to be found, not to be run; it is in place before the page
    // opens.
    TestEnv::writeFile(fx.root + QStringLiteral("/usr/bin/apt-get"), "");
    QDir().mkpath(fx.root + QStringLiteral("/var/cache/apt/archives"));
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text(in(row("brew"), "taskTitle")), QStringLiteral("Clean up downloaded packages"));
    EXPECT_TRUE(in(row("brew"), "taskLock")->isVisible());
    EXPECT_TRUE(in(row("brew"), "taskCheck")->isEnabled());
    EXPECT_EQ(text(in(row("brew"), "taskDetail")),
              QStringLiteral("Removes the package files kept after installing and updating software. "
                             "Installed programs stay as they are."));
    // The same seven default ticks as above, but now the "brew" row is available and counts.
    EXPECT_EQ(text(runButton()), QStringLiteral("Run 7 Tasks"));
    optimizer->setSelected({QStringLiteral("brew")});
    // The helper reports under its own id, "packages", while the row keeps the id "brew"; the
    // result must find its way from one to the other.
    fx.rec->adminAnswer = {0, QStringLiteral("packages ok\n")};
    showPanel();
    click(w, runButton());
    // Right after the click the run may not have begun, so "not running" alone could pass too
    // early; results must be there as well.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !optimizer->running() && !optimizer->results().isEmpty(); }, 10000));
    // Exactly one administrator call, carrying one id.
    EXPECT_EQ(fx.rec->adminList(), (QList<QStringList>{{"packages"}}));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return text(in(row("brew"), "taskResultText")) ==
                   QLatin1String("Downloaded package files removed");
        },
        5000));
    saveBoth(QStringLiteral("packages"), "optimizeFooter");
    ASSERT_TRUE(resizeTo(w, QSize(980, 640)));
    showPanel();
    save(w, QStringLiteral("OptimizePanel-packages-980.png"));
}

TEST_F(OptimizePanel, ARunLocksThePanelThenShowsEachResult) {
    const QString g = fx.places().config;
    // Broken only where a parser can tell: an XML ".conf" that does not close (an empty one is valid).
    TestEnv::writeFile(g + QStringLiteral("/broken.conf"), "<?xml version=\"1.0\"?>\n<settings>");
    // The closing tag does not match the open one: `b` is still open when `a` closes.
    TestEnv::writeFile(g + QStringLiteral("/app/state.xml"), "<a><b></a>");
    // The path has a space and is quoted, so the program is /opt/Old Syncer/syncer and --tray its
    // argument. The entry below names a program without a path and must not be reported.
    TestEnv::writeFile(
        g + QStringLiteral("/autostart/syncer.desktop"),
        "[Desktop Entry]\nType=Application\nName=Syncer\nExec=\"/opt/Old Syncer/syncer\" --tray\n");
    TestEnv::writeFile(g + QStringLiteral("/autostart/ok.desktop"),
                       "[Desktop Entry]\nType=Application\nName=Ok\nExec=syncer --tray\n");
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    // All tasks but "brew", whose row must therefore stay without a result.
    optimizer->setSelected(
        {"dns", "spotlight", "quicklook", "launchservices", "prefs", "agents", "databases"});
    // One call answers for two tasks, a line each. The exit status is 1 because of the second, yet
    // the first must still read as done, so results have to come from the lines.
    fx.rec->adminAnswer = {
        1, QStringLiteral("dns ok\nspotlight failed Unit plocate-updatedb.service not found.\n")};
    // Holds the run until this is set to true again, so the running state can be checked and
    // pictured without a race.
    fx.rec->open = false;
    showPanel();
    click(w, runButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(w, "runSpinner")->isVisible(); }, 2000));
    // Both administrator tasks go in one call, so both titles are shown at once.
    EXPECT_EQ(text(find(w, "runCurrent")), QStringLiteral("Flush DNS cache, Rebuild the file search index"));
    EXPECT_FALSE(runButton()->isEnabled());
    for (QQuickItem* r : rows()) EXPECT_FALSE(in(r, "taskCheck")->isEnabled());
    saveBoth(QStringLiteral("running"), "optimizeFooter");
    fx.rec->open = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !optimizer->running(); }, 10000));
    // The optimizer finishes before the view has caught up, so the items are waited for
    // separately.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !find(w, "runSpinner")->isVisible() && runButton()->isEnabled(); }, 5000));
    EXPECT_FALSE(find(w, "runSpinner")->isVisible());
    EXPECT_FALSE(find(w, "runCurrent")->isVisible());
    EXPECT_TRUE(runButton()->isEnabled());

    EXPECT_EQ(text(in(row("dns"), "taskResultText")), QStringLiteral("DNS cache flushed"));
    EXPECT_EQ(row("dns")->property("resultKind").toString(), QStringLiteral("done"));
    // What follows "spotlight failed " in the helper's line is shown to the user unchanged.
    EXPECT_EQ(text(in(row("spotlight"), "taskResultText")),
              QStringLiteral("Unit plocate-updatedb.service not found."));
    EXPECT_EQ(row("spotlight")->property("resultKind").toString(), QStringLiteral("failed"));
    EXPECT_EQ(text(in(row("quicklook"), "taskResultText")), QStringLiteral("No previews cached"));
    // Having nothing to remove is neither a success nor a failure, so it has a kind of its own.
    EXPECT_EQ(row("quicklook")->property("resultKind").toString(), QStringLiteral("skipped"));
    EXPECT_EQ(text(in(row("prefs"), "taskResultText")), QStringLiteral("2 broken files found"));
    // Only syncer.desktop counts, not ok.desktop.
    EXPECT_EQ(text(in(row("agents"), "taskResultText")), QStringLiteral("1 entry point to missing programs"));
    EXPECT_FALSE(in(row("brew"), "taskResult")->isVisible());
    // Review only under results with files.
    QStringList reviewed;
    for (QQuickItem* r : rows())
        if (in(r, "reviewButton")->isVisible()) reviewed.append(r->property("taskId").toString());
    EXPECT_EQ(reviewed, (QStringList{"prefs", "agents"}));
    // The 7 is the number of tasks selected for this run, not the 8 rows.
    EXPECT_EQ(app->toast()->text, QStringLiteral("Optimize finished: 4 of 7 done"));
    saveBoth(QStringLiteral("results"));

    // The broken settings files go to the trash confirmation as one request.
    showPanel();
    click(w, in(row("prefs"), "reviewButton"));
    // ASSERT, because the request is dereferenced in the next lines.
    ASSERT_TRUE(app->pendingTrash());
    EXPECT_EQ(app->pendingTrash()->source, QStringLiteral("cleanup"));
    EXPECT_TRUE(app->pendingTrash()->sourceOf.isEmpty());
    QStringList paths;
    for (const TrashItem& i : app->pendingTrash()->items) paths.append(i.path);
    EXPECT_EQ(paths, (QStringList{g + "/app/state.xml", g + "/broken.conf"}));
    // The second request replaces the first rather than adding to it: one item, not three.
    click(w, in(row("agents"), "reviewButton"));
    ASSERT_EQ(app->pendingTrash()->items.size(), 1);
    EXPECT_EQ(app->pendingTrash()->items[0].path, g + QStringLiteral("/autostart/syncer.desktop"));
    // The item carries a size, so the confirmation has an amount to show.
    EXPECT_GT(app->pendingTrash()->items[0].size, 0);
    // The results stay until the next run.
    EXPECT_TRUE(in(row("agents"), "reviewButton")->isVisible());
}

}  // namespace
}  // namespace fake
