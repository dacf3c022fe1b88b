// The window the clean-up view tests open over the fake core: a QML host made from a text,
// given the state under "appState", every Qt warning collected (any warning fails the test),
// and the housekeeping groups set once their own refresh is over.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <functional>
#include <memory>

#include "Maintenance.h"
#include "QuickProbe.h"
#include "StateFixture.h"

namespace fake {

class CleanupWindowTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        state().answer = [this](const json& r) { return respond(r); };
    }

    void TearDown() override {
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // The fake core's answer to every request the state does not answer itself; runs under
    // the fake core's lock.
    virtual json respond(const json& request) = 0;

    // Edits what respond() reads, under the fake core's lock.
    void underLock(const std::function<void()>& edit) {
        QMutexLocker l(&state().lock);
        edit();
    }

    // Starts the state with `args` and shows the host made from `qml` at `size`.
    QQuickWindow* openHost(const QByteArray& qml, const QStringList& args, QSize size) {
        AppState& s = start(args);
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        window.reset(QuickProbe::showHost(*engine, qml, QStringLiteral("CleanupTestHost.qml"), &s, size));
        if (!window) return nullptr;
        return window.get();
    }

    Maintenance& maintenance() { return app.root().maintenance(); }

    // Waits for the housekeeping refresh, then sets the groups as a test wants them.
    void setEntries(Maintenance::Entries entries) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !maintenance().loading(); }, 10000));
        maintenance().setEntries(std::move(entries));
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

}  // namespace fake
