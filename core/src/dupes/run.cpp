#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "db/log_copy.h"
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

// Reading files from the page cache keeps a core busy per thread: more threads than cores
// only add their start, their buffers and their switching. Reading from the disk waits, and
// more reads in flight help: the pool grows by a thread for each file whose first bytes were
// not cached, up to this many.
constexpr size_t MAX_HASH_THREADS = 48;

constexpr const char* CACHE_UPSERT_SQL =
    "INSERT INTO hash_cache(path, logical, modified, hash, head, early, changed, ino)\n"
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)\n"
    "ON CONFLICT(path) DO UPDATE SET logical = ?2, modified = ?3, hash = ?4, head = ?5, early = ?6,\n"
    "  changed = ?7, ino = ?8";

bool cancelled(const Watch& watch) {
    return watch.cancel && watch.cancel->load(std::memory_order_relaxed);
}

// Runs f(order[k]) for every k on the calling thread and threads of its own, handing out items
// in the given order from one shared counter, so the first items start first (large files
// first balances the full hashes; candidate order keeps heads close to the disk order of the
// walk). It starts with one thread per core and adds one for each read that waited on the disk
// (see uncached_reads). The first exception of f ends the handing out and is rethrown here.
template <class F>
void for_each_parallel(const std::vector<size_t>& order, F&& f) {
    if (order.empty()) return;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t most = std::min(order.size(), std::max(MAX_HASH_THREADS, cores));
    const size_t first = std::min(most, cores);
    const uint64_t uncached_before = uncached_reads();
    std::atomic<size_t> next{0};
    std::mutex m;
    std::vector<std::thread> threads;  // guarded by m
    std::exception_ptr failed;         // guarded by m
    bool growing = true;               // guarded by m; false once the caller has begun joining

    std::function<void()> work;
    // Starts threads up to `want` in all (the caller counts as one).
    auto grow = [&](size_t want) {
        std::lock_guard lock(m);
        while (growing && threads.size() + 1 < want && next.load(std::memory_order_relaxed) < order.size()) {
            try {
                threads.emplace_back(work);
            } catch (const std::system_error&) {
                return;  // the threads already running do the rest
            }
        }
    };
    work = [&] {
        try {
            for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
                f(order[k]);
                const uint64_t waited = uncached_reads() - uncached_before;
                if (waited > 0) grow(std::min(most, first + static_cast<size_t>(waited)));
            }
        } catch (...) {
            std::lock_guard lock(m);
            if (!failed) failed = std::current_exception();
            next.store(order.size(), std::memory_order_relaxed);
        }
    };
    grow(first);
    work();
    for (size_t joined = 0;; ++joined) {
        std::thread t;
        {
            std::lock_guard lock(m);
            growing = false;
            if (joined == threads.size()) break;
            t = std::move(threads[joined]);
        }
        t.join();
    }
    if (failed) std::rethrow_exception(failed);
}

std::atomic<bool> EARLY_FILTER{true};

// A run of `Learnt::members` read by one task: whole (files of one length and first bytes), or
// one long file for its head.
struct Job {
    size_t begin, end;
    bool whole;
};

// What a run learns of its candidates, in candidate order, and the reading it plans.
struct Learnt {
    std::vector<std::optional<Head>> heads;         // heads known this run, cached or read
    std::vector<std::optional<Head>> early;         // digests of first bytes read this run
    std::vector<std::optional<std::string>> fresh;  // full hashes read this run
    // Read whole or known by a cached full hash: its full hash alone tells its copies.
    std::vector<char> by_full;
    std::vector<char> counted;  // counted towards "hashed"
    std::atomic<uint64_t> done{0};
    // What is read after the first bytes were compared.
    std::vector<Job> jobs;
    std::vector<size_t> members;

    void count(const std::vector<Cand>& cands, const Watch& watch, size_t i) {
        counted[i] = 1;
        const uint64_t before = done.fetch_add(1, std::memory_order_relaxed);
        if (before % 256 == 0 && watch.sample) watch.sample(before, cands[i].path);
    }
    // Whether what the run knows of candidate i may still change once the jobs are read.
    std::vector<char> pending(const std::vector<Cand>& cands) const {
        std::vector<char> out(cands.size(), 0);
        for (size_t i : members) out[i] = 1;
        for (size_t i = 0; i < cands.size(); ++i)
            if (heads[i] && cands[i].logical > HEAD_COVERS && !cands[i].hash)
                out[i] = 1;  // a full hash to come
        return out;
    }
};

