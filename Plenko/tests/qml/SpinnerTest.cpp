// The shared busy spinner: while running and shown it turns (the window draws frame after
// frame); stopped, hidden itself or hidden with what holds it, it has no indicator left and
// the window draws nothing more. The style's own indicator went on turning in each of those
// states once it had been shown, the processor kept busy by a page that looked idle.
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "QuickProbe.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

class SpinnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings = std::make_unique<TestEnv::WarningCollector>();
        engine = std::make_unique<QQmlApplicationEngine>();
        window.reset(showHost(*engine,
                              "import QtQuick\nimport Plenko\n"
                              "Window {\n  property QtObject appState\n  color: Theme.window\n"
                              "  Item { objectName: \"holder\"; anchors.fill: parent\n"
                              "    Spinner { objectName: \"spinner\"; anchors.centerIn: parent } } }",
                              QStringLiteral("SpinnerHost.qml"), nullptr, QSize(200, 120)));
        ASSERT_NE(window, nullptr);
        spinner = find(window.get(), "spinner");
        holder = find(window.get(), "holder");
        ASSERT_NE(spinner, nullptr);
        ASSERT_NE(holder, nullptr);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; });
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
    }

    // The style's indicator the spinner holds now, if any.
    QObject* indicator() const {
        QQuickItem* loader = find(window.get(), "spinnerIndicator");
        return loader ? loader->property("item").value<QObject*>() : nullptr;
    }

    // Running and shown: an indicator, and the window goes on drawing.
    void startTurning() {
        spinner->setProperty("running", true);
        spinner->setVisible(true);
        holder->setVisible(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator() != nullptr; }, 5000));
        frames = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 5; }, 5000)) << "a running spinner turns";
    }

    // The frames the window draws over a while in which nothing is meant to change.
    int framesWhileIdle() {
        frames = 0;
        QTest::qWait(1000);  // the idle period watched
        return frames;
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* spinner = nullptr;
    QQuickItem* holder = nullptr;
    int frames = 0;
};

TEST_F(SpinnerTest, AnIdleSpinnerDrawsNothing) {
    // Never started: nothing made, nothing drawn.
    EXPECT_EQ(indicator(), nullptr);
    EXPECT_LE(framesWhileIdle(), 1);

    const struct Case {
        const char* name;
        bool running, shown, holderShown;
    } cases[] = {
        {"stopped", false, true, true},
        {"hidden", true, false, true},
        {"hidden with what holds it", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startTurning();
        spinner->setProperty("running", c.running);
        spinner->setVisible(c.shown);
        holder->setVisible(c.holderShown);
        ASSERT_TRUE(QTest::qWaitFor([&] { return indicator() == nullptr; }, 5000));
        // A frame may still show the change itself.
        EXPECT_LE(framesWhileIdle(), 2) << "frames drawn while idle";
    }
}

}  // namespace
