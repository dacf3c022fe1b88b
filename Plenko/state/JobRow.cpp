/*
 * Words a job's state and time line from plain values; the overloads that take a job unpack it and
 * convert its times to seconds. Figures are checked before they are turned into integers or
 * relative dates, and one that cannot be worded is left out of the text.
 */
#include "JobRow.h"

#include <cmath>

#include "Fmt.h"

namespace JobRow {

namespace {

double seconds(const QDateTime& t) {
    return double(t.toMSecsSinceEpoch()) / 1000.0;
}

// 2^63: the first double that no signed 64-bit integer holds.
constexpr double kInt64Limit = 9223372036854775808.0;

// A finished time the relative-date wording can take: finite and within a few thousand years
// of 1970 (Fmt::ago does not come back from an infinite time).
std::optional<double> wordable(std::optional<double> t) {
    // The bound of 1e11 seconds is a little under 3,200 years either side of 1970.
    if (t && std::isfinite(*t) && std::fabs(*t) < 1e11) return t;
    return std::nullopt;
}

}  // namespace

QString stateText(Activity::State state, std::optional<double> progress, const std::optional<QString>& eta) {
    switch (state) {
        case Activity::State::done:
            return QStringLiteral("Done");
        case Activity::State::failed:
            return QStringLiteral("Failed");
        case Activity::State::cancelled:
            return QStringLiteral("Stopped");
        case Activity::State::running:
            break;
    }
    if (!progress) return QStringLiteral("Running");
    const double percent = std::trunc(*progress * 100);
    // Converting a double outside the 64-bit range to an integer is undefined, so this test must
    // come before the cast. The lower bound itself, -2^63, still fits.
    if (!std::isfinite(percent) || percent >= kInt64Limit || percent < -kInt64Limit)
        return QStringLiteral("Running");
    QString text = QString::number(qint64(percent)) + QLatin1Char('%');
    if (eta) text += QStringLiteral(" \u00b7 ") + *eta;
    return text;
}

QString stateText(const Activity::Job& job) {
    return stateText(job.state, job.progress, job.eta);
}

std::optional<QString> durationText(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    if (d < 60) return QString::asprintf("%.1fs", d);
    const double minutes = std::trunc(d / 60);
    if (!(minutes < kInt64Limit)) return std::nullopt;
    // The fraction is cut before the remainder is taken: 125.7 seconds give 2 minutes and 5
    // seconds, "2m 5s".
    const qint64 wholeSeconds = qint64(std::fmod(std::trunc(d), 60.0));
    return QString::number(qint64(minutes)) + QStringLiteral("m ") + QString::number(wholeSeconds) +
           QLatin1Char('s');
}

QString timeText(Activity::State state, double started, std::optional<double> finished, double now) {
    // Without a finish time the duration runs up to `now`, whatever the state.
    const std::optional<QString> took = durationText(finished.value_or(now) - started);
    if (state == Activity::State::running) {
        return took ? QStringLiteral("Running for ") + *took : QStringLiteral("Running");
    }
    const QString when = Fmt::ago(wordable(finished));
    return took ? when + QStringLiteral(" \u00b7 took ") + *took : when;
}

QString timeText(const Activity::Job& job, double now) {
    return timeText(job.state, seconds(job.started),
                    job.finished ? std::optional<double>(seconds(*job.finished)) : std::nullopt, now);
}

}  // namespace JobRow
