// The candidate order every reader of the cached candidate list relies on: verdict position
// ("trash" 0, "review" 1, any other text 2) ascending, then size descending; equal keys keep
// the order in which decide::candidates produced them.
#pragma once

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "decide/cand.h"

namespace decide {

using CandPtr = std::shared_ptr<const Cand>;

// 0 for "trash", 1 for "review", 2 for "keep".
inline int verdict_position(Verdict verdict) {
    return static_cast<int>(verdict);
}

// True when `a` comes strictly before `b` in candidate order.
inline bool cand_before(const Cand& a, const Cand& b) {
    int pa = verdict_position(a.verdict), pb = verdict_position(b.verdict);
    if (pa != pb) return pa < pb;
    return a.size > b.size;
}

// Stable sort into candidate order.
inline void sort_candidates(std::vector<CandPtr>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const CandPtr& a, const CandPtr& b) { return cand_before(*a, *b); });
}

// Inserts `c` after every candidate whose key is equal to or ahead of its own and before the
// first whose key comes after it (the upper bound), found by bisection on a sorted list.
inline void insert_in_order(std::vector<CandPtr>& list, CandPtr c) {
    auto at = std::upper_bound(list.begin(), list.end(), c,
                               [](const CandPtr& x, const CandPtr& y) { return cand_before(*x, *y); });
    list.insert(at, std::move(c));
}

}  // namespace decide
