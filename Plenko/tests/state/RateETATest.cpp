// The time-left estimator: the phrases, the 2 s settling time, the anchor, smoothing,
// stalled and backward samples, and estimates too large to word.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RateETA.h"

namespace {

// Feeds the estimator made-up amounts and times and checks both its public fields and its wording.
// feed() takes the amount done, the total and a time in seconds. The first sample sets the start,
// one at least 2 s later becomes the anchor, and each usable sample after that measures a rate
// from the anchor and replaces it. text() divides what is left by the smoothed rate once two
// measurements exist.
constexpr double kT0 = 1.7e9;  // any moment; samples are given relative to it

// Anything under 60 s is caught before rounding; above that, minutes round to the nearest, halves
// up. 89 s is 1.48 minutes and gives 1, 90 s is 1.5 and gives 2. 3570 s is 59.5, which becomes 60
// and so 1 h with no minutes. Hours do not turn into days.
TEST(RateETA, Phrases) {
    const std::pair<double, const char*> cases[] = {
        {0, "less than a minute left"},
        {59.9, "less than a minute left"},
        {59.99, "less than a minute left"},
        {60, "about 1 min left"},
        {89, "about 1 min left"},
        {90, "about 2 min left"},
        {978, "about 16 min left"},
        {3569, "about 59 min left"},
        {3570, "about 1 h left"},
        {3630, "about 1 h 1 min left"},
        {7200, "about 2 h left"},
        {86400, "about 24 h left"},
        {600000, "about 166 h 40 min left"},
    };
    for (const auto& [seconds, phrase] : cases)
        EXPECT_EQ(RateETA::phrase(seconds), QString::fromUtf8(phrase)) << seconds << " s";
    EXPECT_EQ(RateETA::phrase(std::nan("")), QStringLiteral("less than a minute left"));
}

TEST(RateETA, OverflowingMinutesGiveNoPhrase) {
    EXPECT_EQ(RateETA::phrase(std::numeric_limits<double>::infinity()), std::nullopt);
    // A signed 64-bit integer ends near 9.2e18, between this case and the next.
    EXPECT_EQ(RateETA::phrase(6.0e20), std::nullopt);  // 1e19 minutes
    EXPECT_TRUE(RateETA::phrase(5.0e20).has_value());  // 8.3e18 minutes still fit
    // A rate shrunk to almost nothing after a long stall.
    RateETA eta;
    eta.feed(0, 1, kT0);
    eta.feed(0.1, 1, kT0 + 2);
    eta.feed(0.2, 1, kT0 + 3);
    // Each stalled sample multiplies the rate by 0.8. After 4000 of them the exact value would be
    // about 1e-388, below the smallest double, but rounding at the bottom of the range keeps it
    // above zero. The remaining 0.8 divided by it overflows to infinity, which has no phrase.
    for (int i = 0; i < 4000; ++i) eta.feed(0.2, 1, kT0 + 4 + i);
    ASSERT_TRUE(eta.rate.has_value());
    EXPECT_GT(*eta.rate, 0);
    EXPECT_EQ(eta.text(), std::nullopt);
}

TEST(RateETA, SamplesInTheFirstTwoSecondsOnlyRecordTheAmount) {
    RateETA eta;
    EXPECT_EQ(eta.text(), std::nullopt);
    eta.feed(10, 1000, kT0);
    eta.feed(20, 1000, kT0 + 1);
    eta.feed(30, 1000, kT0 + 1.9);
    EXPECT_EQ(eta.rate, std::nullopt);
    EXPECT_FALSE(eta.last.has_value());
    EXPECT_EQ(eta.updates, 0);
    EXPECT_EQ(eta.done, 30);
    EXPECT_EQ(eta.started, kT0);
    EXPECT_EQ(eta.text(), std::nullopt);
}

TEST(RateETA, TotalOfAThousand) {
    RateETA eta;
    eta.feed(10, 1000, kT0);
    eta.feed(20, 1000, kT0 + 2);  // anchors
    ASSERT_TRUE(eta.last.has_value());
    EXPECT_EQ(eta.last->done, 20);
    EXPECT_EQ(eta.updates, 0);
    eta.feed(21, 1000, kT0 + 3);
    EXPECT_DOUBLE_EQ(*eta.rate, 1.0);
    EXPECT_EQ(eta.updates, 1);
    EXPECT_EQ(eta.text(), std::nullopt);  // one measurement is not enough
    eta.feed(22, 1000, kT0 + 4);
    EXPECT_DOUBLE_EQ(*eta.rate, 1.0);
    EXPECT_EQ(eta.updates, 2);
    EXPECT_EQ(eta.text(), QStringLiteral("about 16 min left"));  // 978 s
}

TEST(RateETA, StalledSourceShrinksTheRate) {
    RateETA eta;
    eta.feed(0, 1000, kT0);
    eta.feed(10, 1000, kT0 + 2);
    eta.feed(11, 1000, kT0 + 3);  // rate 1
    eta.feed(11, 1000, kT0 + 4);
    // Smoothing moves the rate a fifth of the way to the new measurement: 1 + (0 - 1) × 0.2 = 0.8,
    // then 0.64 after the next stall.
    EXPECT_DOUBLE_EQ(*eta.rate, 0.8);
    eta.feed(11, 1000, kT0 + 5);
    EXPECT_DOUBLE_EQ(*eta.rate, 0.64);
    EXPECT_EQ(eta.text(), RateETA::phrase(989 / 0.64));
}

TEST(RateETA, SameMomentOrBackwardSampleMovesOnlyTheAmount) {
    RateETA eta;
    eta.feed(0, 100, kT0);
    eta.feed(10, 100, kT0 + 2);
    eta.feed(12, 100, kT0 + 3);
    const RateETA before = eta;
    // No time has passed since the anchor, so a rate would mean dividing by zero.
    eta.feed(15, 100, kT0 + 3);  // same moment as the anchor
    EXPECT_EQ(eta.done, 15);
    EXPECT_EQ(eta.updates, before.updates);
    EXPECT_EQ(eta.last->done, 12);
    eta.feed(5, 120, kT0 + 4);  // less done than the anchor
    EXPECT_EQ(eta.done, 5);
    EXPECT_EQ(eta.total, 120);
    EXPECT_EQ(eta.rate, before.rate);
    EXPECT_EQ(eta.last->at, kT0 + 3);
    // The next rate is measured from the anchor across both skipped samples: (21 - 12) / 3 s.
    eta.feed(21, 120, kT0 + 6);
    EXPECT_DOUBLE_EQ(*eta.rate, 2.0 + (3.0 - 2.0) * 0.2);
    EXPECT_EQ(eta.updates, 2);
}

TEST(RateETA, NoPhraseOnceDone) {
    RateETA eta;
    eta.feed(0, 10, kT0);
    eta.feed(2, 10, kT0 + 2);
    eta.feed(4, 10, kT0 + 3);
    // Four left at a rate of 2 per second is 2 s.
    eta.feed(6, 10, kT0 + 4);
    EXPECT_EQ(eta.text(), QStringLiteral("less than a minute left"));
    eta.feed(10, 10, kT0 + 5);
    EXPECT_EQ(eta.text(), std::nullopt);
}

// A sample with an unusable time does not become the anchor, and one with an unusable amount adds
// no measurement, so the rate stays unset.
TEST(RateETA, NotANumberSamplesAreSkipped) {
    RateETA eta;
    eta.feed(0, 1, kT0);
    eta.feed(0.1, 1, std::nan(""));
    EXPECT_FALSE(eta.last.has_value());
    eta.feed(0.2, 1, kT0 + 2);
    eta.feed(std::nan(""), 1, kT0 + 3);
    EXPECT_EQ(eta.updates, 0);
    EXPECT_EQ(eta.rate, std::nullopt);
}

}  // namespace
