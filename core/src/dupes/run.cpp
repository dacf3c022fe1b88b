#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "db/paths.h"
#include "db/sqlite.h"
#include "dupes/candidates.h"
#include "dupes/dupes.h"
#include "dupes/keeper.h"
#include "kind/kind.h"
#include "util/trace.h"

namespace dupes {
namespace {

using Clock = std::chrono::steady_clock;

// Reading files waits on the disk more than on the processor: on a cold cache more
// threads than cores keep more reads in flight; on a warm one the extra threads cost little.
constexpr unsigned MIN_HASH_THREADS = 48;

constexpr const char* CACHE_UPSERT_SQL =
    "INSERT INTO hash_cache(path, logical, modified, hash, head) VALUES(?1,?2,?3,?4,?5)\n"
    "ON CONFLICT(path) DO UPDATE SET logical = ?2, modified = ?3, hash = ?4, head = ?5";

bool cancelled(const Watch& watch) {
    return watch.cancel && watch.cancel->load(std::memory_order_relaxed);
}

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
                for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < order.size();)
                    f(order[k]);
            },
            tbb::simple_partitioner());
    });
}

// Heads of all candidates, in candidate order; nothing for unreadable files and for
// every file not reached before a cancel. Every candidate counts towards "hashed".
std::vector<std::optional<Head>> compute_heads(const std::vector<Cand>& cands, const Watch& watch) {
    std::vector<std::optional<Head>> heads(cands.size());
    std::atomic<uint64_t> done{0};
    auto count = [&](size_t i) {
        const uint64_t before = done.fetch_add(1, std::memory_order_relaxed);
        if (before % 256 == 0 && watch.sample) watch.sample(before, cands[i].path);
    };
    // Cached heads need no disk: taking them here keeps the pool for the files to read.
    std::vector<size_t> to_read;
    for (size_t i = 0; i < cands.size(); ++i) {
        if (!cands[i].head) {
            to_read.push_back(i);
        } else if (!cancelled(watch)) {
            count(i);
            heads[i] = cands[i].head;
        }
    }
    for_each_parallel(to_read, [&](size_t i) {
        if (cancelled(watch)) return;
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
                                                         std::vector<std::optional<std::string>>& fresh,
                                                         const Watch& watch) {
    std::vector<std::pair<size_t, std::string>> pairs;
    if (cancelled(watch)) return pairs;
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
            if (size_t i = with_head[k]; cands[i].logical > HEAD_COVERS && !cands[i].hash)
                to_read.push_back(i);
    // Longest first, so that no long file starts last and holds up the end.
    std::stable_sort(to_read.begin(), to_read.end(),
                     [&](size_t a, size_t b) { return cands[a].logical > cands[b].logical; });
    for_each_parallel(to_read, [&](size_t i) {
        if (!cancelled(watch)) fresh[i] = file_full_hash(cands[i].path);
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

util::Status update_cache(sqlite3* c, const std::vector<Cand>& cands,
                          const std::vector<std::optional<Head>>& heads,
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
            rc = now_hash ? sqlite3_bind_text64(raw, 4, now_hash->data(), now_hash->size(), SQLITE_STATIC,
                                                SQLITE_UTF8)
                          : sqlite3_bind_null(raw, 4);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_blob(raw, 5, heads[i]->data(), static_cast<int>(heads[i]->size()),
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
        if (auto s = group.bind_all({hash, size, count, size * (count - 1), keeper.id, users,
                                     size * std::max<int64_t>(users - 1, 0)});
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
                rc = owner ? sqlite3_bind_text64(raw, 3, owner->data(), owner->size(), SQLITE_STATIC,
                                                 SQLITE_UTF8)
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

util::Status run(sqlite3* c, uint64_t min_size, const Watch& watch) {
    auto t = Clock::now();
    const auto min = static_cast<int64_t>(std::min<uint64_t>(min_size, std::numeric_limits<int64_t>::max()));

    auto loaded = load_candidates(c, min);
    if (!loaded) return loaded.status();
    std::vector<Cand>& cands = *loaded;
    util::trace(("dupes: load " + std::to_string(cands.size()) + " candidates").c_str(), t);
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
    if (watch.begin) watch.begin(to_hash);

    const auto heads = compute_heads(cands, watch);
    std::vector<std::optional<std::string>> fresh(cands.size());
    const auto pairs = compute_full(cands, heads, fresh, watch);
    util::trace(("dupes: hash (" + std::to_string(pairs.size()) + " results)").c_str(), t);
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
    util::trace("dupes: write", t);
    return {};
}

}  // namespace dupes
