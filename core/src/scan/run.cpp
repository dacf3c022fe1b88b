#include "scan/run.h"

#include <sys/stat.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "bulk/list.h"
#include "db/paths.h"
#include "db/schema.h"
#include "dupes/dupes.h"
#include "lastused/recent.h"
#include "lastused/usage.h"
#include "rules/rules.h"
#include "scan/state.h"
#include "scan/walker.h"
#include "scan/writer.h"

namespace scan {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t CHANNEL_CAPACITY = 50000;
constexpr int WALK_THREADS = 12;

struct Totals {
    uint64_t files = 0, dirs = 0, bytes = 0, errors = 0;
};

std::pair<int64_t, int64_t> folder_totals(sqlite3* c, const std::string& path) {
    db::Stmt st(c, "SELECT size, file_count FROM folders WHERE path=?");
    if (!st.ok() || !st.bind(1, path)) return {0, 0};
    auto r = st.step();
    if (!r || !*r) return {0, 0};
    return {st.as_i64(0), st.as_i64(1)};
}

bool any_row(sqlite3* c, const char* sql, const std::string& key) {
    db::Stmt st(c, sql);
    if (!st.ok() || !st.bind(1, key)) return false;
    auto r = st.step();
    return r.ok() && *r;
}

std::string normalise_root(const std::string& given) {
    std::string r = db::expand(given);
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r.empty() ? "/" : r;
}

// One root: walk, write, fix the totals above it, last-used dates, close its scans row.
// Returns an error text that ends the scan, or nothing.
std::optional<std::string> scan_root(sqlite3* c, const std::string& given, const Opts& opts,
                                     const rules::Rules& rules, Totals& all) {
    const std::string root = normalise_root(given);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return root + ": " + bulk::os_error(errno);
    if (!S_ISDIR(st.st_mode)) return root + " is not a folder";

    int64_t scan_id;
    {
        db::Stmt ins(c, "INSERT INTO scans(root, started_at, state) VALUES(?,?, 'running')");
        if (!ins.ok()) return ins.error();
        if (auto s = ins.bind_all({root, db::now()}); !s) return s.message();
        if (auto s = ins.run(); !s) return s.message();
        scan_id = sqlite3_last_insert_rowid(c);
    }
    {
        std::lock_guard lock(progress_mutex());
        auto& p = progress_unlocked();
        p.root = root;
        p.phase = "walking";
        p.files = p.dirs = p.bytes = p.errors = 0;
    }
    auto [old_size, old_count] = folder_totals(c, root);

    RootRange range;
    range.root = root;
    std::tie(range.lo, range.hi) = db::under_range(root);
    range.whole = !any_row(c, "SELECT 1 FROM files WHERE path < ? LIMIT 1", range.lo) &&
                  !any_row(c, "SELECT 1 FROM files WHERE path >= ? LIMIT 1", range.hi);
    if (!range.whole)
        if (auto s = db::upgrade_dirs(c); !s) return s.message();

    Ctx ctx;
    ctx.rules = &rules;
    ctx.opts = opts;
    if (root == "/")
        ctx.system_skip = system_skip_list();
    else if (opts.one_filesystem)
        ctx.volume = static_cast<int64_t>(st.st_dev);
    ctx.root_excluded = rules.exclude.matches(root);

    const auto t0 = Clock::now();
    Channel ch(CHANNEL_CAPACITY);
    WriterResult result;
    try {
        std::thread writer_thread([&] {
            try {
                result = writer(c, range, ch, scan_id, ctx);
            } catch (...) {
                ctx.abort = true;
                result = {WriterResult::State::Error, "writer panicked"};
                Batch rest;
                while (ch.receive(rest)) {
                }
            }
        });
        // The walk waits on the disk more than on the processor: let its arena have more
        // threads than there are cores (oneTBB caps arenas at the core count otherwise).
        tbb::global_control allow(tbb::global_control::max_allowed_parallelism,
                                  std::max<size_t>(WALK_THREADS + 1, std::thread::hardware_concurrency()));
        tbb::task_arena arena(WALK_THREADS);
        arena.execute([&] {
            tbb::task_group tg;
            tg.run_and_wait([&] { walk(tg, root, ctx, ch, true); });
            tg.wait();
        });
        trace("walk", t0);
        ch.close();
        writer_thread.join();
        trace("walk + write + commit", t0);
    } catch (const std::system_error& e) {
        return std::string("cannot start the walk: ") + e.what();
    }

    if (result.state == WriterResult::State::Error) return result.error;
    if (result.state == WriterResult::State::Cancelled) {
        db::Stmt up(c, "UPDATE scans SET finished_at=?, state='cancelled' WHERE id=?");
        if (up.ok() && up.bind_all({db::now(), scan_id})) (void)up.run();
        return std::nullopt;
    }

    auto [new_size, new_count] = folder_totals(c, root);
    {
        db::Stmt up(c, "UPDATE folders SET size = size + ?, file_count = file_count + ? WHERE path = ?");
        if (!up.ok()) return up.error();
        for (const auto& a : db::ancestors(root)) {
            up.reset();
            if (auto s = up.bind_all({new_size - old_size, new_count - old_count, a}); !s) return s.message();
            if (auto s = up.run(); !s) return s.message();
        }
    }

    if (opts.last_used && !CANCEL.load(std::memory_order_relaxed)) {
        set_phase("last-used");
        const auto t = Clock::now();
        if (auto s = enrich_last_used(c, root); !s) return s.message();
        trace("last-used", t);
    }

    {
        db::Stmt up(c,
                    "UPDATE scans SET finished_at=?, state=?, file_count=?, total_bytes=?, error_count=? WHERE id=?");
        if (!up.ok()) return up.error();
        const std::string state = CANCEL.load(std::memory_order_relaxed) ? "cancelled" : "done";
        if (auto s = up.bind_all({db::now(), state, static_cast<int64_t>(result.files),
                                  static_cast<int64_t>(result.bytes), static_cast<int64_t>(ctx.errors.load()),
                                  scan_id});
            !s)
            return s.message();
        if (auto s = up.run(); !s) return s.message();
    }
    Totals t{ctx.files.load(), ctx.dirs.load(), ctx.bytes.load(), ctx.errors.load()};
    {
        std::lock_guard lock(progress_mutex());
        auto& p = progress_unlocked();
        p.files = t.files;
        p.dirs = t.dirs;
        p.bytes = t.bytes;
        p.errors = t.errors;
    }
    all.files += t.files;
    all.dirs += t.dirs;
    all.bytes += t.bytes;
    all.errors += t.errors;
    return std::nullopt;
}

std::optional<std::string> run_all(const std::string& db_path, const Opts& opts, Totals& all) {
    auto conn = db::open(db_path);
    if (!conn) return conn.message();
    sqlite3* c = conn->get();
    if (auto s = db::exec(c, "PRAGMA cache_size=-262144; PRAGMA threads=4;"); !s) return s.message();
    const rules::Rules rules = rules::Rules::load(c);

    for (const auto& root : opts.roots) {
        if (CANCEL.load(std::memory_order_relaxed)) break;
        if (auto e = scan_root(c, root, opts, rules, all)) return e;
    }
    if (opts.dupes && !CANCEL.load(std::memory_order_relaxed)) {
        set_phase("hashing");
        const auto t = Clock::now();
        if (auto s = dupes::run(c, opts.dup_min_size); !s) return s.message();
        trace("duplicates", t);
    }
    if (!CANCEL.load(std::memory_order_relaxed)) {
        const auto t = Clock::now();
        if (auto s = db::upgrade(c); !s) return s.message();
        trace("upgrade", t);
    }
    (void)db::exec(c, "PRAGMA wal_checkpoint(TRUNCATE);");
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& system_skip_list() {
    static const std::vector<std::string> list = {
        "/System/Volumes", "/Volumes", "/Network", "/net", "/automount", "/dev", "/cores", "/private/var/vm",
        // Linux pseudo file systems and mount points.
        "/proc", "/sys", "/run", "/media", "/mnt", "/snap"};
    return list;
}

util::Status enrich_last_used(sqlite3* c, const std::string& root) {
    auto [lo, hi] = db::under_range(root);
    std::vector<std::pair<int64_t, std::string>> rows;
    {
        db::Stmt st(c,
                    "SELECT id, path FROM files WHERE path >= ?1 AND path < ?2 AND logical >= 262144 "
                    "AND dataless = 0");
        if (!st.ok()) return st.status();
        if (auto s = st.bind_all({lo, hi}); !s) return s;
        for (;;) {
            auto r = st.step();
            if (!r) return r.status();
            if (!*r) break;
            rows.emplace_back(st.as_i64(0), st.as_text(1));
        }
    }
    {
        std::lock_guard lock(progress_mutex());
        progress_unlocked().hashed = 0;
        progress_unlocked().to_hash = rows.size();
    }
    const auto recent = lastused::load();
    std::vector<lastused::Usage> found(rows.size());
    std::atomic<uint64_t> done{0};
    tbb::parallel_for(size_t{0}, rows.size(), [&](size_t i) {
        if (CANCEL.load(std::memory_order_relaxed)) return;
        found[i] = lastused::usage(*recent, rows[i].second);
        uint64_t before = done.fetch_add(1, std::memory_order_relaxed);
        if (before % 256 == 0) {
            std::unique_lock lock(progress_mutex(), std::try_to_lock);
            if (lock.owns_lock()) {
                progress_unlocked().hashed = before;
                progress_unlocked().current = rows[i].second;
            }
        }
    });

    db::Tx tx(c);
    if (!tx.begun()) return tx.begun();
    db::Stmt up(c, "UPDATE files SET last_used=?, use_count=? WHERE id=?");
    if (!up.ok()) return up.status();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& u = found[i];
        if (!u.last_used && !u.use_count) continue;
        up.reset();
        db::Param when = u.last_used ? db::Param(*u.last_used) : db::Param(nullptr);
        db::Param count = u.use_count ? db::Param(*u.use_count) : db::Param(nullptr);
        if (auto s = up.bind_all({when, count, rows[i].first}); !s) return s;
        if (auto s = up.run(); !s) return s;
    }
    return tx.commit();
}

void run(std::string db_path, Opts opts) {
    {
        std::unique_lock lock(progress_mutex());
        if (progress_unlocked().state != "running") {
            lock.unlock();
            mark_started();
        }
    }
    Totals all;
    std::optional<std::string> error;
    try {
        error = run_all(db_path, opts, all);
    } catch (const std::exception& e) {
        error = std::string("scan failed: ") + e.what();
    } catch (...) {
        error = "scan failed";
    }
    GENERATION.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(progress_mutex());
    auto& p = progress_unlocked();
    p.elapsed = db::now() - p.started;
    p.current.clear();
    // The counters end as the totals of every root, so "Scan finished: N files" is true
    // for a scan of several roots.
    if (opts.roots.size() > 1 && !error) {
        p.files = all.files;
        p.dirs = all.dirs;
        p.bytes = all.bytes;
        p.errors = all.errors;
    }
    if (error) {
        p.state = "error";
        p.message = *error;
    } else {
        p.state = CANCEL.load(std::memory_order_relaxed) ? "cancelled" : "done";
    }
    RUNNING.store(false, std::memory_order_relaxed);
}

}  // namespace scan