// Files that share their first bytes are read whole by one task this many at a time.
constexpr size_t WHOLE_BATCH = 8;

// Takes the cached heads, and plans the reading of the heads of the candidates that may have a
// copy. Within a length whose candidates do not all have cached heads, the first bytes of each
// are compared first (their digest cached, or read here) and only those that share them with
// another are read further: files of up to ONE_PASS_UPTO bytes whole (their head, or above
// HEAD_COVERS their full hash in place of a head), longer ones for their head. Every candidate
// counts towards "hashed", by the time read_planned has run; their number goes to watch.begin
// first.
void plan_reads(const std::vector<Cand>& cands, const Watch& watch, Learnt& l) {
    const size_t n = cands.size();
    l.heads.assign(n, std::nullopt);
    l.early.assign(n, std::nullopt);
    l.fresh.assign(n, std::nullopt);
    l.by_full.assign(n, 0);
    l.counted.assign(n, 0);
    auto count = [&](size_t i) { l.count(cands, watch, i); };
    // Sorted as (length, candidate) pairs side by side: a sort through the candidates' own
    // records reads a scattered line of memory for every comparison.
    std::vector<size_t> by_length(n);
    {
        std::vector<std::pair<int64_t, size_t>> sorted(n);
        for (size_t i = 0; i < n; ++i) sorted[i] = {cands[i].logical, i};
        std::sort(sorted.begin(), sorted.end());
        for (size_t k = 0; k < n; ++k) by_length[k] = sorted[k].second;
    }
    // Candidates in groups of one length: all but those a hard link left alone.
    if (watch.begin) {
        uint64_t to_hash = 0;
        for (size_t b = 0; b < n;) {
            size_t e = b + 1;
            while (e < n && cands[by_length[e]].logical == cands[by_length[b]].logical) ++e;
            if (e - b >= 2) to_hash += e - b;
            b = e;
        }
        watch.begin(to_hash);
    }
    const bool filter = EARLY_FILTER.load(std::memory_order_relaxed);
    std::vector<size_t> to_read, to_compare;
    const std::vector<char>& counted = l.counted;     // counted when its first bytes were known
    std::vector<std::pair<size_t, size_t>> compared;  // runs of by_length compared by first bytes
    for (size_t b = 0; b < by_length.size();) {
        size_t e = b + 1;
        while (e < by_length.size() && cands[by_length[e]].logical == cands[by_length[b]].logical) ++e;
        bool all_cached = true;
        for (size_t k = b; k < e; ++k) all_cached = all_cached && cands[by_length[k]].head;
        if (!filter || all_cached) {
            for (size_t k = b; k < e; ++k) {
                const size_t i = by_length[k];
                if (!cands[i].head) {
                    to_read.push_back(i);
                } else if (!cancelled(watch)) {
                    // Cached heads need no disk: taking them here keeps the pool for the files to read.
                    count(i);
                    l.heads[i] = cands[i].head;
                }
            }
        } else if (e - b < 2) {
            if (!cancelled(watch)) count(by_length[b]);  // nothing to compare it with
        } else {
            compared.emplace_back(b, e);
            for (size_t k = b; k < e; ++k) {
                const size_t i = by_length[k];
                if (!cands[i].early) {
                    to_compare.push_back(i);
                } else if (!cancelled(watch)) {
                    count(i);
                }
            }
        }
        b = e;
    }

    // Read in candidate order, which keeps the reads close to the disk order of the walk.
    std::sort(to_compare.begin(), to_compare.end());
    std::vector<std::optional<Early>> early(n);
    for_each_parallel(to_compare, [&](size_t i) {
        if (cancelled(watch)) return;
        count(i);
        early[i] = file_early(cands[i].path, cands[i].logical);
    });
    for (size_t i : to_compare)
        if (early[i]) l.early[i] = early[i]->key;

    std::vector<Job>& jobs = l.jobs;
    std::vector<size_t>& members = l.members;
    for (size_t i : to_read) {
        jobs.push_back({members.size(), members.size() + 1, false});
        members.push_back(i);
    }
    std::vector<Head> keys;
    std::vector<std::pair<Head, size_t>> whole;  // (first bytes, candidate) to read whole
    for (auto [b, e] : compared) {
        auto key = [&](size_t i) -> const std::optional<Head>& {
            return cands[i].early ? cands[i].early : l.early[i];
        };
        // The keys that occur twice or more in this length, sorted.
        keys.clear();
        for (size_t k = b; k < e; ++k)
            if (const auto& x = key(by_length[k]); x && counted[by_length[k]]) keys.push_back(*x);
        std::sort(keys.begin(), keys.end());
        size_t shared = 0;
        for (size_t k = 0; k < keys.size();) {
            size_t m = k + 1;
            while (m < keys.size() && keys[m] == keys[k]) ++m;
            if (m - k >= 2) keys[shared++] = keys[k];
            k = m;
        }
        keys.resize(shared);
        whole.clear();
        for (size_t k = b; k < e; ++k) {
            const size_t i = by_length[k];
            if (!key(i) || !counted[i] || !std::binary_search(keys.begin(), keys.end(), *key(i))) continue;
            const int64_t len = cands[i].logical;
            if (len > HEAD_COVERS && len <= ONE_PASS_UPTO) {
                l.by_full[i] = 1;
                if (!cands[i].hash) whole.emplace_back(*key(i), i);
            } else if (cands[i].head) {
                l.heads[i] = cands[i].head;
            } else if (early[i] && early[i]->head) {
                l.heads[i] = early[i]->head;
            } else if (len <= ONE_PASS_UPTO) {
                whole.emplace_back(*key(i), i);
            } else {
                jobs.push_back({members.size(), members.size() + 1, false});
                members.push_back(i);
            }
        }
        std::sort(whole.begin(), whole.end());
        for (size_t k = 0; k < whole.size();) {
            size_t m = k + 1;
            while (m < whole.size() && whole[m].first == whole[k].first) ++m;
            for (; k < m; k = std::min(m, k + WHOLE_BATCH)) {
                const size_t begin = members.size();
                for (size_t j = k; j < std::min(m, k + WHOLE_BATCH); ++j) members.push_back(whole[j].second);
                jobs.push_back({begin, members.size(), true});
            }
        }
    }
}

