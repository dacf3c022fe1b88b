// The first-run guide and the permissions panel, headless, over the application state with
// the fake core: the marks and buttons of each step, the picker inside "What to scan", the
// proxy card, and the guide's end. Any QML warning fails the test. Pictures are saved beside
// the test binary (OnboardingView-step*.png, PermissionsPanel-proxy.png).
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "OnboardingModel.h"
#include "QuickProbe.h"
#include "StateFixture.h"

namespace fake {
namespace {

using namespace QuickProbe;

// Drives the guide with simulated clicks and checks both sides of it: what the items show, and
// what the settings, the model and the store hold afterwards. open() starts the application state,
// hands it to a small inline QML window and fills `engine` and `window`; model(), litMarks() and
// buttons() read through `window`, so they need a successful open() first. Fake answers and
// environment variables are set before open(), because the state starts inside it. Steps count
// from 0 to 4, and `-onboardingStep` opens the guide at a given one.
class OnboardingView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        // Collecting starts before any QML is loaded, so warnings from loading count as well.
        warnings = std::make_unique<TestEnv::WarningCollector>();
        const QString home = QDir::homePath();
        // mkpath also returns true for a folder that exists, so a home used by an earlier test is
        // fine.
        for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "Music"})
            ASSERT_TRUE(QDir(home).mkpath(QString::fromLatin1(name)));
    }

    void TearDown() override {
        // The window's bindings use the engine and the state, so the window goes first, then the
        // engine, and only then the base class tears down.
        window.reset();
        engine.reset();
        StateTest::TearDown();
        // Done here rather than in the proxy test, so that an assertion ending that test early
        // cannot leave the variable to later tests.
        qunsetenv("auto_proxy");
        // Checked this late so that warnings raised while the window and the engine are destroyed
        // are caught too.
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // A window the size of the main one with the guide over it.
    QQuickWindow* open(const QStringList& args = {}) {
        AppState& s = start(args);
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get());
        // Inline data compiles at once, with no loading to wait for; the URL is the base for
        // relative names and appears in error messages.
        component.setData(
            "import QtQuick\nimport QtQuick.Controls\nimport Plenko\n"
            "ApplicationWindow { id: win; required property AppState appState; width: 760; height: 680; "
            "color: "
            "Theme.window\n"
            "  OnboardingView { appState: win.appState } }",
            QUrl(QStringLiteral("qrc:/OnboardingViewTest.qml")));
        // `appState` is a required property: creation fails unless it is given a value here,
        // before the bindings first run.
        QObject* object =
            component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&s)}});
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed load
        // goes on to the null return below, which each test asserts against.
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        if (!window) return nullptr;
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_TRUE(frameDrawn(window.get())) << "the view laid out";
        return window.get();
    }

    OnboardingModel* model() { return window->findChild<OnboardingModel*>(); }

    int litMarks() {
        int lit = 0;
        // A bool adds 0 or 1. Marks stay lit for the steps passed, so the count is the step plus
        // one: 1 on step 0, 3 on step 2, 5 on step 4.
        for (QQuickItem* m : named(window.get(), "progressMark")) lit += m->property("lit").toBool();
        return lit;
    }

    QStringList buttons() {
        QStringList out;
        // The result follows the order of this list, not the positions on screen, so expected
        // lists must be written in the same order.
        for (const char* name :
             {"backButton", "continueWithoutButton", "continueButton", "laterButton", "startButton"})
            if (QQuickItem* b = find(window.get(), name); b && b->isVisible()) out.append(text(b));
        return out;
    }

    // Members are destroyed in reverse order, so the window still goes before the engine, and the
    // collector last.
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(OnboardingView, WalksThroughTheFiveSteps) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(model(), nullptr);
    EXPECT_EQ(litMarks(), 1);
    EXPECT_EQ(buttons(), QStringList{"Continue"});
    EXPECT_EQ(texts(visible(w, "featureText")).size(), 6);
    save(w, QStringLiteral("OnboardingView-step0.png"));

    click(w, find(w, "continueButton"));
    EXPECT_EQ(model()->step(), 1);
    // Five cards without an automatic proxy; the proxy test below expects a sixth.
    EXPECT_EQ(texts(visible(w, "permissionTitle")),
              (QStringList{"Full Disk Access", "Desktop, Documents & Downloads", "Last-opened dates",
                           "Photo library", "Moving files to the Trash"}));
    save(w, QStringLiteral("OnboardingView-step1.png"));

    click(w, find(w, "continueButton"));
    EXPECT_EQ(litMarks(), 3);
    EXPECT_EQ(text(find(w, "stepTitle")), QStringLiteral("What to scan"));
    QList<QQuickItem*> cells = visible(w, "locationCell");
    // ASSERT, because the cells are indexed below: 0 is the home folder, 1 Desktop, 2 Documents.
    ASSERT_GE(cells.size(), 6);  // home, four folders, the whole disk
    EXPECT_EQ(texts(visible(w, "locationTitle")).first(), QStringLiteral("Home folder"));
    // The home folder is the default root: the others read as included in it.
    EXPECT_EQ(texts(visible(w, "locationDetail")).mid(1, 2),
              (QStringList{"Included in Home folder", "Included in Home folder"}));
    EXPECT_FALSE(cells[1]->isEnabled());
    click(w, cells[0]);  // Home off
    EXPECT_TRUE(app->scanSettings()->roots().isEmpty());
    EXPECT_TRUE(find(w, "pickAtLeastOne")->isVisible());
    // The notice pushes the cells down; a click before the new layout would land at an old
    // position.
    ASSERT_TRUE(frameDrawn(w)) << "the cells moved below the notice";
    cells = visible(w, "locationCell");
    click(w, cells[2]);  // Documents on
    EXPECT_EQ(app->scanSettings()->roots(), QStringList{QDir::homePath() + QStringLiteral("/Documents")});
    click(w, find(w, "dupesSwitch"));
    EXPECT_FALSE(app->scanSettings()->findDupes());
    save(w, QStringLiteral("OnboardingView-step2.png"));

    click(w, find(w, "continueButton"));
    save(w, QStringLiteral("OnboardingView-step3.png"));
    click(w, find(w, "continueButton"));
    EXPECT_EQ(litMarks(), 5);
    EXPECT_EQ(buttons(), (QStringList{"Back", "Later", "Start First Scan"}));
    // The text names the folder picked two steps earlier, with the home path shortened to ~, which
    // shows that the choice carried over.
    EXPECT_EQ(
        text(find(w, "readyText")),
        QStringLiteral("The first scan of ~/Documents usually takes under two minutes. You can keep using "
                       "the app while it runs."));
    EXPECT_FALSE(find(w, "fullDiskWarning")->isVisible());
    save(w, QStringLiteral("OnboardingView-step4.png"));

    click(w, find(w, "laterButton"));
    EXPECT_FALSE(app->showOnboarding());
    // Leaving with "Later" also counts as finishing the guide: the flag is stored, not just the
    // view hidden.
    EXPECT_EQ(store().strictBool(QStringLiteral("onboarded")), true);
}

