// "memories": the pictures and videos worth looking back at. Taken on this day in earlier
// years, totals per year, files the decision model or photo analysis rated as memorable,
// and on request every picture and video of one year.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "query/query.h"

namespace query {

// The three lists that do not depend on the request, kept per generation word and UTC day.
struct MemoriesCache {
    std::mutex mutex;
    uint64_t word = 0;                  // guarded by mutex; 0 never matches a real word
    int64_t day = 0;                    // guarded by mutex; days since 1970 (UTC)
    std::shared_ptr<const json> value;  // guarded by mutex; null until the first computation
};
extern MemoriesCache MEMORIES_CACHE;

// {"ilvo", "onThisDay", "years"} as of `now` (seconds since 1970); calendar dates are local
// time. Fails with the database's text.
Outcome memories_lists(sqlite3* c, double now);

// MemoriesPage: the cached lists (computed when the word or the day moved) with "yearFiles",
// the oldest "limit" (500) pictures and videos of the numeric "year" ([] without one).
Outcome op_memories(sqlite3* c, const json& request);

}  // namespace query
