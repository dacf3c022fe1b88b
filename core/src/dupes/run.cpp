#include "dupes/dupes.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "db/paths.h"
#include "db/sqlite.h"
#include "dupes/keeper.h"
#include "kind/kind.h"
#include "scan/state.h"

namespace dupes {
namespace {

using Clock = std::chrono::steady_clock;

// Reading files waits on the disk more than on the processor: on a cold cache more
// threads than cores keep more reads in flight; on a warm one the extra threads cost little.
constexpr unsigned MIN_HASH_THREADS = 48;

constexpr const char* SIZES_SQL =
    "SELECT logical FROM files WHERE is_package = 0 AND dataless = 0 AND logical >= ?1";
constexpr const char* CANDIDATES_SQL =
    "SELECT id, path, logical, modified, created, dev, ino, ext, exec\n"
    "FROM files WHERE is_package = 0 AND dataless = 0 AND logical >= ?1";
constexpr const char* CACHE_UPSERT_SQL =
    "INSERT INTO hash_cache(path, logical, modified, hash, head) VALUES(?1,?2,?3,?4,?5)\n"
    "ON CONFLICT(path) DO UPDATE SET logical = ?2, modified = ?3, hash = ?4, head = ?5";

bool cancelled() { return scan::CANCEL.load(std::memory_order_relaxed); }

// Runs f(order[k]) for every k on the task pool, handing out items in the given order
// from one shared counter, so the first items start first (large files first balances
// the full hashes; candidate order keeps heads close to the disk order of the walk).
template <class F>
void for_each_parallel(const std::vector<size_t>& order, F&& f) {
    if (order.empty()) return;
    const unsigned threads = std::max(MIN_HASH_THREADS, std::thread::hardware_concurrency());
    tbb::global_control allow(tbb::global_control::max_allowed_parallelism,
                              std::max<size_t>(threads, tbb::global_control::active_value(
                                                            tbb::global_control::max_allowed_parallelism)));
    tbb::task_arena arena(static_cast<int>(threads));
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(threads, order.size());
    arena.execute([&] {
        tbb::parallel_for(
            size_t{0}, workers,
            [&](size_t) {
                for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) f(order[k]);
            },
            tbb::simple_partitioner());
    });
}

// The lengths that occur at least twice, sorted, and the number of rows that have them.
struct Sizes {
    std::vector<int64_t> lengths;
    size_t rows = 0;
};

util::Result<Sizes> repeated_sizes(sqlite3* c, int64_t min) {
    std::vector<int64_t> all;
    db::Stmt st(c, SIZES_SQL);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, min); !s) return s;
    for (;;) {
        auto r = st.step();
        if (!r) return r.status();
        if (!*r) break;
        auto v = st.i64(0);
        if (!v) return v.status();
        all.push_back(*v);
    }
    std::sort(all.begin(), all.end());
    Sizes out;
    for (size_t b = 0; b < all.size();) {
        size_t e = b + 1;
        while (e < all.size() && all[e] == all[b]) ++e;
        if (e - b >= 2) {
            out.lengths.push_back(all[b]);
            out.rows += e - b;
        }
        b = e;
    }
    return out;
}

