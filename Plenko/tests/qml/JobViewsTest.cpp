// The job views in a window, headless: AppState over the real core on the temporary home
// scans a tree, then the toolbar item, its popover and the rows show the jobs as the model
// words them, Stop and "Clear Finished" act, the empty list says so, a long detail is cut in
// the middle, and the state's parts are typed properties QML follows; any QML warning fails
// the test. A picture of the open popover is saved beside
// the test binary (JobViewsTest-popover.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <algorithm>

#include "ActivityListModel.h"
#include "AppState.h"
#include "BuiltState.h"
#include "Fmt.h"
#include "KeepAwake.h"
#include "QStringPrint.h"
#include "ScanStart.h"
#include "TestMain.h"
#include "VisualAnalyzer.h"

namespace {

// Each begin hands out the next number as its token, 1 first, so `begun` is both the last token
// given and the count of begins. end does nothing, so the system's real keep-awake is never
// touched by a test.
class CountingKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return ++begun; }
    void end(Token) override {}
    Token begun = 0;
};

// A main window as the shell will have it, as far as these views go: a toolbar with the
// activity item, and the toast at the bottom.
const char* const kMainWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Plenko

ApplicationWindow {
    id: window
    required property AppState appState
    width: 720
    height: 600
    visible: true
    title: "Plenko"
    color: Theme.window

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 8
            spacing: 8
            Label { text: "Home"; font: Theme.headline; color: Theme.text }
            Item { Layout.fillWidth: true }
            ActivityToolbarItem { objectName: "activityButton"; appState: window.appState }
            ToolButton { text: "Scan Now" }
        }
    }

    Rectangle {
        objectName: "toast"
        visible: window.appState.hasToast
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        width: toastText.implicitWidth + 32
        height: toastText.implicitHeight + 16
        radius: height / 2
        color: Theme.popover
        border.color: Theme.popoverBorder
        Label {
            id: toastText
            objectName: "toastText"
            anchors.centerIn: parent
            text: window.appState.toastText
            textFormat: Text.PlainText
            color: Theme.text
        }
    }
}
)";

// The list alone, for its empty state.
const char* const kListWindow = R"(
import QtQuick
import QtQuick.Controls
import Plenko

ApplicationWindow {
    id: window
    required property AppState appState
    width: 380
    height: 200
    visible: true
    color: Theme.popover
    ActivityList { objectName: "list"; appState: window.appState; anchors.fill: parent }
}
)";

// SetUp builds the state on an AppRoot, load() puts a window with the given QML over it, and find,
// findAll and click work on that window, so they need a load() that returned non-null. Warnings
// from the state and from the QML engine end up in one collector, which TearDown reads last.
class JobViews : public ::testing::Test {
  protected:
    void SetUp() override {
        // The collector comes first, so that warnings raised while AppRoot is being built count
        // too.
        warnings = std::make_unique<TestEnv::WarningCollector>();
        AppRoot::Deps deps;
        // AppRoot gets a plain pointer to a member of the fixture, so `keepAwake` has to outlive
        // `state`.
        deps.keepAwake = &keepAwake;
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
        // A fatal failure in SetUp skips the test's body, while TearDown still runs; a test can
        // therefore use `state` without checking it again.
        ASSERT_FALSE(state->error().has_value()) << state->errorText().toStdString();
    }

    void TearDown() override {
        // The engine goes before the state: its QML objects hold a pointer to AppState, and their
        // bindings must not outlive it. The warnings are read after both, so that a complaint made
        // during shutdown fails the test as well.
        engine.reset();
        state.reset();
        const QStringList seen = warnings->warnings();
        warnings.reset();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
    }

