// The cached clean-up candidate list that the meaning index, the rule preview and the
// clean-up views share.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "decide/cand.h"
#include "util/result.h"

namespace query {

using CandList = std::vector<std::shared_ptr<const decide::Cand>>;

// The candidates in candidate order (verdict group, then size descending), shared read-only:
// a holder never sees the list change. Fails with the database error that stopped the build.
util::Result<std::shared_ptr<const CandList>> cached_candidates(sqlite3* c);

}  // namespace query