// Reads what plan_reads planned: heads, and the full hashes of files read whole. Nothing for
// unreadable files and for every file not reached before a cancel.
void read_planned(const std::vector<Cand>& cands, const Watch& watch, Learnt& l) {
    const std::vector<Job>& jobs = l.jobs;
    const std::vector<size_t>& members = l.members;
    std::vector<size_t> order(jobs.size());
    for (size_t k = 0; k < jobs.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return members[jobs[a].begin] < members[jobs[b].begin]; });
    for_each_parallel(order, [&](size_t job) {
        const Job& j = jobs[job];
        if (!j.whole) {
            const size_t i = members[j.begin];
            if (cancelled(watch)) return;
            if (!l.counted[i]) l.count(cands, watch, i);
            l.heads[i] = file_head(cands[i].path, cands[i].logical);
            return;
        }
        std::vector<const std::string*> paths;
        for (size_t k = j.begin; k < j.end; ++k) paths.push_back(&cands[members[k]].path);
        auto values =
            whole_values(paths, cands[members[j.begin]].logical, [&](size_t) { return !cancelled(watch); });
        for (size_t k = j.begin; k < j.end; ++k) {
            l.heads[members[k]] = std::move(values[k - j.begin].head);
            l.fresh[members[k]] = std::move(values[k - j.begin].full);
        }
    });
}

