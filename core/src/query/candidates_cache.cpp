/*
 * Serves one shared candidate list, rebuilding it when the generation word or the set of
 * disconnected disks differs from what it was built for. Loading the rules, building, sorting and
 * hashing all happen outside the mutex, which is held only to compare and to swap in results.
 */
#include "query/candidates_cache.h"

#include <functional>
#include <utility>

#include "db/generation.h"
#include "decide/candidates.h"
#include "decide/order.h"
#include "rules/rules.h"
#include "scan/volume.h"

namespace query {

CandCache CAND_CACHE;

// std::hash is only stable within one run of the program, so these values must not be stored.
uint64_t path_hash(std::string_view path) {
    return std::hash<std::string_view>{}(path);
}

util::Result<std::shared_ptr<const CandList>> cached_candidates(sqlite3* c) {
    // Read before the build: a write during it leaves the list under the older word, so the next
    // call rebuilds.
    const uint64_t word = db::cache_word(c).key();
    auto away = scan::away_tops(c);
    if (!away) return util::err(away.message());
    {
        std::lock_guard lock(CAND_CACHE.mutex);
        if (CAND_CACHE.list && CAND_CACHE.word == word && CAND_CACHE.away == *away) return CAND_CACHE.list;
    }
    auto rules = rules::Rules::load(c);
    if (!rules) return util::err(rules.message());
    auto built = decide::candidates(c, std::move(rules).value(), *away);
    if (!built) return util::err(built.message());
    decide::sort_candidates(built.value());
    std::shared_ptr<const CandList> list = std::make_shared<CandList>(std::move(built).value());
    std::vector<uint64_t> hashes;
    hashes.reserve(list->size());
    for (const auto& k : *list) hashes.push_back(path_hash(k->path));
    std::shared_ptr<const CandList> old;  // released after the mutex, outside the lock
    {
        std::lock_guard lock(CAND_CACHE.mutex);
        CAND_CACHE.word = word;
        CAND_CACHE.away = std::move(away).value();
        old = std::exchange(CAND_CACHE.list, list);
        CAND_CACHE.path_hashes.swap(hashes);
        CAND_CACHE.hashed = list.get();
    }
    return list;
}

}  // namespace query
