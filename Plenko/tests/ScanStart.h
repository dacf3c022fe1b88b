// Starting a real scan from a test. A scan of a small tree can end before ScanRun::start()
// returns: its first progress read may already find it done, and then the scan's job is finished
// at once. So a started scan is told by the job it added to the activity list, running or
// finished, and not by ScanRun::job(), which is empty again by then.
#pragma once

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>
#include <QUuid>

#include "AppState.h"

namespace TestEnv {

inline ::testing::AssertionResult startScan(AppState& state, const QStringList& roots, QUuid* job = nullptr) {
    QSet<QUuid> before;
    for (const Activity::Job& j : state.activity()->jobs()) before.insert(j.id);
    state.scanRun()->start(roots);
    for (const Activity::Job& j : state.activity()->jobs()) {
        if (before.contains(j.id) || !j.title.startsWith(QLatin1String("Scanning "))) continue;
        if (job) *job = j.id;
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no scan started; toast: \"" << state.toastText().toStdString()
                                         << "\", error: \"" << state.errorText().toStdString() << "\"";
}

}  // namespace TestEnv