util::Result<std::vector<Cand>> load_candidates(sqlite3* c, int64_t min, const Sizes& sizes) {
    std::vector<Cand> out;
    out.reserve(sizes.rows);
    db::Stmt st(c, CANDIDATES_SQL);
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, min); !s) return s;
    for (;;) {
        auto r = st.step();
        if (!r) return r.status();
        if (!*r) break;
        // Strict types: a required column must hold an integer (a text for the path), the
        // others may also be NULL. A mismatch is reported by the typed reader's error.
        static constexpr struct {
            int type;
            bool nullable;
        } WANT[] = {{SQLITE_INTEGER, false}, {SQLITE_TEXT, false},    {SQLITE_INTEGER, false},
                    {SQLITE_FLOAT, true},    {SQLITE_FLOAT, true},    {SQLITE_INTEGER, false},
                    {SQLITE_INTEGER, false}, {SQLITE_TEXT, true},     {SQLITE_INTEGER, true}};
        for (int col = 0; col < 9; ++col) {
            const int t = st.type(col);
            if (t == WANT[col].type || (WANT[col].nullable && t == SQLITE_NULL) ||
                (WANT[col].type == SQLITE_FLOAT && t == SQLITE_INTEGER))
                continue;
            if (WANT[col].type == SQLITE_TEXT) return st.text(col).status();
            if (WANT[col].type == SQLITE_FLOAT) return st.f64(col).status();
            return st.i64(col).status();
        }
        sqlite3_stmt* raw = st.raw();
        const int64_t logical = sqlite3_column_int64(raw, 2);
        if (!std::binary_search(sizes.lengths.begin(), sizes.lengths.end(), logical)) continue;
        Cand cand;
        cand.path.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 1)),
                         static_cast<size_t>(sqlite3_column_bytes(raw, 1)));
        cand.id = sqlite3_column_int64(raw, 0);
        cand.logical = logical;
        cand.modified = sqlite3_column_double(raw, 3);  // 0.0 for NULL
        cand.created = sqlite3_column_double(raw, 4);
        if (st.type(7) == SQLITE_TEXT)
            cand.ext.assign(reinterpret_cast<const char*>(sqlite3_column_text(raw, 7)),
                            static_cast<size_t>(sqlite3_column_bytes(raw, 7)));
        cand.exec = sqlite3_column_int64(raw, 8) != 0;  // 0 for NULL
        cand.dev = sqlite3_column_int64(raw, 5);
        cand.ino = sqlite3_column_int64(raw, 6);
        out.push_back(std::move(cand));
    }
    // Hard links of one file count once: the first row seen stays.
    std::vector<std::tuple<int64_t, int64_t, size_t>> by_file;
    by_file.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) by_file.emplace_back(out[i].dev, out[i].ino, i);
    std::sort(by_file.begin(), by_file.end());
    std::vector<bool> link(out.size(), false);
    for (size_t k = 1; k < by_file.size(); ++k)
        if (std::get<0>(by_file[k]) == std::get<0>(by_file[k - 1]) &&
            std::get<1>(by_file[k]) == std::get<1>(by_file[k - 1]))
            link[std::get<2>(by_file[k])] = true;
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (link[i]) continue;
        if (kept != i) out[kept] = std::move(out[i]);
        ++kept;
    }
    out.resize(kept);
    return out;
}

// Candidate indexes by path: an open-addressing table of path hashes, so that looking up
// each cache row costs no allocation.
class PathIndex {
public:
    // `cands` must outlive the index and keep its size.
    explicit PathIndex(std::vector<Cand>& cands)
        : m_cands(cands), m_mask(std::bit_ceil(std::max<size_t>(2 * cands.size(), 16)) - 1),
          m_slots(m_mask + 1, {0, EMPTY}) {
        for (size_t i = 0; i < cands.size(); ++i) {
            const uint64_t h = std::hash<std::string_view>()(cands[i].path);
            size_t s = h & m_mask;
            while (m_slots[s].second != EMPTY) s = (s + 1) & m_mask;
            m_slots[s] = {h, i};
        }
    }
    // The candidate with this path, or nothing.
    Cand* find(std::string_view path) const {
        const uint64_t h = std::hash<std::string_view>()(path);
        for (size_t s = h & m_mask; m_slots[s].second != EMPTY; s = (s + 1) & m_mask)
            if (m_slots[s].first == h && m_cands[m_slots[s].second].path == path)
                return &m_cands[m_slots[s].second];
        return nullptr;
    }

private:
    static constexpr size_t EMPTY = std::numeric_limits<size_t>::max();
    std::vector<Cand>& m_cands;
    size_t m_mask;
    std::vector<std::pair<uint64_t, size_t>> m_slots;  // (path hash, candidate index)
};

