// Built with -ffp-contract=off: a fused multiply-add would round differently from the steps
// the layout is defined by.
#include "Squarify.h"

#include <algorithm>
#include <cassert>
#include <limits>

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

// A value to lay out: sorted by its weight, then given its area.
struct Entry {
    double weight;  // the value, then its area (the scale × the value)
    size_t index;
};

// Lists up to this long are sorted in a buffer each thread keeps; longer ones in their own.
constexpr size_t kKeptEntries = 4096;

double shorterSide(const Rect& r) {
    return r.height < r.width ? r.height : r.width;
}

// Lays the row of entries [first, last) into the free rectangle and cuts its strip off.
void place(const Entry* first, const Entry* last, Rect& free, std::span<Rect> out) {
    const double w = free.width;
    const double h = free.height;
    double s = 0;
    for (const Entry* e = first; e != last; ++e) s = s + e->weight;
    if (h <= w) {
        // A column along the left edge.
        const double t = s / h;
        double y = free.y;
        for (const Entry* e = first; e != last; ++e) {
            out[e->index] = Rect{free.x, y, t, e->weight / t};
            y = y + e->weight / t;
        }
        free = Rect{free.x + t, free.y, w - t >= 0 ? w - t : 0, h};
    } else {
        // A strip along the top edge.
        const double t = s / w;
        double x = free.x;
        for (const Entry* e = first; e != last; ++e) {
            out[e->index] = Rect{x, free.y, e->weight / t, t};
            x = x + e->weight / t;
        }
        free = Rect{free.x, free.y + t, w, h - t >= 0 ? h - t : 0};
    }
}

// The walk over the entries, largest first: each entry joins the current row while that
// does not make the row's worst aspect ratio worse, else the row is placed and a new one
// starts with it. Rows are runs of the sorted entries.
void walk(Entry* entries, size_t count, double scale, Rect free, std::span<Rect> out) {
    for (size_t k = 0; k < count; ++k) entries[k].weight = scale * entries[k].weight;
    size_t begin = 0;
    double rowSum = entries[0].weight;
    double first = rowSum;
    double last = rowSum;
    double side = shorterSide(free);
    // The row's worst ratio as it stands: the ratio "with" the entry that last joined it.
    double without = worst(rowSum, first, last, side);
    for (size_t k = 1; k < count; ++k) {
        const double a = entries[k].weight;
        const double with = worst(rowSum + a, first, a, side);
        if (with <= without) {
            rowSum = rowSum + a;
            last = a;
            without = with;
            continue;
        }
        place(entries + begin, entries + k, free, out);
        begin = k;
        rowSum = first = last = a;
        side = shorterSide(free);
        without = worst(rowSum, first, last, side);
    }
    place(entries + begin, entries + count, free, out);
}

}  // namespace

void layout(std::span<const double> values, Rect rect, std::span<Rect> out) {
    assert(out.size() == values.size());
    std::fill(out.begin(), out.end(), Rect{});
    if (values.empty()) return;
    double total = 0;
    for (double v : values) total = total + v;
    // Standardised: the minimum corner and non-negative sides.
    if (rect.width < 0) rect = Rect{rect.x + rect.width, rect.y, -rect.width, rect.height};
    if (rect.height < 0) rect = Rect{rect.x, rect.y + rect.height, rect.width, -rect.height};
    // A value that is not a number makes the total one, so the sort below sees numbers only.
    if (!(total > 0) || !(rect.width > 0) || !(rect.height > 0)) return;

    // Descending by value, equal values in input order (as a stable sort keeps them); values
    // not above 0 keep their zero cell.
    thread_local std::vector<Entry> kept;
    std::vector<Entry> own;
    std::vector<Entry>& entries = values.size() <= kKeptEntries ? kept : own;
    entries.clear();
    entries.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] > 0) entries.push_back({values[i], i});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.weight > b.weight || (a.weight == b.weight && a.index < b.index);
    });
    if (entries.empty()) return;
    walk(entries.data(), entries.size(), (rect.width * rect.height) / total, rect, out);
}

std::vector<Rect> layout(std::span<const double> values, Rect rect) {
    std::vector<Rect> out(values.size());
    layout(values, rect, out);
    return out;
}

}  // namespace Squarify