    // Returns null when the QML gives no root object, when the root is no window, or when the
    // window is not exposed in time. Callers assert on the result before anything else, since the
    // finders take the engine's first root object without a check.
    QQuickWindow* load(const char* qml) {
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        // The harness windows declare `appState` as a required property, so the value must be set
        // before loadData creates the root; set afterwards, the creation would already have
        // failed.
        engine->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(state.get())}});
        // Connected before loadData, so that errors in the harness text itself are collected and
        // not just those of later bindings.
        QObject::connect(engine.get(), &QQmlApplicationEngine::warnings,
                         [this](const QList<QQmlError>& errors) {
                             for (const QQmlError& e : errors) warnings->add(e.toString());
                         });
        // The harness lives beside the module's files, so that it sees them as the shell will.
        engine->loadData(QByteArray(qml), QUrl(QStringLiteral("qrc:/Plenko/TestHarness.qml")));
        if (engine->rootObjects().isEmpty()) return nullptr;
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
        // Grabbing a picture and sending clicks need a window that is really on the screen, even a
        // headless one.
        if (window && !QTest::qWaitForWindowExposed(window)) return nullptr;
        return window;
    }

    template <class T = QQuickItem>
    T* find(const char* name) const {
        // Searches by QObject parentage, at any depth, and gives null when no object has the name
        // or the type T. Hidden objects are found too, which is what lets tests assert that
        // something is not visible.
        return engine->rootObjects().front()->findChild<T*>(QString::fromLatin1(name));
    }

    // The visible items named `name`, found in the window's item tree (list delegates and
    // popups are not in the object tree of the window).
    QList<QQuickItem*> findAll(const char* name) const {
        // A walk with an explicit stack over the visual children, starting at the content item.
        // The stack visits items in no useful order, hence the sort at the end.
        QList<QQuickItem*> visible;
        auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
        QList<QQuickItem*> pending{window->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            // Visibility in Qt Quick is inherited, so a hidden item can be dropped together with
            // its whole subtree.
            if (!item->isVisible()) continue;
            if (item->objectName() == QLatin1String(name)) visible.append(item);
            // Runs for matching items too, so a match nested inside another match is still found.
            pending += item->childItems();
        }
        // In the order they are drawn, top to bottom.
        std::sort(visible.begin(), visible.end(), [](QQuickItem* a, QQuickItem* b) {
            // Compares heights in the scene, since y() alone is relative to each item's own parent
            // and rows have different parents. Items at the same height come in no fixed order.
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return visible;
    }

    // Keeps the order of the items given, so texts(findAll(...)) reads as the rows do from top to
    // bottom. An item without a `text` property gives an empty string.
    static QStringList texts(const QList<QQuickItem*>& items) {
        QStringList out;
        for (QQuickItem* i : items) out.append(i->property("text").toString());
        return out;
    }

    // Sends a real mouse click to the item's centre in window coordinates. Whatever lies on top at
    // that point receives it, so the item has to be visible and uncovered.
    void click(QQuickWindow* window, QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Members are destroyed from the bottom up: engine, state, keepAwake, warnings. That is the
    // order TearDown follows by hand, so keep the declarations in this order.
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    CountingKeepAwake keepAwake;
    BuiltState state;
    std::unique_ptr<QQmlApplicationEngine> engine;
};

// Goes from a real scan, with the job that follows it, to two jobs fed by hand under a clock the
// test moves, so that percentages, durations and the order of the rows can be foretold.
TEST_F(JobViews, ScanThenThePopoverShowsTheJobs) {
    const QString tree = QDir::homePath() + QStringLiteral("/Pictures");
    // Sizes run from 20,000 to 45,553 bytes and each file has its own seed, so no two files are
    // alike.
    for (int i = 0; i < 24; ++i)
        TestEnv::writeFile(tree + QStringLiteral("/2023/IMG_%1.jpg").arg(1000 + i),
                           TestEnv::randomBytes(20000 + i * 1111, quint32(i)));

    QQuickWindow* window = load(kMainWindow);
    ASSERT_NE(window, nullptr);
    auto* button = find("activityButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isVisible());  // nothing runs

    ASSERT_TRUE(TestEnv::startScan(*state, QStringList{tree}));
    // The scan's job is cleared when it ends, but its last progress stays readable; the checks on
    // the counts below rely on that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->scanRun()->job().has_value(); }, 120000));
    // Photo analysis follows the scan with a job of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.root().visual().looking(); }, 60000));
    ASSERT_TRUE(state->scanRun()->progress().has_value());
    const ScanProgress scanned = *state->scanRun()->progress();
    EXPECT_EQ(scanned.state, QStringLiteral("done"));
    EXPECT_EQ(scanned.files, 24);
    // Taken from the scan's own byte count and reused for both the toast and the row's detail, so
    // the test does not repeat the rules for writing sizes.
    const QString size = Fmt::bytes(scanned.bytes);
    EXPECT_EQ(state->toastText(), QStringLiteral("Scan finished: 24 files, ") + size);
    EXPECT_EQ(find("toastText")->property("text").toString(), state->toastText());
    EXPECT_FALSE(button->isVisible());  // the scan has ended
    QTest::qWait(1100);                 // so that the scan ended "1 sec. ago" in the picture

    // Two more jobs: one that failed, one that runs with progress, time left and Stop.
    Activity* jobs = state->activity();
    QDateTime clock = QDateTime::currentDateTimeUtc().addSecs(-200);
    // The lambda reads the local variable by reference, so each later assignment to `clock` moves
    // the time the jobs see.
    jobs->setClock([&] { return clock; });
    const QUuid failed = jobs->start(QStringLiteral("Moving 1 item to the Trash"), QStringLiteral("trash"));
    clock = clock.addMSecs(3200);
    jobs->finish(failed, Activity::State::failed, QStringLiteral("Permission denied"));
    int stops = 0;
    // Jumps ahead to 70 seconds before now, leaving the failed job's times well in the past.
    clock = QDateTime::currentDateTimeUtc().addSecs(-70);
    const QUuid moving = jobs->start(QStringLiteral("Moving 3 items to the Trash"), QStringLiteral("trash"),
                                     QString(), true, [&] { ++stops; });
    // The clock moves between the updates, 2 seconds after the first and 20 after each of the
    // others: 62 in all, ending about 8 seconds before now. With progress and time both advancing,
    // there is something to estimate the time left from.
    for (double p : {0.1, 0.2, 0.3, 0.42}) {
        jobs->update(moving, QStringLiteral("~/Downloads/holiday-video.mov"), std::optional<double>(p));
        clock = clock.addSecs(p == 0.1 ? 2 : 20);
    }
    ASSERT_TRUE(jobs->job(moving)->eta.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isVisible(); }, 2000));
    EXPECT_EQ(find("toolbarLabel")->property("text").toString(),
              QStringLiteral("Moving 3 items to the Trash"));
    EXPECT_TRUE(find("toolbarAwake")->isVisible());
    // A second model over the same jobs, so that the tooltip's words can be checked without
    // hovering over the button.
    ActivityListModel model(jobs);
    EXPECT_EQ(model.toolbarTooltip(), ActivityListModel::keepAwakeSentence());

    click(window, button);
    // Asked for as a plain QObject, because a Qt Quick popup is not an item and find's default
    // type would miss it.
    auto* popover = find<QObject>("activityPopover");
    ASSERT_NE(popover, nullptr);
    // `opened` turns true only once the popup has finished opening, so the rows are not read
    // halfway through a transition.
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->property("opened").toBool(); }, 2000));
    EXPECT_TRUE(button->property("open").toBool());

    // The failed job was started after the scan but ended, by the moved clock, more than three
    // minutes ago, so it comes last.
    EXPECT_EQ(
        texts(findAll("jobTitle")),
        (QStringList{QStringLiteral("Moving 3 items to the Trash"), QStringLiteral("Looking at photos"),
                     QStringLiteral("Scanning ~/Pictures"),
                     QStringLiteral("Moving 1 item to the Trash")}));  // running, then latest finished first
    const QStringList states = texts(findAll("jobState"));
    ASSERT_EQ(states.size(), 4);
    // Only the beginning is compared: 0.42 gives "42%", while the estimate after the dot is left
    // open.
    EXPECT_TRUE(states[0].startsWith(QStringLiteral("42% · "))) << states[0].toStdString();
    EXPECT_EQ(states[1], QStringLiteral("Done"));
    EXPECT_EQ(states[2], QStringLiteral("Done"));
    EXPECT_EQ(states[3], QStringLiteral("Failed"));
    EXPECT_EQ(
        texts(findAll("jobDetail")),
        (QStringList{QStringLiteral("~/Downloads/holiday-video.mov"), QStringLiteral("0 photos looked at"),
                     QStringLiteral("24 files · ") + size, QStringLiteral("Permission denied")}));
    EXPECT_EQ(findAll("jobProgress").size(), 1);  // only the running job has a bar
    const QStringList times = texts(findAll("jobTime"));
    ASSERT_EQ(times.size(), 4);
    EXPECT_TRUE(times[0].startsWith(QStringLiteral("Running for "))) << times[0].toStdString();
    EXPECT_TRUE(times[2].contains(QStringLiteral(" ago · took "))) << times[2].toStdString();
    // Started 200 seconds back and finished 3.2 seconds later, the job ended 196.8 seconds before
    // now. Measured from the moved clock that is 188.8 seconds, so it reads 3 minutes either way.
    EXPECT_EQ(times[3], QStringLiteral("3 min. ago · took 3.2s"));
    EXPECT_TRUE(find("clearFinished")->isVisible());
    const QList<QQuickItem*> stopButtons = findAll("jobStop");
    ASSERT_EQ(stopButtons.size(), 1);

    // Leaves the popover a moment to settle before the picture is taken.
    QTest::qWait(300);
    const QImage picture = window->grabWindow();
    ASSERT_FALSE(picture.isNull());
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/JobViewsTest-popover.png");
    EXPECT_TRUE(picture.save(path));

    // Stop runs the job's action; the owner finishes it.
    click(window, stopButtons.front());
    EXPECT_EQ(stops, 1);
    jobs->finish(moving, Activity::State::cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !button->isVisible(); }, 2000));
    EXPECT_FALSE(button->property("open").toBool());  // the popover goes with the button
}