// Copies hash and head from every valid hash_cache row into its candidate.
util::Status attach_cache(sqlite3* c, std::vector<Cand>& cands) {
    const PathIndex index(cands);
    db::Stmt st(c, "SELECT path, logical, modified, hash, head FROM hash_cache");
    if (!st.ok()) return st.status();
    for (;;) {
        auto r = st.step();
        if (!r) return r.status();
        if (!*r) break;
        if (st.type(0) != SQLITE_TEXT) return st.text(0).status();
        Cand* cand = index.find(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), 0)),
                                                 static_cast<size_t>(sqlite3_column_bytes(st.raw(), 0))));
        if (!cand) continue;
        auto logical = st.i64_opt(1);
        auto modified = st.f64_opt(2);
        auto hash = st.text_opt(3);
        for (const util::Status& s : {logical.status(), modified.status(), hash.status()})
            if (!s) return s;
        if (*logical != cand->logical || modified->value_or(0.0) != cand->modified) continue;
        cand->hash = std::move(*hash);
        if (st.type(4) == SQLITE_BLOB && sqlite3_column_bytes(st.raw(), 4) == static_cast<int>(Head().size())) {
            Head h;
            std::memcpy(h.data(), sqlite3_column_blob(st.raw(), 4), h.size());
            cand->head = h;
        }
    }
    return {};
}

// Heads of all candidates, in candidate order; nothing for unreadable files and for
// every file not reached before a cancel. Every candidate counts towards "hashed".
std::vector<std::optional<Head>> compute_heads(const std::vector<Cand>& cands) {
    std::vector<std::optional<Head>> heads(cands.size());
    std::atomic<uint64_t> done{0};
    auto count = [&](size_t i) {
        const uint64_t before = done.fetch_add(1, std::memory_order_relaxed);
        if (before % 256 != 0) return;
        std::unique_lock lock(scan::progress_mutex(), std::try_to_lock);
        if (lock.owns_lock()) {
            scan::progress_unlocked().hashed = before;
            scan::progress_unlocked().current = cands[i].path;
        }
    };
    // Cached heads need no disk: taking them here keeps the pool for the files to read.
    std::vector<size_t> to_read;
    for (size_t i = 0; i < cands.size(); ++i) {
        if (!cands[i].head) {
            to_read.push_back(i);
        } else if (!cancelled()) {
            count(i);
            heads[i] = cands[i].head;
        }
    }
    for_each_parallel(to_read, [&](size_t i) {
        if (cancelled()) return;
        count(i);
        heads[i] = file_head(cands[i].path, cands[i].logical);
    });
    return heads;
}

