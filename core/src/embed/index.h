// The embedding store: table `embed` (one half-precision unit vector per file path) and its
// process-wide in-memory mirror, shared by the write and the read connection.
//
// `index()` hands out an immutable snapshot; `store()` writes a batch and patches the cached
// snapshot copy-on-write; `index_reset()` drops it so the next `index()` reloads the table.
// EPOCH moves on every store and reset of this process. The cached snapshot is keyed on EPOCH
// and on the commits of other connections (db::outside_word), as other processes store and
// remove vectors in the same table.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace embed {

// Moves forward on every store and every reset of the in-memory index (sequentially
// consistent atomics).
extern std::atomic<uint64_t> EPOCH;
// Moves on every index_reset() only: lists built beside the index (the embedding work list)
// start over when it moved.
extern std::atomic<uint64_t> RESETS;

// One row of table `embed`. In an index, `vec` views the index's own vector storage and
// stays valid as long as the index (or a copy of it) lives.
struct Entry {
    std::string path;
    std::string key;                // cache_key, "" when NULL
    std::span<const uint16_t> vec;  // half bit patterns; empty when vec is NULL
    uint8_t modality = 0;           // 0 text, 1 image, 2 audio (NULL read as 0)
};

// Lets by_path be searched with a string_view, without building a string per lookup.
struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A search hit: the score and the entry in the index it came from (borrowed: valid while
// the caller holds the index).
struct Scored {
    float score;
    const Entry* entry;
};

// The in-memory mirror of table `embed`. Each path occurs once; `dims` tallies the entries
// with a non-empty vector by (modality, length).
//
// The vectors sit back to back in large append-only blocks, so that a search streams through
// memory the way the entries are ordered. A copy shares the blocks it was made from (they
// never change once written) and puts new vectors into blocks of its own; a replaced
// vector's old space is only given back when the index is rebuilt.
struct Index {
    std::vector<Entry> entries;  // in the order they were put
    std::unordered_map<std::string, size_t, PathHash, std::equal_to<>> by_path;
    std::map<std::pair<uint8_t, size_t>, int64_t> dims;
    // The load from the table this index comes from (0 for one built otherwise); copies and
    // patches keep it.
    uint64_t origin = 0;

    Index() = default;
    Index(const Index& other);
    Index& operator=(const Index&) = delete;

    // The entry of exactly this path, or nullptr.
    const Entry* get(std::string_view path) const;
    // Inserts, or replaces in place the entry of the same path, keeping by_path and dims right.
    // The vector is copied into the index's storage.
    void put(const Entry& entry);
    // Entries of this modality with a vector of this length.
    int64_t count(uint8_t modality, size_t length) const;

    // At most k entries nearest to `query`, best first: entries whose vector length equals the
    // query's, of `modality` when given, whose path begins with `prefix` when given. Unless
    // `no_offsets`, image scores get +0.05 and audio scores +0.03. Scores compare in the IEEE
    // total order; equal scores come in index order.
    std::vector<Scored> top_k(std::span<const float> query, std::optional<uint8_t> modality,
                              std::optional<std::string_view> prefix, bool no_offsets, size_t k) const;

  private:
    std::span<const uint16_t> keep(std::span<const uint16_t> v);
    std::vector<std::shared_ptr<uint16_t[]>> m_blocks;
    uint16_t* m_next = nullptr;  // free space at the end of the last block that is this index's own
    size_t m_free = 0;
};

// The current index, loaded from `c` when the cached one is missing or out of date: when this
// process stored or reset since, or another connection committed since (a load that finds the
// same entries keeps the cached index).
util::Result<std::shared_ptr<const Index>> index(sqlite3* c);

// Stores the "items" of an "embed_set" request ({"path", "key", "modality", "vec"}) in one
// transaction, normalising each vector to unit length and converting it to half precision.
// Items without a non-empty text path are skipped; a bad key stores "", a bad modality 0, a
// vector that is not an array NULL. Returns the number stored. On a database error nothing
// of the batch stays and neither the epoch nor the cached index changes. The cached index is
// patched when it was current before the batch and no other connection committed meanwhile;
// otherwise the next `index()` loads the table.
util::Result<int64_t> store(sqlite3* c, const nlohmann::json& items);

// Drops the cached index and the score-distribution cache, and moves RESETS so that the
// work list's re-check set and second-tier cursors start over.
void index_reset();

}  // namespace embed