// Takes one list through its whole life: empty, one running job, that job stopped, and empty again
// after "Clear Finished".
TEST_F(JobViews, EmptyListAndClearFinished) {
    QQuickWindow* window = load(kListWindow);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(find("emptyText")->isVisible());
    EXPECT_EQ(find("emptyText")->property("text").toString(), QStringLiteral("Nothing has run yet."));
    EXPECT_FALSE(find("clearFinished")->isVisible());

    Activity* jobs = state->activity();
    // Started without a detail, a stop action or any progress, which is why the row reads plain
    // "Running" with no percentage and has no Stop button.
    const QUuid a =
        jobs->start(QStringLiteral("Putting back from Trash"), QStringLiteral("arrow.uturn.backward"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !find("emptyText")->isVisible(); }, 2000));
    EXPECT_FALSE(find("clearFinished")->isVisible());  // only running jobs listed
    EXPECT_EQ(texts(findAll("jobState")), QStringList{QStringLiteral("Running")});
    EXPECT_TRUE(findAll("jobStop").isEmpty());  // no Stop action

    jobs->finish(a, Activity::State::cancelled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("clearFinished")->isVisible(); }, 2000));
    EXPECT_EQ(texts(findAll("jobState")), QStringList{QStringLiteral("Stopped")});
    EXPECT_TRUE(findAll("jobProgress").isEmpty());
    click(window, find("clearFinished"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("emptyText")->isVisible(); }, 2000));
    // The button must empty the job list itself and not just hide the rows.
    EXPECT_TRUE(jobs->jobs().isEmpty());
}