// Full hashes inside every group of two or more candidates of one length and one head.
// Returns (candidate, full hash) pairs, group by group, each group in candidate order;
// `fresh` receives the hashes read from disk (files over 128 KiB), for the cache.
std::vector<std::pair<size_t, std::string>> compute_full(const std::vector<Cand>& cands,
                                                         const std::vector<std::optional<Head>>& heads,
                                                         std::vector<std::optional<std::string>>& fresh) {
    std::vector<std::pair<size_t, std::string>> pairs;
    if (cancelled()) return pairs;
    std::vector<size_t> with_head;
    for (size_t i = 0; i < cands.size(); ++i)
        if (heads[i]) with_head.push_back(i);
    std::sort(with_head.begin(), with_head.end(), [&](size_t a, size_t b) {
        return std::tie(cands[a].logical, *heads[a], a) < std::tie(cands[b].logical, *heads[b], b);
    });
    // Runs of one length and head, two or more long, as [begin, end) into with_head.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t k = 0; k < with_head.size();) {
        size_t e = k + 1;
        while (e < with_head.size() && cands[with_head[e]].logical == cands[with_head[k]].logical &&
               *heads[with_head[e]] == *heads[with_head[k]])
            ++e;
        if (e - k >= 2) runs.emplace_back(k, e);
        k = e;
    }

    std::vector<size_t> to_read;
    for (auto [b, e] : runs)
        for (size_t k = b; k < e; ++k)
            if (size_t i = with_head[k]; cands[i].logical > HEAD_COVERS && !cands[i].hash) to_read.push_back(i);
    // Longest first, so that no long file starts last and holds up the end.
    std::stable_sort(to_read.begin(), to_read.end(),
                     [&](size_t a, size_t b) { return cands[a].logical > cands[b].logical; });
    for_each_parallel(to_read, [&](size_t i) {
        if (!cancelled()) fresh[i] = file_full_hash(cands[i].path);
    });

    for (auto [b, e] : runs)
        for (size_t k = b; k < e; ++k) {
            const size_t i = with_head[k];
            if (cands[i].logical <= HEAD_COVERS)
                pairs.emplace_back(i, hex(heads[i]->data(), heads[i]->size()));
            else if (cands[i].hash)
                pairs.emplace_back(i, *cands[i].hash);
            else if (fresh[i])
                pairs.emplace_back(i, *fresh[i]);
        }
    return pairs;
}

util::Status update_cache(sqlite3* c, const std::vector<Cand>& cands, const std::vector<std::optional<Head>>& heads,
                          const std::vector<std::optional<std::string>>& fresh) {
    db::Stmt up(c, CACHE_UPSERT_SQL);
    if (!up.ok()) return up.status();
    for (size_t i = 0; i < cands.size(); ++i) {
        if (!heads[i]) continue;
        const Cand& cand = cands[i];
        const std::optional<std::string> fresh_hash = cand.logical > HEAD_COVERS ? fresh[i] : std::nullopt;
        // Cached members were not re-read, so their full hash is the cached one.
        const std::optional<std::string>& now_hash = fresh_hash ? fresh_hash : cand.hash;
        if (cand.head && *cand.head == *heads[i] && (!fresh_hash || fresh_hash == cand.hash)) continue;
        // Bound in place: the texts outlive the step, and this runs once per candidate.
        up.reset();
        sqlite3_stmt* raw = up.raw();
        int rc = sqlite3_bind_text64(raw, 1, cand.path.data(), cand.path.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(raw, 2, cand.logical);
        if (rc == SQLITE_OK) rc = sqlite3_bind_double(raw, 3, cand.modified);
        if (rc == SQLITE_OK)
            rc = now_hash ? sqlite3_bind_text64(raw, 4, now_hash->data(), now_hash->size(), SQLITE_STATIC, SQLITE_UTF8)
                          : sqlite3_bind_null(raw, 4);
        if (rc == SQLITE_OK) rc = sqlite3_bind_blob(raw, 5, heads[i]->data(), static_cast<int>(heads[i]->size()),
                                                    SQLITE_STATIC);
        if (rc != SQLITE_OK) return util::Status::fail(db::errmsg(c));
        if (auto s = up.run(); !s) return s;
    }
    return {};
}

util::Status write_groups(sqlite3* c, std::vector<Cand>& cands,
                          const std::vector<std::pair<size_t, std::string>>& pairs) {
    std::map<std::string, std::vector<size_t>> by_hash;
    for (const auto& [i, h] : pairs) by_hash[h].push_back(i);
    db::Stmt group(c,
                   "INSERT INTO dup_groups(hash, size, count, wasted, keeper, user_count, user_wasted) "
                   "VALUES(?,?,?,?,?,?,?)");
    if (!group.ok()) return group.status();
    db::Stmt member(c, "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(?,?,?)");
    if (!member.ok()) return member.status();
    for (const auto& [hash, members] : by_hash) {
        if (members.size() < 2) continue;
        int64_t users = 0;
        for (size_t i : members) {
            cands[i].app_owned = kind::app_owned(cands[i].path, cands[i].ext, cands[i].exec);
            users += cands[i].app_owned ? 0 : 1;
        }
        const int64_t size = cands[members[0]].logical;
        const auto count = static_cast<int64_t>(members.size());
        const Cand& keeper = cands[members[keeper_of(cands, members)]];
        group.reset();
        if (auto s = group.bind_all(
                {hash, size, count, size * (count - 1), keeper.id, users, size * std::max<int64_t>(users - 1, 0)});
            !s)
            return s;
        if (auto s = group.run(); !s) return s;
        const int64_t group_id = sqlite3_last_insert_rowid(c);
        for (size_t i : members) {
            member.reset();
            sqlite3_stmt* raw = member.raw();
            const auto& owner = cands[i].app_owned;  // a string literal: it outlives the step
            int rc = sqlite3_bind_int64(raw, 1, group_id);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(raw, 2, cands[i].id);
            if (rc == SQLITE_OK)
                rc = owner ? sqlite3_bind_text64(raw, 3, owner->data(), owner->size(), SQLITE_STATIC, SQLITE_UTF8)
                           : sqlite3_bind_null(raw, 3);
            if (rc != SQLITE_OK) return util::Status::fail(db::errmsg(c));
            if (auto s = member.run(); !s) return s;
        }
    }
    return {};
}

// The shortest decimal text that reads back to `d`, without an exponent.
std::string decimal(double d) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

}  // namespace

