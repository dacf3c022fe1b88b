// The whole application over the real core, for the tests that move real files: its machine is
// never kept awake; and a scan in it that is waited for with the passes after it.
#pragma once

#include <QStringList>
#include <QTest>
#include <algorithm>

#include "Activity.h"
#include "AppRoot.h"
#include "AppState.h"
#include "KeepAwake.h"
#include "ScanRun.h"
#include "VisualAnalyzer.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

struct RealApp {
    static AppRoot::Deps depsWith(KeepAwake& keepAwake) {
        AppRoot::Deps deps;
        deps.keepAwake = &keepAwake;
        return deps;
    }
    NoKeepAwake keepAwake;
    AppRoot root{depsWith(keepAwake)};
};

// Scans `roots` and waits for the scan and for the passes after it (the photo analysis), which
// move the revision too; false when they do not end.
bool scanAndSettle(AppRoot& root, const QStringList& roots) {
    AppState& state = root.state();
    state.scanRun()->start(roots);
    if (!QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000)) return false;
    return QTest::qWaitFor(
        [&] {
            const QList<Activity::Job>& jobs = state.activity()->jobs();
            return !root.visual().looking() &&
                   std::none_of(jobs.begin(), jobs.end(),
                                [](const Activity::Job& j) { return j.state == Activity::State::running; });
        },
        60000);
}

}  // namespace