TEST_F(JobViews, LongDetailIsCutInTheMiddle) {
    QQuickWindow* window = load(kListWindow);
    ASSERT_NE(window, nullptr);
    QString detail = QStringLiteral("START ");
    // Ten pieces of 8 characters and thirty of 9 make 350; with the two markers the detail is 360
    // characters long, too much for two lines in a window 380 wide.
    for (int i = 0; i < 40; ++i) detail += QStringLiteral("folder%1/").arg(i);
    detail += QStringLiteral(" END");
    state->activity()->start(QStringLiteral("Long"), QStringLiteral("eye"), detail);
    QList<QQuickItem*> labels;
    // The assignment inside the condition keeps the labels found by the last poll for the line
    // count check below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(labels = findAll("jobDetail")).isEmpty(); }, 2000));
    QString shown;
    // The label may appear before its text has been cut, so this polls until the text is shorter
    // than the detail. `shown` keeps the last text read, and the checks below print it if they
    // fail.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return (shown = findAll("jobDetail").front()->property("text").toString()).size() < detail.size();
        },
        2000));
    // Both markers must survive with the ellipsis between them: a cut at either end would lose
    // START or END.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("START "))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(" END"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_LT(shown.size(), detail.size());
    EXPECT_LE(labels.front()->property("lineCount").toInt(), 2);
    (void)window;
}

}  // namespace

// The state's parts as the views reach them: typed properties of AppState whose bindings
// follow the scan and the settings.
TEST_F(JobViews, TheStatePartsAreTypedAndFollowedInQml) {
    // The properties name their C++ types, so the window loads only if QML knows each of those
    // types, and a part of the wrong type would not fit its property.
    QQuickWindow* window = load(R"(
import QtQuick
import Plenko

Window {
    required property AppState appState
    readonly property ScanRun run: appState.scanRun
    readonly property ScanSettings settings: appState.scanSettings
    readonly property TrashActions trash: appState.trashActions
    readonly property QuickLookState quickLook: appState.quickLook
    readonly property bool scanning: run.scanning
    readonly property int rootCount: settings.roots.length
    readonly property bool allThere: run !== null && settings !== null && trash !== null && quickLook !== null
    width: 40
    height: 40
    visible: true
}
)");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->property("allThere").toBool());
    EXPECT_FALSE(window->property("scanning").toBool());
    ScanProgress running;
    running.state = QStringLiteral("running");
    // No scan runs here: a progress whose state is "running" is enough to turn `scanning` true.
    // The value is read back at once, so the change has to be signalled within the setter.
    state->scanRun()->setProgress(running);
    EXPECT_TRUE(window->property("scanning").toBool());
    state->scanSettings()->setRoots({QStringLiteral("/srv/a"), QStringLiteral("/srv/b")});
    EXPECT_EQ(window->property("rootCount").toInt(), 2);
}
