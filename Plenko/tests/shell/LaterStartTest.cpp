// A later start of Plenko asks the running one, over its socket, to come forward: the main
// window comes back from the Dock (minimized) and behind another window, and becomes the active
// one; with every main window closed, a new one opens.
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QQuickWindow>
#include <QTest>

#include "AppWindows.h"
#include "PlenkoApp.h"
#include "SingleInstance.h"
#include "TestMain.h"

namespace {

class LaterStart : public appwindows::AppWindowTest {
  protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        if (HasFatalFailure()) return;
        instance = std::make_unique<SingleInstance>(SingleInstance::displayName());
        ASSERT_EQ(instance->claim(QString(), std::chrono::seconds(5)), SingleInstance::Claim::running);
        app->followLaterStarts(*instance);
    }

    void TearDown() override {
        instance.reset();
        AppWindowTest::TearDown();
    }

    // Asks as a later start does and gives the running side's answer line; empty when none
    // came. The answer is read while the event loop runs, as the running side answers from it.
    QByteArray askToComeForward() {
        QLocalSocket socket;
        socket.connectToServer(instance->socketPath());
        if (!socket.waitForConnected(5000)) return {};
        socket.write("{\"activationToken\":\"\",\"request\":\"activate\"}\n");
        QByteArray reply;
        (void)QTest::qWaitFor(
            [&] {
                reply += socket.readAll();
                return reply.contains('\n');
            },
            30000);
        return reply;
    }

    // The sockets' folder of this test alone, made by the instance.
    TestEnv::ScopedEnv folder{"PLENKO_INSTANCE_DIR",
                              TestEnv::freshDir(QStringLiteral("instances")) + QStringLiteral("/plenko")};
    std::unique_ptr<SingleInstance> instance;
};

TEST_F(LaterStart, BringsTheMinimizedMainWindowForwardOverAnotherWindow) {
    // The user minimized the main window and works in Settings.
    window->showMinimized();
    app->openWindow(QStringLiteral("settings"));
    QQuickWindow* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    ASSERT_TRUE(window->windowStates() & Qt::WindowMinimized);

    EXPECT_EQ(askToComeForward(), QByteArray("{\"activated\":true}\n"));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the main window did not become the active one";
    EXPECT_FALSE(window->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(app->mainWindow(), window) << "a second main window opened beside the first";
}

TEST_F(LaterStart, OpensAMainWindowWhenNoneIsOpen) {
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->mainWindow() == nullptr; }, 30000));

    EXPECT_EQ(askToComeForward(), QByteArray("{\"activated\":true}\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->mainWindow() != nullptr; }, 30000));
    EXPECT_TRUE(QTest::qWaitForWindowActive(app->mainWindow()));
}

}  // namespace
