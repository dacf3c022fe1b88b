// The time-left estimator of a job: fed samples of an amount done out of a total at a moment,
// it keeps an exponentially smoothed rate and words the time left as "about 3 min left". The
// first 2 s of samples are ignored for the rate (start-up is rarely representative), and no
// phrase is given before two rate measurements. A plain value: each owner keeps its own copy.
#pragma once

#include <QString>
#include <optional>

struct RateETA {
    struct Sample {
        double done = 0;
        double at = 0;  // seconds since 1970
    };

    std::optional<double> rate;     // smoothed, in units of `done` per second
    std::optional<double> started;  // time of the first sample, seconds since 1970
    std::optional<Sample> last;     // the sample the next rate is measured from
    qint64 updates = 0;             // rate measurements made
    double total = 0;               // of the latest sample
    double done = 0;                // of the latest sample

    // One sample: `done` out of `total` (any one unit) at `now` (seconds since 1970, from the
    // caller's clock). A sample going backwards, or at the same moment as the anchor, moves
    // nothing but `done` and `total`.
    void feed(double done, double total, double now);

    // The time-left phrase, or none until two rates are measured, while the rate is 0, once
    // `done` reaches `total`, or when the estimate is too large to word.
    std::optional<QString> text() const;

    // "less than a minute left" under 60 s (and for not-a-number), else "about M min left",
    // "about H h left" or "about H h M min left" with the minutes rounded half away from zero.
    // None when the count of minutes does not fit a signed 64-bit integer.
    static std::optional<QString> phrase(double secondsLeft);
};