// Full hashes inside every group of two or more candidates of one length and one head, and of
// the candidates whose full hash alone decides. Returns (candidate, full hash) pairs in
// candidate order; `l.fresh` receives the hashes read from disk (files over 128 KiB), for the
// cache.
std::vector<std::pair<size_t, std::string>> compute_full(const std::vector<Cand>& cands, Learnt& l,
                                                         const Watch& watch) {
    std::vector<std::pair<size_t, std::string>> pairs;
    if (cancelled(watch)) return pairs;
    const auto& heads = l.heads;
    std::vector<size_t> with_head;
    {
        std::vector<std::tuple<int64_t, Head, size_t>> sorted;
        for (size_t i = 0; i < cands.size(); ++i)
            if (heads[i] && !l.by_full[i]) sorted.emplace_back(cands[i].logical, *heads[i], i);
        std::sort(sorted.begin(), sorted.end());
        for (const auto& x : sorted) with_head.push_back(std::get<2>(x));
    }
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
            if (size_t i = with_head[k]; cands[i].logical > HEAD_COVERS && !cands[i].hash && !l.fresh[i])
                to_read.push_back(i);
    // Longest first, so that no long file starts last and holds up the end.
    std::stable_sort(to_read.begin(), to_read.end(),
                     [&](size_t a, size_t b) { return cands[a].logical > cands[b].logical; });
    for_each_parallel(to_read, [&](size_t i) {
        if (!cancelled(watch)) l.fresh[i] = file_full_hash(cands[i].path);
    });

    for (auto [b, e] : runs)
        for (size_t k = b; k < e; ++k) {
            const size_t i = with_head[k];
            if (cands[i].logical <= HEAD_COVERS)
                pairs.emplace_back(i, hex(heads[i]->data(), heads[i]->size()));
            else if (cands[i].hash)
                pairs.emplace_back(i, *cands[i].hash);
            else if (l.fresh[i])
                pairs.emplace_back(i, *l.fresh[i]);
        }
    for (size_t i = 0; i < cands.size(); ++i)
        if (l.by_full[i] && (cands[i].hash || l.fresh[i]))
            pairs.emplace_back(i, cands[i].hash ? *cands[i].hash : *l.fresh[i]);
    // Candidate order, which is the order of the members in each group.
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

// Writes what this run learnt of each candidate i with pending[i] == `which` into hash_cache: a
// row is written only where its head, full hash or early digest differs from what the valid row
// holds.
util::Status update_cache(sqlite3* c, const std::vector<Cand>& cands, const Learnt& l,
                          const std::vector<char>& pending, char which) {
    db::Stmt up(c, CACHE_UPSERT_SQL);
    if (!up.ok()) return up.status();
    for (size_t i = 0; i < cands.size(); ++i) {
        if (pending[i] != which) continue;
        const Cand& cand = cands[i];
        // What was not computed this run stays as the cache knew it.
        const std::optional<Head>& head = l.heads[i] ? l.heads[i] : cand.head;
        const std::optional<Head>& early = l.early[i] ? l.early[i] : cand.early;
        const std::optional<std::string>& hash =
            cand.logical > HEAD_COVERS && l.fresh[i] ? l.fresh[i] : cand.hash;
        if (head == cand.head && early == cand.early && hash == cand.hash) continue;
        // Bound in place: the texts outlive the step, and this runs once per candidate.
        up.reset();
        sqlite3_stmt* raw = up.raw();
        auto digest = [&](int col, const std::optional<Head>& d) {
            return d ? sqlite3_bind_blob(raw, col, d->data(), static_cast<int>(d->size()), SQLITE_STATIC)
                     : sqlite3_bind_null(raw, col);
        };
        int rc = sqlite3_bind_text64(raw, 1, cand.path.data(), cand.path.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc == SQLITE_OK) rc = sqlite3_bind_int64(raw, 2, cand.logical);
        if (rc == SQLITE_OK) rc = sqlite3_bind_double(raw, 3, cand.modified);
        if (rc == SQLITE_OK)
            rc = hash ? sqlite3_bind_text64(raw, 4, hash->data(), hash->size(), SQLITE_STATIC, SQLITE_UTF8)
                      : sqlite3_bind_null(raw, 4);
        if (rc == SQLITE_OK) rc = digest(5, head);
        if (rc == SQLITE_OK) rc = digest(6, early);
        if (rc == SQLITE_OK)
            rc = cand.seen ? sqlite3_bind_int64(raw, 7, cand.seen->changed) : sqlite3_bind_null(raw, 7);
        if (rc == SQLITE_OK)
            rc = cand.seen ? sqlite3_bind_int64(raw, 8, cand.seen->ino) : sqlite3_bind_null(raw, 8);
        if (rc != SQLITE_OK) return util::Status::fail(db::errmsg(c));
        if (auto s = up.run(); !s) return s;
    }
    return {};
}

// One group as it is stored: members (file id, app-owned reason) in the order they are
// written, and the same sorted for comparing.
struct GroupRow {
    using Member = std::pair<int64_t, std::optional<std::string>>;
    int64_t id = 0;
    std::string hash;
    int64_t size = 0, count = 0, wasted = 0, keeper = 0, users = 0, user_wasted = 0;
    std::vector<Member> members, sorted;
    bool odd = false;  // a stored member row of the group could not be read

    bool operator==(const GroupRow& o) const {
        return std::tie(hash, size, count, wasted, keeper, users, user_wasted, sorted, odd) ==
               std::tie(o.hash, o.size, o.count, o.wasted, o.keeper, o.users, o.user_wasted, o.sorted, o.odd);
    }
};

util::Result<std::map<std::string, GroupRow>> stored_groups(sqlite3* c) {
    std::map<std::string, GroupRow> by_hash;
    std::map<int64_t, GroupRow*> by_id;
    db::Stmt groups(c,
                    "SELECT id, coalesce(hash, ''), size, count, wasted, keeper, coalesce(user_count, 0), "
                    "coalesce(user_wasted, 0) FROM dup_groups");
    if (!groups.ok()) return util::err(groups.error());
    // Lenient reads: a NULL keeper is no keeper (0).
    auto read_groups = groups.walk([&](const db::Stmt& r) {
        GroupRow g;
        g.id = r.as_i64(0);
        g.hash = r.as_text(1);
        g.size = r.as_i64(2);
        g.count = r.as_i64(3);
        g.wasted = r.as_i64(4);
        g.keeper = r.as_i64(5);
        g.users = r.as_i64(6);
        g.user_wasted = r.as_i64(7);
        // A group without a hash, or a second one with the same hash, never matches: a negative
        // number is no hash this run writes.
        if (g.hash.empty() || by_hash.count(g.hash)) g.hash = std::to_string(-g.id - 1);
        by_id[g.id] = &(by_hash[g.hash] = std::move(g));
    });
    if (!read_groups) return util::err(read_groups.message());
    db::Stmt members(c, "SELECT group_id, file_id, app_owned FROM dup_members ORDER BY group_id, file_id");
    if (!members.ok()) return util::err(members.error());
    // A member row of another shape makes its group one that never matches, so that it is
    // written again (the row with it); one of no group is passed over.
    auto read = members.walk([&](const db::Stmt& r) {
        if (r.type(0) != SQLITE_INTEGER) return;
        const auto it = by_id.find(r.as_i64(0));
        if (it == by_id.end()) return;
        auto row = r.row<int64_t, std::optional<std::string>>(1);
        if (!row)
            it->second->odd = true;
        else
            it->second->sorted.emplace_back(std::get<0>(*row), std::move(std::get<1>(*row)));
    });
    if (!read) return util::err(read.message());
    return by_hash;
}

// The groups of identical files, each within one file system: a copy on another disk (a
// backup, a disk that may be unplugged tomorrow) is no extra copy of a file here, and
// trashing one of them frees space on its own disk only. Keyed by the group's stored hash:
// the content hash, with "@" and the file system's device added where the same content makes a
// group on more than one file system.
std::map<std::string, std::vector<size_t>> groups_by_key(
    const std::vector<Cand>& cands, const std::vector<std::pair<size_t, std::string>>& pairs) {
    std::map<std::pair<std::string, int64_t>, std::vector<size_t>> by_volume;
    for (const auto& [i, h] : pairs) by_volume[{h, cands[i].fs}].push_back(i);
    std::map<std::string, size_t> devices;  // the groups of each hash
    for (const auto& [key, members] : by_volume)
        if (members.size() >= 2) ++devices[key.first];
    std::map<std::string, std::vector<size_t>> out;
    for (auto& [key, members] : by_volume) {
        if (members.size() < 2) continue;
        const auto& [hash, dev] = key;
        out[devices[hash] > 1 ? hash + "@" + std::to_string(dev) : hash] = std::move(members);
    }
    return out;
}

// Writes the groups of this run. A stored group that comes out the same (hash, members,
// keeper and counts) stays as it is, under its id; the other stored groups go and the new
// ones are added.
util::Status write_groups(sqlite3* c, std::vector<Cand>& cands,
                          const std::vector<std::pair<size_t, std::string>>& pairs) {
    std::vector<GroupRow> found;
    for (const auto& [hash, members] : groups_by_key(cands, pairs)) {
        GroupRow g;
        for (size_t i : members) {
            cands[i].app_owned = kind::app_owned(cands[i].path, cands[i].ext, cands[i].exec);
            g.users += cands[i].app_owned ? 0 : 1;
            g.members.emplace_back(cands[i].id, cands[i].app_owned
                                                    ? std::optional<std::string>(*cands[i].app_owned)
                                                    : std::nullopt);
        }
        g.sorted = g.members;
        std::sort(g.sorted.begin(), g.sorted.end());
        g.hash = hash;
        g.size = cands[members[0]].logical;
        g.count = static_cast<int64_t>(members.size());
        g.wasted = g.size * (g.count - 1);
        g.keeper = cands[members[keeper_of(cands, members)]].id;
        g.user_wasted = g.size * std::max<int64_t>(g.users - 1, 0);
        found.push_back(std::move(g));
    }

    auto stored = stored_groups(c);
    if (!stored) return stored.status();
    std::vector<char> keep(found.size(), 0);
    for (size_t k = 0; k < found.size(); ++k)
        if (auto it = stored->find(found[k].hash); it != stored->end() && it->second == found[k]) {
            keep[k] = 1;
            stored->erase(it);
        }
    db::Stmt drop_members(c, "DELETE FROM dup_members WHERE group_id = ?");
    db::Stmt drop_group(c, "DELETE FROM dup_groups WHERE id = ?");
    for (const db::Stmt* st : {&drop_members, &drop_group})
        if (!st->ok()) return st->status();
    for (const auto& [hash, g] : *stored)
        for (db::Stmt* st : {&drop_members, &drop_group}) {
            st->reset();
            if (auto s = st->bind(1, g.id); !s) return s;
            if (auto s = st->run(); !s) return s;
        }
    // A member row of no group (its group gone, or none given) was passed over by the reading
    // above and would stay for good.
    if (auto s = db::exec(c,
                          "DELETE FROM dup_members WHERE NOT EXISTS "
                          "(SELECT 1 FROM dup_groups g WHERE g.id = dup_members.group_id)");
        !s)
        return s;

    db::Stmt group(c,
                   "INSERT INTO dup_groups(hash, size, count, wasted, keeper, user_count, user_wasted) "
                   "VALUES(?,?,?,?,?,?,?)");
    if (!group.ok()) return group.status();
    db::Stmt member(c, "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(?,?,?)");
    if (!member.ok()) return member.status();
    for (size_t k = 0; k < found.size(); ++k) {
        if (keep[k]) continue;
        const GroupRow& g = found[k];
        group.reset();
        if (auto s = group.bind_all({g.hash, g.size, g.count, g.wasted, g.keeper, g.users, g.user_wasted});
            !s)
            return s;
        if (auto s = group.run(); !s) return s;
        const int64_t group_id = sqlite3_last_insert_rowid(c);
        for (const auto& [file, owner] : g.members) {
            member.reset();
            sqlite3_stmt* raw = member.raw();
            int rc = sqlite3_bind_int64(raw, 1, group_id);
            if (rc == SQLITE_OK) rc = sqlite3_bind_int64(raw, 2, file);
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

void set_early_filter(bool on) {
    EARLY_FILTER.store(on, std::memory_order_relaxed);
}

util::Status run(sqlite3* c, uint64_t min_size, const Watch& watch) {
    auto t = Clock::now();
    const auto min = static_cast<int64_t>(std::min<uint64_t>(min_size, std::numeric_limits<int64_t>::max()));

    auto loaded = load_candidates(c, min);
    if (!loaded) return loaded.status();
    std::vector<Cand>& cands = *loaded;
    util::trace(("dupes: load " + std::to_string(cands.size()) + " candidates").c_str(), t);
    t = Clock::now();

    const uint64_t uncached_before = uncached_reads();
    Learnt learnt;
    plan_reads(cands, watch, learnt);
    const std::vector<char> pending = learnt.pending(cands);
    std::vector<std::pair<size_t, std::string>> pairs;
    std::exception_ptr failed;
    auto read = [&] {
        try {
            read_planned(cands, watch, learnt);
            pairs = compute_full(cands, learnt, watch);
        } catch (...) {
            failed = std::current_exception();
        }
    };
    // While the pool reads, the cache rows that the reading cannot change (most are files whose
    // first bytes no other file shares) are written, in a transaction of their own: it holds the
    // write lock only while they are written, where the whole reading may take minutes.
    util::Status settled;
    {
        // The log the walk wrote is copied into the file meanwhile, off the caller's thread, so
        // that the copy after the scan (which syncs what it copies) has only the rest to do.
        // Not a large log: its writes would compete with the reads from the disk.
        const db::LogCopy log_copy(c, int64_t(1) << 20, int64_t(64) << 20);
        std::jthread reader;
        try {
            reader = std::jthread(read);
        } catch (const std::system_error&) {
            read();
        }
        db::Tx tx(c);
        settled = tx.begun();
        if (settled) settled = update_cache(c, cands, learnt, pending, 0);
        if (settled) settled = tx.commit();
    }
    if (failed) std::rethrow_exception(failed);
    if (!settled) return settled;
    util::trace(("dupes: hash (" + std::to_string(pairs.size()) + " results, " +
                 std::to_string(uncached_reads() - uncached_before) + " files not in the page cache)")
                    .c_str(),
                t);
    t = Clock::now();

    db::Tx tx(c);
    if (!tx.begun()) return tx.begun();
    if (auto s = update_cache(c, cands, learnt, pending, 1); !s) return s;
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