TEST_F(OnboardingView, EscapeDoesNotCloseAndAnEmptyListCannotStart) {
    QQuickWindow* w = open({QStringLiteral("-onboardingStep"), QStringLiteral("4")});
    ASSERT_NE(w, nullptr);
    // Emptied through the settings, not the picker, so the last step must react to a change made
    // elsewhere.
    app->scanSettings()->setRoots({});
    QTest::keyClick(w, Qt::Key_Escape);
    // There is no event to wait for when a key must do nothing, so the event loop gets a short
    // fixed time to handle it.
    QTest::qWait(50);
    EXPECT_TRUE(app->showOnboarding());
    EXPECT_TRUE(find(w, "startButton")->isVisible());
    EXPECT_FALSE(find(w, "startButton")->isEnabled());
    EXPECT_EQ(litMarks(), 5);
}

// A step opens at its top, with its title in view, however far the step before was scrolled:
// "What to scan" is scrolled to its end, then Continue shows "Optional downloads", and Back
// shows "What to scan" again from its top. At the test window's size and at a smaller one.
TEST_F(OnboardingView, EachStepOpensAtItsTop) {
    QQuickWindow* w = open({QStringLiteral("-onboardingStep"), QStringLiteral("2")});
    ASSERT_NE(w, nullptr);
    QQuickItem* scroll = find(w, "onboardingScroll");
    ASSERT_NE(scroll, nullptr);
    // The item that really scrolls: contentY and contentHeight belong to it, not to the view
    // around it.
    auto* flick = scroll->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    const auto contentY = [&] { return flick->property("contentY").toReal(); };
    // The title lies inside the view's visible band.
    const auto titleShown = [&](const QString& title) {
        QQuickItem* heading = nullptr;
        for (QQuickItem* t : visible(w, "stepTitle"))
            if (text(t) == title) heading = t;
        if (!heading) return false;
        // Measured against the view, which stays put while its content moves. A title at 20 with
        // the content scrolled by 200 has its top at -180 and counts as not shown.
        const QRectF at = heading->mapRectToItem(scroll, QRectF(0, 0, heading->width(), heading->height()));
        return at.top() >= 0 && at.bottom() <= scroll->height();
    };
    // The second size starts from where the first pass ends, so each pass must come back to step
    // 2.
    for (const QSize size : {QSize(760, 680), QSize(680, 620)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(resizeTo(w, size));
        ASSERT_EQ(model()->step(), 2);
        // The largest scroll offset: content 900 high in a view of 500 gives 400.
        const qreal end = flick->property("contentHeight").toReal() - flick->height();
        ASSERT_GT(end, 0) << "the step must be taller than the sheet to scroll";
        flick->setProperty("contentY", end);
        ASSERT_TRUE(frameDrawn(w));
        // Without the title out of view first, finding it there after Back would prove nothing.
        ASSERT_FALSE(titleShown(QStringLiteral("What to scan")));

        click(w, find(w, "continueButton"));
        ASSERT_EQ(model()->step(), 3);
        ASSERT_TRUE(frameDrawn(w));
        EXPECT_EQ(contentY(), 0);
        EXPECT_TRUE(titleShown(QStringLiteral("Optional downloads")));
        save(w, QStringLiteral("OnboardingView-downloads-%1.png").arg(size.width()));

        // Unlike on step 2, the content may be shorter than the view here, which makes this offset
        // negative; Back has to reset it to 0 either way.
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
        click(w, find(w, "backButton"));
        ASSERT_EQ(model()->step(), 2);
        ASSERT_TRUE(frameDrawn(w));
        EXPECT_EQ(contentY(), 0);
        EXPECT_TRUE(titleShown(QStringLiteral("What to scan")));
    }
}

// The panel reads what the last scans skipped: a folder of the home refused for lack of
// permission is named on the file-access card, which then reads "Not granted".
TEST_F(OnboardingView, TheFileAccessCardNamesAFolderAScanWasRefused) {
    const std::string privateFolder = (QDir::homePath() + QStringLiteral("/Private")).toStdString();
    // The path is captured by value because the answer is kept and called later, for each request
    // the state sends.
    state().answer = [privateFolder](const json& r) -> json {
        if (r.value("op", "") != "skipped") return {{"error", "unknown op"}};
        return {
            {"ok", json::array({{{"path", privateFolder}, {"reason", "Permission denied (os error 13)"}}})}};
    };
    QQuickWindow* w = open({QStringLiteral("-onboardingStep"), QStringLiteral("1")});
    ASSERT_NE(w, nullptr);
    // The skipped list arrives some time after the window shows, so the caption is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !texts(visible(w, "permissionCaption")).isEmpty(); }));
    EXPECT_EQ(texts(visible(w, "permissionCaption")),
              QStringList{"The last scans could not read ~/Private (permission denied), so it is left out of "
                          "the sizes. Plenko reads what your user account may read."});
    // The file-access card comes first, so the first pill is its own.
    EXPECT_EQ(texts(visible(w, "statusPill")).first(), QStringLiteral("Not granted"));
    save(w, QStringLiteral("PermissionsPanel-refused.png"));
}

TEST_F(OnboardingView, TheProxyCardShowsWithAnAutomaticProxy) {
    qputenv("auto_proxy", "http://WPAD/wpad.dat");
    QQuickWindow* w = open({QStringLiteral("-onboardingStep"), QStringLiteral("1")});
    ASSERT_NE(w, nullptr);
    // The five cards of the walk-through and the proxy card.
    EXPECT_EQ(visible(w, "permissionCard").size(), 6);
    QStringList pills = texts(visible(w, "statusPill"));
    EXPECT_TRUE(pills.contains(QStringLiteral("Can take websites offline")));
    save(w, QStringLiteral("PermissionsPanel-proxy.png"));
}

}  // namespace
}  // namespace fake
