// Which copy of a duplicate group is kept: the user's copy in the most deliberate place,
// the oldest, with the shortest path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "dupes/dupes.h"

namespace dupes {

// (penalty, created seconds, path length); smaller ranks keep. The penalty is true for
// paths in download, desktop, temporary, cache or rebuildable folders and for names that
// look like made copies (" copy", "(1)", "(2)"). `created` is truncated toward zero; NaN
// gives 0 and values out of range saturate.
std::tuple<bool, int64_t, size_t> keeper_rank(std::string_view path, double created);

// The position within `members` (indexes into `cands`, in candidate order) of the copy to
// keep: app-owned copies only when all are, then the smallest keeper rank, then the
// earliest member. `members` must not be empty; each member's app_owned must be set.
size_t keeper_of(const std::vector<Cand>& cands, const std::vector<size_t>& members);

}  // namespace dupes
