// Built with -ffp-contract=off: a fused multiply-add would round differently from the steps
// the layout is defined by.
#include "Squarify.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace Squarify {

namespace {

// The worst aspect ratio of a row with area sum s, first (largest) area f and last
// (smallest) area l, laid along a side of length `side`.
double worst(double s, double f, double l, double side) {
    if (!(s > 0) || !(l > 0)) return std::numeric_limits<double>::infinity();
    const double q = side * side;
    const double a = f * q / (s * s);
    const double b = (s * s) / (l * q);
    return a <= b ? b : a;
}

// The layout's working state: the free rectangle shrinks by one strip per placed row.
struct Walk {
    std::span<const double> values;
    double scale = 0;
    Rect free;
    std::vector<Rect>& out;

    void place(const std::vector<size_t>& row) {
        const double w = free.width;
        const double h = free.height;
        double s = 0;
        for (size_t i : row) s = s + scale * values[i];
        if (h <= w) {
            // A column along the left edge.
            const double t = s / h;
            double y = free.y;
            for (size_t i : row) {
                const double area = scale * values[i];
                out[i] = Rect{free.x, y, t, area / t};
                y = y + area / t;
            }
            free = Rect{free.x + t, free.y, w - t >= 0 ? w - t : 0, h};
        } else {
            // A strip along the top edge.
            const double t = s / w;
            double x = free.x;
            for (size_t i : row) {
                const double area = scale * values[i];
                out[i] = Rect{x, free.y, area / t, t};
                x = x + area / t;
            }
            free = Rect{free.x, free.y + t, w, h - t >= 0 ? h - t : 0};
        }
    }
};

}  // namespace

std::vector<Rect> layout(std::span<const double> values, Rect rect) {
    std::vector<Rect> out(values.size());
    if (values.empty()) return out;
    double total = 0;
    for (double v : values) total = total + v;
    // Standardised: the minimum corner and non-negative sides.
    if (rect.width < 0) rect = Rect{rect.x + rect.width, rect.y, -rect.width, rect.height};
    if (rect.height < 0) rect = Rect{rect.x, rect.y + rect.height, rect.width, -rect.height};
    if (!(total > 0) || !(rect.width > 0) || !(rect.height > 0)) return out;

    std::vector<size_t> order(values.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] > values[b]; });
    std::erase_if(order, [&](size_t i) { return !(values[i] > 0); });

    Walk walk{values, (rect.width * rect.height) / total, rect, out};
    std::vector<size_t> row;
    double rowSum = 0;
    double first = 0;
    double last = 0;
    for (size_t i : order) {
        const double a = walk.scale * values[i];
        const double side = walk.free.height < walk.free.width ? walk.free.height : walk.free.width;
        if (row.empty()) {
            row.assign(1, i);
            rowSum = first = last = a;
            continue;
        }
        const double with = worst(rowSum + a, first, a, side);
        const double without = worst(rowSum, first, last, side);
        if (with <= without) {
            row.push_back(i);
            rowSum = rowSum + a;
            last = a;
        } else {
            walk.place(row);
            row.assign(1, i);
            rowSum = first = last = a;
        }
    }
    if (!row.empty()) walk.place(row);
    return out;
}

}  // namespace Squarify
