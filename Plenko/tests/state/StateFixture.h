// Builds an AppState over the fake core (FakeCore.h), a settings file of its own with the
// launch arguments a test gives, a recording keep-awake, recording post-scan passes and
// recording test-run hooks, with a short poll interval.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <memory>

#include "AppState.h"
#include "BuiltState.h"
#include "Defaults.h"
#include "FakeCore.h"
#include "KeepAwake.h"
#include "TestMain.h"

namespace fake {

class RecordingKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString& reason) override {
        reasons.append(reason);
        return ++next;
    }
    void end(Token token) override { ended.append(token); }

    QStringList reasons;
    QList<Token> ended;
    Token next = 0;
};

// Records the order of the chain; photo analysis can be held until the test releases it.
class RecordingPasses final : public PostScanPasses {
  public:
    void startVisual(std::function<void()> then) override {
        calls.append(QStringLiteral("visual"));
        if (holdVisual)
            heldVisual = std::move(then);
        else
            then();
    }
    bool embedCanIndex() override {
        calls.append(QStringLiteral("embed?"));
        return embedReady;
    }
    void startEmbed(std::function<void()> then) override {
        calls.append(QStringLiteral("embed"));
        then();
    }
    void startIlvo() override { calls.append(QStringLiteral("ilvo")); }

    QStringList calls;
    bool embedReady = false;
    bool holdVisual = false;
    std::function<void()> heldVisual;
};

class StateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state().reset();
        dir = TestEnv::freshDir(QStringLiteral("state"));
        supportDir = dir + QStringLiteral("/support");
        QDir().mkpath(supportDir);
    }

    void TearDown() override {
        app.reset();
        // The state's requests and blocking work end, and its tasks see that it is gone, before
        // the answer function and the rest of the test that they may use go.
        settle();
        QMutexLocker l(&state().lock);
        state().answer = nullptr;
        state().onCancel = nullptr;
    }

    // The settings store, created on first use with `args` as launch arguments.
    Defaults& store(const QStringList& args = {}) {
        if (!defaults) {
            QStringList argv{QStringLiteral("plenko")};
            argv += args;
            defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), argv);
            // Most tests are not about the retired model's removal.
            if (!keepClipRemoval) defaults->set(QStringLiteral("mobileclipRemoved"), true);
        }
        return *defaults;
    }

    AppState& start(const QStringList& args = {}) {
        AppRoot::Deps deps;
        deps.core = &core();
        deps.defaults = &store(args);
        deps.keepAwake = &keepAwake;
        deps.supportDir = [this] { return supportDir; };
        deps.passes = passes;
        deps.selfTest = [this](AppState&, const QString& path) { selfTestRuns.append(path); };
        deps.embedSmoke = [this](const QString& folder) { smokeRuns.append(folder); };
        deps.resetPhotosCache = [this] { ++photoCacheResets; };
        deps.pollInterval = std::chrono::milliseconds(5);
        if (moreDeps) moreDeps(deps);
        app.reset(std::make_unique<AppRoot>(std::move(deps)));
        return *app;
    }

    // Waits (running the event loop) until the state has no scan job.
    bool waitForScanEnd(int ms = 5000) {
        return QTest::qWaitFor([&] { return !app->scanRun()->job().has_value(); }, ms);
    }

    QString dir;
    QString supportDir;
    bool keepClipRemoval = false;
    std::unique_ptr<Defaults> defaults;
    RecordingKeepAwake keepAwake;
    std::shared_ptr<RecordingPasses> passes = std::make_shared<RecordingPasses>();
    QStringList selfTestRuns;
    QStringList smokeRuns;
    int photoCacheResets = 0;
    // Fills in further members of the state's Deps before start() builds it.
    std::function<void(AppRoot::Deps&)> moreDeps;
    BuiltState app;
};

}  // namespace fake