util::Status run(sqlite3* c, uint64_t min_size) {
    auto t = Clock::now();
    const auto min = static_cast<int64_t>(std::min<uint64_t>(min_size, std::numeric_limits<int64_t>::max()));

    auto sizes = repeated_sizes(c, min);
    if (!sizes) return sizes.status();
    auto loaded = load_candidates(c, min, *sizes);
    if (!loaded) return loaded.status();
    std::vector<Cand>& cands = *loaded;
    if (auto s = attach_cache(c, cands); !s) return s;
    scan::trace(("dupes: load " + std::to_string(cands.size()) + " candidates").c_str(), t);
    t = Clock::now();

    // Candidates in groups of one length: all but those a hard link left alone.
    std::vector<int64_t> lengths;
    lengths.reserve(cands.size());
    for (const Cand& cand : cands) lengths.push_back(cand.logical);
    std::sort(lengths.begin(), lengths.end());
    uint64_t to_hash = 0;
    for (size_t b = 0; b < lengths.size();) {
        size_t e = b + 1;
        while (e < lengths.size() && lengths[e] == lengths[b]) ++e;
        if (e - b >= 2) to_hash += e - b;
        b = e;
    }
    {
        std::lock_guard lock(scan::progress_mutex());
        scan::progress_unlocked().hashed = 0;
        scan::progress_unlocked().to_hash = to_hash;
    }

    const auto heads = compute_heads(cands);
    std::vector<std::optional<std::string>> fresh(cands.size());
    const auto pairs = compute_full(cands, heads, fresh);
    scan::trace(("dupes: hash (" + std::to_string(pairs.size()) + " results)").c_str(), t);
    t = Clock::now();

    db::Tx tx(c);
    if (!tx.begun()) return tx.begun();
    if (auto s = db::exec(c, "DELETE FROM dup_members; DELETE FROM dup_groups;"); !s) return s;
    if (auto s = update_cache(c, cands, heads, fresh); !s) return s;
    if (auto s = write_groups(c, cands, pairs); !s) return s;
    {
        db::Stmt meta(c, "INSERT OR REPLACE INTO meta(k,v) VALUES('dupes_at', ?)");
        if (!meta.ok()) return meta.status();
        if (auto s = meta.bind(1, decimal(db::now())); !s) return s;
        if (auto s = meta.run(); !s) return s;
    }
    if (auto s = tx.commit(); !s) return s;
    scan::trace("dupes: write", t);
    return {};
}

}  // namespace dupes
