// The squarified layout: the defined cases to four decimals, the degenerate inputs, and
// random inputs that must tile the rectangle exactly once.
#include <gtest/gtest.h>

#include <random>

#include "Squarify.h"

using Squarify::Rect;

namespace {

// Checks Squarify::layout in three ways: against cells worked out by hand, against properties that
// a tiling of random input must have, and against its own overload that fills a buffer.
// Throughout, cell i belongs to value i, whatever order the cells were placed in. The helper below
// compares sizes first because a fatal assertion leaves it before the loop could index past the
// shorter list.
void expectNear(const std::vector<Rect>& got, const std::vector<Rect>& want, double tolerance) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].x, want[i].x, tolerance);
        EXPECT_NEAR(got[i].y, want[i].y, tolerance);
        EXPECT_NEAR(got[i].width, want[i].width, tolerance);
        EXPECT_NEAR(got[i].height, want[i].height, tolerance);
    }
}

}  // namespace

TEST(Squarify, DefinedCases) {
    struct Case {
        const char* what;
        std::vector<double> values;
        Rect rect;
        std::vector<Rect> want;
    };
    // A cell without area is expected to equal a default Rect, not an empty one at the rectangle's
    // corner: the zero height case starts at (3, 3) and still wants this.
    const Rect zero;
    // In the 6x4 case the values add up to the area, 24, so each value is its cell's area. The two
    // sixes fill a column 12 / 4 = 3 wide. In the 3x4 left over, 4 and 3 share a row 7 / 3 =
    // 2.3333 high, and the last three stand side by side in the remaining 1.6667. In the last case
    // the 3 is placed first, at x 0, yet stays second in the result.
    const std::vector<Case> cases = {
        {"no values", {}, {0, 0, 10, 10}, {}},
        {"all zero", {0, 0}, {0, 0, 10, 10}, {zero, zero}},
        {"zero width", {1, 2}, {0, 0, 0, 10}, {zero, zero}},
        {"zero height", {1}, {3, 3, 10, 0}, {zero}},
        {"negative total", {-5, 2}, {0, 0, 10, 10}, {zero, zero}},
        {"one value", {7}, {2, 3, 10, 5}, {{2, 3, 10, 5}}},
        {"zeros around one", {0, 5, 0}, {0, 0, 10, 10}, {zero, {0, 0, 10, 10}, zero}},
        {"a square counts as wide", {3, 1}, {0, 0, 4, 4}, {{0, 0, 3, 4}, {3, 0, 1, 4}}},
        {"equal ratio joins the row",
         {2, 2, 2, 2},
         {0, 0, 4, 1},
         {{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1}}},
        {"the classic 6x4",
         {6, 6, 4, 3, 2, 2, 1},
         {0, 0, 6, 4},
         {{0, 0, 3, 2},
          {0, 2, 3, 2},
          {3, 0, 1.7143, 2.3333},
          {4.7143, 0, 1.2857, 2.3333},
          {3, 2.3333, 1.2, 1.6667},
          {4.2, 2.3333, 1.2, 1.6667},
          {5.4, 2.3333, 0.6, 1.6667}}},
        {"negative sides are standardised", {1, 1}, {4, 2, -4, -2}, {{0, 0, 2, 2}, {2, 0, 2, 2}}},
        {"equal values keep input order",
         {1, 3, 1},
         {0, 0, 5, 1},
         {{3, 0, 1, 1}, {0, 0, 3, 1}, {4, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance matches expected numbers written to four decimals, such as 1.7143 for 12 /
        // 7.
        expectNear(Squarify::layout(c.values, c.rect), c.want, 1e-4);
    }
}

TEST(Squarify, RandomInputsTileTheRectangle) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937_64 random(20);
    // A long-tailed spread mixes tiny and huge values in one list, which puts more strain on the
    // row building than even sizes would.
    std::lognormal_distribution<double> heavy(8.0, 3.0);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const size_t n = 1 + random() % 300;
        std::vector<double> values(n);
        // About one value in seven is zero, so empty cells turn up among the filled ones.
        for (double& v : values) v = random() % 7 == 0 ? 0 : heavy(random);
        const Rect rect{double(random() % 50), double(random() % 50), 10.0 + random() % 1900,
                        10.0 + random() % 1000};
        const std::vector<Rect> cells = Squarify::layout(values, rect);
        ASSERT_EQ(cells.size(), n);
        double total = 0;
        for (double v : values) total += v;
        double area = 0;
        for (size_t i = 0; i < n; ++i) {
            const Rect& c = cells[i];
            area += c.width * c.height;
            // Each cell gets the share of the area that its value has of the total: in a 100x50
            // rectangle, values 3 and 1 want 3750 and 1250.
            const double want = rect.width * rect.height * values[i] / total;
            EXPECT_NEAR(c.width * c.height, want, 1e-6 * rect.width * rect.height);
            // Cells of zero values are left out, as a default Rect lies at the origin and the
            // rectangle may start further in.
            if (values[i] > 0) {
                EXPECT_GE(c.x, rect.x - 1e-7);
                EXPECT_GE(c.y, rect.y - 1e-7);
                EXPECT_LE(c.x + c.width, rect.x + rect.width + 1e-7);
                EXPECT_LE(c.y + c.height, rect.y + rect.height + 1e-7);
            }
        }
        // Together with the bounds above and the overlap check below, a full sum means that no gap
        // is left.
        EXPECT_NEAR(area, rect.width * rect.height, 1e-6 * rect.width * rect.height);
        // No two cells overlap by more than rounding (checked on a sample to stay quick).
        for (size_t i = 0; i < std::min<size_t>(n, 60); ++i)
            for (size_t j = i + 1; j < std::min<size_t>(n, 60); ++j) {
                const Rect& a = cells[i];
                const Rect& b = cells[j];
                // The overlap is the nearer right edge less the further left edge: spans 0 to 3
                // and 2 to 5 give 3 - 2 = 1. It is zero or negative when the cells only touch or
                // lie apart.
                const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
                const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
                // Both must be positive, since two negative lengths would multiply to a positive
                // area.
                if (w > 0 && h > 0) {
                    EXPECT_LT(w * h, 1e-6) << i << " " << j;
                }
            }
    }
}

// The overload that writes into a caller's buffer gives the same cells to the bit, clears
// what the buffer held before, and keeps giving them when the buffer is reused for lists of
// other lengths (the short ones share a buffer each thread keeps).
TEST(Squarify, BufferOverloadMatchesTheList) {
    std::mt19937_64 random(21);
    std::lognormal_distribution<double> heavy(6.0, 2.5);
    std::vector<Rect> buffer;
    for (size_t n : {size_t(1), size_t(7), size_t(300), size_t(5000), size_t(12), size_t(0)}) {
        SCOPED_TRACE(n);
        std::vector<double> values(n);
        // One value in five is 0, 1 or 2, which brings in zeros and ties beside the spread ones.
        for (double& v : values) v = random() % 5 == 0 ? double(random() % 3) : heavy(random);
        const Rect rect{1.5, 2.5, 640, 480};
        // The buffer must have one place for each value before the call. Filling it with nines
        // makes a cell that the layout failed to write stand out.
        buffer.assign(n, Rect{9, 9, 9, 9});
        Squarify::layout(values, rect, buffer);
        const std::vector<Rect> want = Squarify::layout(values, rect);
        ASSERT_EQ(want.size(), n);
        for (size_t i = 0; i < n; ++i) {
            // Compared exactly, not within a tolerance: both overloads have to do the same
            // arithmetic in the same order.
            EXPECT_EQ(buffer[i], want[i]) << i;
            if (!(values[i] > 0)) {
                // Equality with the list would not notice if both overloads gave a zero value the
                // same wrong cell.
                EXPECT_EQ(buffer[i], Rect{}) << i;
            }
        }
    }
}
