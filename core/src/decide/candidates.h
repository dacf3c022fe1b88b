// Which indexed files become clean-up candidates: every file that is big enough, old enough,
// flagged by a rule or one of a set of identical files, with the facts its decision needs,
// scored by decide::score.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "decide/cand.h"
#include "util/result.h"

namespace rules {
struct Rules;
}

namespace decide {

// One pass over the files of at least 102,400 bytes on disk, in the table's row order (the
// cache sorts afterwards). Meaning rules take part when `rules` has any and the embedding
// index loads; a stored answer that is not JSON counts as none. Fails with the database error
// that stopped the pass (a column of an unexpected type included).
// Files below the folders `away` (the tops of disks that are not connected) are left out, and
// so is the group of a copy that has another copy there.
util::Result<std::vector<std::shared_ptr<const Cand>>> candidates(sqlite3* c, const rules::Rules& rules,
                                                                  const std::vector<std::string>& away = {});

// The duplicate groups with a copy at or below one of `folders`.
util::Result<std::unordered_set<int64_t>> groups_reaching(sqlite3* c,
                                                          const std::vector<std::string>& folders);

// Days from the reference time to `now` (seconds since 1970), never below 0. The reference is
// the last use when known, else the later of the modification and creation times.
double idle_days_since(double now, const std::optional<double>& last_used, double modified, double created);

}  // namespace decide
