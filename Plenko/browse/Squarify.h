// Squarified treemap layout: one rectangle per weight, areas in proportion to the weights,
// tiling the target rectangle without gaps or overlaps, with rows of cells laid along the
// shorter side of the space still free so that cells stay close to square. Plain C++ without
// Qt; the result is reproducible to the last bit (the order of every sum is fixed and the
// file is built without fused multiply-adds), so the same weights always give the same map.
#pragma once

#include <span>
#include <vector>

namespace Squarify {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// The cell of each value, by index: cell i belongs to values[i]. Values that are not above 0
// get the zero rectangle, as do all values when their total is not above 0 or the rectangle
// (standardised: a negative width or height is flipped) is empty. Pure; any thread.
std::vector<Rect> layout(std::span<const double> values, Rect rect);

// The same cells written into `out`, which holds one cell per value: for callers that lay out
// many lists into one buffer. Below a few thousand values nothing is allocated.
void layout(std::span<const double> values, Rect rect, std::span<Rect> out);

}  // namespace Squarify
