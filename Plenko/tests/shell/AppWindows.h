// The main window as PlenkoApp opens it over the real core on the test's home, for the window
// tests: shown and active, with every Qt warning collected (any warning fails the test). The
// tests find, read and click items with QuickProbe.
#pragma once

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "AppRoot.h"
#include "Defaults.h"
#include "LegalDoc.h"
#include "PlenkoApp.h"
#include "QuickProbe.h"
#include "TestMain.h"

namespace appwindows {

class AppWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings = std::make_unique<TestEnv::WarningCollector>();
        // No first-run guide over the pictures.
        Defaults::standard().set(QStringLiteral("onboarded"), true);
        startApp();
    }

    // Starts the application and waits for its main window, shown and active. A test that
    // ends the application (app and root reset) starts it again with this, as a restart.
    void startApp() {
        app = std::make_unique<PlenkoApp>(
            [this] {
                if (!root) root = std::make_unique<AppRoot>();
                return root->shellParts();
            },
            PlenkoApp::Options{false});
        app->start();
        window = app->mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void TearDown() override {
        app.reset();
        root.reset();
        LegalDocs::setResourceDirForTesting(QString());
        const QStringList seen = warnings->warnings();
        warnings.reset();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    // Declared before the application, so that it outlives the windows.
    std::unique_ptr<AppRoot> root;
    std::unique_ptr<PlenkoApp> app;
    QQuickWindow* window = nullptr;
};

}  // namespace appwindows
