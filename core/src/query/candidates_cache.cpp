#include "query/candidates_cache.h"

#include <utility>

#include "decide/candidates.h"
#include "decide/order.h"
#include "rules/rules.h"
#include "scan/state.h"

namespace query {

CandCache CAND_CACHE;

util::Result<std::shared_ptr<const CandList>> cached_candidates(sqlite3* c) {
    const uint64_t word = scan::generation_word();
    {
        std::lock_guard lock(CAND_CACHE.mutex);
        if (CAND_CACHE.list && CAND_CACHE.word == word) return CAND_CACHE.list;
    }
    auto built = decide::candidates(c, rules::Rules::load(c));
    if (!built) return util::err(built.message());
    decide::sort_candidates(built.value());
    auto list = std::make_shared<const CandList>(std::move(built).value());
    std::shared_ptr<const CandList> old;  // released after the mutex, outside the lock
    {
        std::lock_guard lock(CAND_CACHE.mutex);
        CAND_CACHE.word = word;
        old = std::exchange(CAND_CACHE.list, list);
    }
    return list;
}

}  // namespace query
