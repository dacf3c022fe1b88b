#include "query/candidates_cache.h"

namespace query {

// The candidate builder and its cache keyed by the generation word plug in here (issue 6).
// Until then there are no candidates: every caller sees an empty list, so the work list
// offers second-tier files only and the cluster list and rule preview are empty.
util::Result<std::shared_ptr<const CandList>> cached_candidates(sqlite3*) {
    static const auto EMPTY = std::make_shared<const CandList>();
    return EMPTY;
}

}  // namespace query
