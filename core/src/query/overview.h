// "overview": the home page's totals, biggest files and folders, duplicate waste, clean-up
// proposal counts, last scan, growth, disk space and bytes by category.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "db/generation.h"
#include "query/query.h"

namespace query {

// The expensive part of the overview (everything but the proposal counts and "disk"), kept
// while the index word it was computed under (db::index_word) holds.
struct OverviewCache {
    std::mutex mutex;
    uint64_t generation = 0;            // guarded by mutex; 0 never matches (no key is 0)
    std::shared_ptr<const json> value;  // guarded by mutex; null until the first computation
};
extern OverviewCache OVERVIEW_CACHE;

// Bytes per category computed from kind and path, giving what kind::category gives for each
// file; used while some rows have no stored category yet. [{"bytes", "id"}].
Outcome categories_on_the_fly(sqlite3* c);

// The 15-member overview object.
Outcome op_overview(sqlite3* c, const json& request);

}  // namespace query
