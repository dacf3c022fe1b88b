// The cached clean-up candidate list that the clean-up views, the decision-model and
// embedding work lists, the rule preview and the clusters share. It is built once per change
// of the generation word and patched in place after a few writes (query/patch.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "decide/cand.h"
#include "util/result.h"

namespace query {

// Shared pointers to immutable records, so that a patch copies pointers, not records.
using CandList = std::vector<std::shared_ptr<const decide::Cand>>;

// The list and the generation word it was built for. Readers take a reference to the list
// under the mutex and never see it change: a patch changes the list in place only while the
// cache holds the only reference (the list object itself is never created const), and builds
// a new one otherwise.
struct CandCache {
    std::mutex mutex;
    uint64_t word = 0;  // guarded by mutex; 0 never matches a real word
    // guarded by mutex: the tops of the disks that were not connected when `list` was built;
    // the list serves only while the same are away (a disk comes and goes without a write).
    std::vector<std::string> away;
    std::shared_ptr<const CandList> list;  // guarded by mutex; null until the first build
    // guarded by mutex: path_hash of each element of `list`, in list order, so that a patch
    // finds its few candidates without touching every record.
    std::vector<uint64_t> path_hashes;
    const CandList* hashed = nullptr;  // guarded by mutex: the list path_hashes belong to
};
extern CandCache CAND_CACHE;

// The hash kept in CandCache::path_hashes.
uint64_t path_hash(std::string_view path);

// The candidates in candidate order (decide/order.h), shared read-only, none of them on a disk
// that is not connected. Serves the cached list while it was built for the current generation
// word and the same disks away; otherwise builds one without
// holding the cache's mutex and stores it under the word read before the build (when two
// builds race, the one stored last wins). Fails with the database error that stopped the
// build, leaving the cache as it was.
util::Result<std::shared_ptr<const CandList>> cached_candidates(sqlite3* c);

}  // namespace query
