/*
 * Turns progress samples into a smoothed rate, and the rate into a phrase for the time left.
 */
#include "RateETA.h"

#include <cmath>

void RateETA::feed(double newDone, double newTotal, double now) {
    if (!started) started = now;
    done = newDone;
    total = newTotal;
    const double sinceStart = now - *started;
    // `!(x >= 2)` also stops on not-a-number.
    if (!(sinceStart >= 2.0)) return;
    // The first sample after the start-up phase only sets the anchor; rates are measured from the
    // next one on.
    if (!last) {
        last = Sample{newDone, now};
        return;
    }
    const double dt = now - last->at;
    const double dd = newDone - last->done;
    if (!(dt > 0) || !(dd >= 0)) return;
    const double r = dd / dt;
    // Each new rate moves the average a fifth of the way: from 10, a measured 20 gives 12.
    rate = rate ? *rate + (r - *rate) * 0.2 : r;
    last = Sample{newDone, now};
    ++updates;
}

std::optional<QString> RateETA::text() const {
    if (updates <= 1 || !rate || !(*rate > 0) || !(total > done)) return std::nullopt;
    return phrase((total - done) / *rate);
}

std::optional<QString> RateETA::phrase(double s) {
    if (std::isnan(s) || s < 60) return QStringLiteral("less than a minute left");
    // std::round rounds halves away from zero. 2^63 and above (infinity too) do not fit.
    const double minutes = std::round(s / 60);
    // Checked before the cast, which is undefined for a value out of range. 3570 s is 59.5,
    // rounded to 60, and so reads "about 1 h left".
    if (!(minutes < 9223372036854775808.0)) return std::nullopt;
    const qint64 m = qint64(minutes);
    if (m <= 59) return QStringLiteral("about %1 min left").arg(m);
    const qint64 h = m / 60;
    const qint64 r = m % 60;
    if (r != 0) return QStringLiteral("about %1 h %2 min left").arg(h).arg(r);
    return QStringLiteral("about %1 h left").arg(h);
}
