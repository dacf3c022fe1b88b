// The texts of one job's row in the job views: its state ("Running", "42% · about 3 min left",
// "Done", "Failed", "Stopped") and its time line ("Running for 12.5s", "5 min. ago · took 2m 5s").
// The QML row (JobRow.qml) shows them through ActivityListModel.
#pragma once

#include <QString>
#include <optional>

#include "Activity.h"

namespace JobRow {

// "Done", "Failed", "Stopped"; for a running job "Running" without progress, else the whole
// percentage (cut toward zero) and "%", with " · " and the time-left phrase when there is one.
// A progress that is not finite, or whose percentage does not fit 64 bits, reads "Running".
QString stateText(Activity::State state, std::optional<double> progress, const std::optional<QString>& eta);
QString stateText(const Activity::Job& job);

// "59.9s" under a minute, else "Mm Ss"; none for a duration that is not a finite number or
// whose minutes do not fit 64 bits.
std::optional<QString> durationText(double seconds);

// For a running job "Running for " and the duration up to `now`; for a finished one the
// relative time of its end ("—" without one, or with one that is not finite), " · took " and
// the duration. Times are seconds since 1970. A duration that cannot be worded leaves
// "Running" for a running job and the relative time alone for a finished one.
QString timeText(Activity::State state, double started, std::optional<double> finished, double now);
QString timeText(const Activity::Job& job, double now);

}  // namespace JobRow
