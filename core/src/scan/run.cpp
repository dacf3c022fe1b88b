#include "scan/run.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "bulk/list.h"
#include "db/generation.h"
#include "db/paths.h"
#include "db/projects.h"
#include "db/schema.h"
#include "dupes/dupes.h"
#include "lastused/recent.h"
#include "lastused/usage.h"
#include "rules/rules.h"
#include "scan/roots.h"
#include "scan/state.h"
#include "scan/volume.h"
#include "scan/walker.h"
#include "scan/writer.h"
#include "util/freed_memory.h"
#include "util/trace.h"

namespace scan {
namespace {

using Clock = std::chrono::steady_clock;

// Listing threads for the cores this process may use: one core is left to the writer,
// which is the slower end of the walk; at least two, so a listing waiting on the disk does
// not hold the walk up, and at most twelve.
size_t walk_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return static_cast<size_t>(std::clamp(cores - 1, 2, 12));
}

struct Totals {
    uint64_t files = 0, dirs = 0, bytes = 0, errors = 0;
};

// The size and file count of the folder row `path`; (0, 0) when it has none, and 0 for a value
// that is no integer (which the scan then rewrites).
util::Result<std::pair<int64_t, int64_t>> folder_totals(sqlite3* c, const std::string& path) {
    db::Stmt st(c, "SELECT size, file_count FROM folders WHERE path=?");
    if (!st.ok()) return util::err(st.error());
    if (auto s = st.bind(1, path); !s) return util::err(s.message());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return std::pair<int64_t, int64_t>{0, 0};
    const auto number = [&](int col) { return st.type(col) == SQLITE_INTEGER ? st.as_i64(col) : 0; };
    return std::pair<int64_t, int64_t>{number(0), number(1)};
}

util::Result<bool> rows_outside(sqlite3* c, const RootRange& range) {
    auto below = db::exists(c, "SELECT 1 FROM files WHERE path < ? LIMIT 1", {range.lo});
    if (!below || *below) return below;
    return db::exists(c, "SELECT 1 FROM files WHERE path >= ? LIMIT 1", {range.hi});
}

std::atomic<OutsideProbe> OUTSIDE_PROBE{rows_outside};

// The descriptor holding the index's scan lock; -1 when none is held. Set by the thread that
// starts a scan, cleared by the scan thread as it ends (RUNNING orders the two).
std::atomic<int> INDEX_LOCK{-1};

// The scans row of a root whose scan failed: its end, its error count and why. The failure
// may be the disk itself, so a failure here changes nothing further.
void close_failed(sqlite3* c, int64_t scan_id, uint64_t errors, const std::string& reason) {
    db::Stmt up(c, "UPDATE scans SET finished_at=?, state='error', error_count=?, error=? WHERE id=?");
    if (!up.ok()) return;
    if (!up.bind_all({db::now(), static_cast<int64_t>(errors), reason, scan_id})) return;
    (void)up.run();
}

std::string normalise_root(const std::string& given) {
    std::string r = db::expand(given);
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r.empty() ? "/" : r;
}

// The disks of roots that were not walked: the names of those not connected, and of those that
// did not answer. And the names of disks at whose place another disk was walked.
struct Away {
    std::vector<std::string> names, silent;
    std::vector<std::string> replaced;
    size_t size() const { return names.size() + silent.size(); }
};

// The scans row of a root whose disk is not connected: it ends at once, naming the disk, which
// the row records again (when it is known, not guessed), so that the next scan knows it too.
util::Status close_away(sqlite3* c, const std::string& root, const std::string& top, bool recorded,
                        bool silent) {
    db::Stmt ins(
        c,
        "INSERT INTO scans(root, started_at, finished_at, state, error, disk) VALUES(?,?,?, 'error', ?,?)");
    if (!ins.ok()) return ins.status();
    const double t = db::now();
    const std::vector<std::string> name{disk_name(top)};
    const std::string why = silent ? not_connected_text({}, name) : not_connected_text(name);
    if (auto s = ins.bind_all({root, t, t, why, recorded ? db::Param(top) : db::Param(nullptr)}); !s)
        return s;
    return ins.run();
}

// One root: walk, write, fix the totals above it, last-used dates, close its scans row.
// A failure ends the scan with its text. A root on a disk that is not connected is not walked
// (it would walk as the empty folder its mount point is): its rows stay, and the disk's name
// is added to `away`. A root where another disk is at its disk's place is walked: the disk
// there is what the user asked to scan, its rows replace the other disk's, and that disk's
// name is added to `away.replaced`.
util::Status scan_root(sqlite3* c, const std::string& db_path, const std::string& given, const Opts& opts,
                       const rules::Rules& rules, Totals& all, Away& away) {
    const std::string root = normalise_root(given);
    auto recorded = recorded_disk(c, root);
    if (!recorded) return recorded.status();
    bool replaced = false;
    if (*recorded) {
        const Presence p = presence_of({**recorded}, SCAN_DEADLINE).front();
        if (p == Presence::other) {
            replaced = true;
        } else if (p != Presence::connected) {
            (p == Presence::silent ? away.silent : away.names).push_back(disk_name((*recorded)->top));
            return close_away(c, root, (*recorded)->top, true, p == Presence::silent);
        }
    } else {
        auto unrecorded = unrecorded_away(c, root);
        if (!unrecorded) return unrecorded.status();
        if (*unrecorded) {
            away.names.push_back(disk_name(**unrecorded));
            return close_away(c, root, **unrecorded, false, false);
        }
    }
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return util::Status::fail(root + ": " + bulk::os_error(errno));
    if (!S_ISDIR(st.st_mode)) return util::Status::fail(root + " is not a folder");

    // Whether other roots have rows decides between rewriting the whole table and this
    // root's rows only: a failed probe must end the scan before anything is written.
    RootRange range;
    range.root = root;
    std::tie(range.lo, range.hi) = db::under_range(root);
    range.replaced = replaced;
    if (auto s = decide_mode(c, range); !s) return s;

    const db::IndexFiles own = db::IndexFiles::of(db_path);
    Ctx ctx;
    ctx.rules = &rules;
    ctx.own = &own;
    ctx.opts = opts;
    if (root == "/")
        ctx.system_skip = system_skip_list();
    else if (opts.one_filesystem) {
        ctx.volume = static_cast<int64_t>(st.st_dev);
        ctx.file_system = bulk::file_system_of(root);
        if (ctx.file_system) ctx.other_mounts = other_mounts_below(root, *ctx.file_system);
    }
    ctx.root_excluded = rules.exclude.matches(root);
    // The walk lists while the scan's row is written: the first write to an empty log syncs
    // it, and nothing the walk does waits for that.
    const auto t0 = Clock::now();
    Walk walk(ctx, root, walk_threads());
    if (!walk.start()) return util::Status::fail("cannot start the walk");

    int64_t scan_id;
    {
        db::Stmt ins(c, "INSERT INTO scans(root, started_at, state, disk) VALUES(?,?, 'running', ?)");
        if (!ins.ok()) return ins.status();
        const std::optional<std::string> disk = disk_top(root);
        if (auto s = ins.bind_all({root, db::now(), disk ? db::Param(*disk) : db::Param(nullptr)}); !s)
            return s;
        if (auto s = ins.run(); !s) return s;
        scan_id = sqlite3_last_insert_rowid(c);
        // The disk in another's place is recorded once its rows are written: until then the
        // rows are still the other disk's.
        if (!replaced)
            if (auto s = record_disk_id(c, root, disk); !s) return s;
    }
    // A root that fails from here on closes its row as failed, so the history shows the attempt.
    const util::Status outcome = [&]() -> util::Status {
        {
            std::lock_guard lock(progress_mutex());
            auto& p = progress_unlocked();
            p.root = root;
            p.phase = "walking";
            p.files = p.dirs = p.bytes = p.errors = 0;
        }
        auto before = folder_totals(c, root);
        if (!before) return before.status();
        const auto [old_size, old_count] = *before;

        if (!range.whole)
            if (auto s = db::upgrade_dirs(c); !s) return s;

        const WriterResult result = writer(c, range, walk, scan_id, ctx, db_path);
        walk.stop();
        if (const auto listed = walk.listed_at()) util::trace("walk", *listed - t0);
        util::trace("walk + write + commit", t0);

        if (result.state == WriterResult::State::Error) return util::Status::fail(result.error);
        if (result.state == WriterResult::State::Done && replaced)
            if (auto s = record_disk_id(c, root, disk_top(root)); !s) return s;
        if (result.state == WriterResult::State::Cancelled) {
            db::Stmt up(c, "UPDATE scans SET finished_at=?, state='cancelled' WHERE id=?");
            if (!up.ok()) return up.status();
            if (auto s = up.bind_all({db::now(), scan_id}); !s) return s;
            return up.run();
        }

        auto after = folder_totals(c, root);
        if (!after) return after.status();
        const auto [new_size, new_count] = *after;
        {
            db::Stmt up(c, "UPDATE folders SET size = size + ?, file_count = file_count + ? WHERE path = ?");
            if (!up.ok()) return up.status();
            for (const auto& a : db::ancestors(root)) {
                up.reset();
                if (auto s = up.bind_all({new_size - old_size, new_count - old_count, a}); !s) return s;
                if (auto s = up.run(); !s) return s;
            }
        }

        if (opts.last_used && !CANCEL.load(std::memory_order_relaxed)) {
            set_phase("last-used");
            const auto t = Clock::now();
            if (auto s = enrich_last_used(c, root, result); !s) return s;
            util::trace("last-used", t);
        }

        {
            db::Stmt up(c,
                        "UPDATE scans SET finished_at=?, state=?, file_count=?, total_bytes=?, error_count=? "
                        "WHERE id=?");
            if (!up.ok()) return up.status();
            const std::string state = CANCEL.load(std::memory_order_relaxed) ? "cancelled" : "done";
            if (auto s = up.bind_all({db::now(), state, static_cast<int64_t>(result.files),
                                      static_cast<int64_t>(result.bytes),
                                      static_cast<int64_t>(ctx.errors.load()), scan_id});
                !s)
                return s;
            if (auto s = up.run(); !s) return s;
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
        if (replaced) away.replaced.push_back(disk_name((*recorded)->top));
        return {};
    }();
    if (!outcome) close_failed(c, scan_id, ctx.errors.load(), outcome.message());
    return outcome;
}

// `conn` receives the scan's connection, for the upkeep that follows the scan's end; `away` the
// names of the disks of roots that are not connected, sorted, each once. Those roots do not fail
// the scan while another root is walked: a scan that reached no root at all fails with their text.
util::Status run_all(const std::string& db_path, const Opts& opts, Totals& all, db::Conn& conn, Away& away) {
    const auto t0 = Clock::now();
    // The application has opened the index before it scans: the schema pass is not made twice.
    auto opened = db::open_again(db_path);
    if (!opened) return opened.status();
    conn = std::move(*opened);
    sqlite3* c = conn.get();
    if (auto s = db::exec(c, CONNECTION_SETTINGS); !s) return s;
    const auto loaded = rules::Rules::load(c);
    if (!loaded) return loaded.status();
    const rules::Rules& rules = loaded.value();
    util::trace("scan: connection and rules", t0);

    size_t walked = 0;
    for (const auto& root : distinct_roots(c, opts.roots)) {
        if (CANCEL.load(std::memory_order_relaxed)) break;
        const size_t away_before = away.size();
        if (auto s = scan_root(c, db_path, root, opts, rules, all, away); !s) return s;
        if (away.size() == away_before) ++walked;
    }
    for (auto* names : {&away.names, &away.silent, &away.replaced}) {
        std::sort(names->begin(), names->end());
        names->erase(std::unique(names->begin(), names->end()), names->end());
    }
    if (walked == 0 && away.size() > 0 && !CANCEL.load(std::memory_order_relaxed))
        return util::Status::fail(not_connected_text(away.names, away.silent));
    if (opts.dupes && !CANCEL.load(std::memory_order_relaxed)) {
        set_phase("hashing");
        const auto t = Clock::now();
        dupes::Watch watch;
        watch.cancel = &CANCEL;
        watch.begin = [](uint64_t to_hash) {
            std::lock_guard lock(progress_mutex());
            progress_unlocked().hashed = 0;
            progress_unlocked().to_hash = to_hash;
        };
        watch.sample = [](uint64_t hashed, const std::string& current) {
            std::unique_lock lock(progress_mutex(), std::try_to_lock);
            if (!lock.owns_lock()) return;
            progress_unlocked().hashed = hashed;
            progress_unlocked().current = current;
        };
        if (auto s = dupes::run(c, opts.dup_min_size, watch); !s) return s;
        util::trace("duplicates", t);
    } else if (!CANCEL.load(std::memory_order_relaxed)) {
        // Without a duplicate pass the groups stay, but a project found by this walk takes its
        // files out of them.
        if (auto s = db::drop_project_copies(c); !s) return s;
    }
    if (!CANCEL.load(std::memory_order_relaxed)) {
        const auto t = Clock::now();
        if (auto s = db::upgrade(c); !s) return s;
        util::trace("upgrade", t);
    }
    return {};
}

// The end of the scan in the progress record (caller holds progress_mutex()).
// A scan that walked its other roots ends "done" and names the disks that are not connected.
void publish_end(const Totals& all, const Opts& opts, const util::Status& outcome, const Away& away) {
    auto& p = progress_unlocked();
    p.elapsed = db::now() - p.started;
    p.current.clear();
    // The counters end as the totals of every root, so "Scan finished: N files" is true
    // for a scan of several roots.
    if (opts.roots.size() > 1 && outcome) {
        p.files = all.files;
        p.dirs = all.dirs;
        p.bytes = all.bytes;
        p.errors = all.errors;
    }
    if (!outcome) {
        p.state = "error";
        p.message = outcome.message();
    } else {
        p.state = CANCEL.load(std::memory_order_relaxed) ? "cancelled" : "done";
        if (away.size() > 0) p.message = not_connected_text(away.names, away.silent);
        if (!away.replaced.empty())
            p.message += (p.message.empty() ? "" : "; ") + replaced_text(away.replaced);
    }
    p.away = away.names;
    p.away.insert(p.away.end(), away.silent.begin(), away.silent.end());
    std::sort(p.away.begin(), p.away.end());
}

}  // namespace

// No automatic checkpoint inside a scan's commit: the log is copied back after the scan has
// reported its end. Sorts get temporary files: with temporary storage in memory SQLite's
// sorter keeps every record in its own allocation and never sorts on its worker threads
// (building the file indexes took a third more processor time).
const char* const CONNECTION_SETTINGS =
    "PRAGMA cache_size=-262144; PRAGMA threads=4; PRAGMA wal_autocheckpoint=0; PRAGMA temp_store=FILE;";

util::Status decide_mode(sqlite3* c, RootRange& range) {
    auto outside = OUTSIDE_PROBE.load()(c, range);
    if (!outside) return outside.status();
    range.whole = !*outside;
    auto any_file = db::exists(c, "SELECT 1 FROM files LIMIT 1");
    if (!any_file) return any_file.status();
    range.by_difference = *any_file || !range.whole;
    return {};
}

bool lock_index(const std::string& db_path) {
    // A link at the name is not followed (the index is then not written at all).
    const int fd = ::open((db_path + ".scan-lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    INDEX_LOCK.store(fd);
    return true;
}

void release_index_lock() {
    const int fd = INDEX_LOCK.exchange(-1);
    if (fd >= 0) ::close(fd);
}

util::Status mark_interrupted(sqlite3* c, const std::string& db_path) {
    const int fd = ::open((db_path + ".scan-lock").c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return {};  // no lock to read: nothing tells a running scan from one cut off
    // Held while the rows are marked: no scan starts between the look and the mark.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return {};  // a scan runs, in this process or another: its row is rightly "running"
    }
    util::Status s = db::exec(c, "UPDATE scans SET state = 'interrupted' WHERE state = 'running'");
    ::close(fd);
    return s;
}

void set_outside_probe(OutsideProbe probe) {
    OUTSIDE_PROBE.store(probe ? probe : rows_outside);
}

const std::vector<std::string>& system_skip_list() {
    static const std::vector<std::string> list = {"/System/Volumes", "/Volumes", "/Network", "/net",
                                                  "/automount", "/dev", "/cores", "/private/var/vm",
                                                  // Linux pseudo file systems and mount points.
                                                  "/proc", "/sys", "/run", "/media", "/mnt", "/snap"};
    return list;
}

util::Status enrich_last_used(sqlite3* c, const std::string& root, const WriterResult& walked) {
    const std::vector<UsageRow>& rows = walked.usage;
    {
        std::lock_guard lock(progress_mutex());
        progress_unlocked().hashed = 0;
        progress_unlocked().to_hash = rows.size();
    }
    if (rows.empty()) return {};
    const auto recent = lastused::load();
    const lastused::Sweeps kept = lastused::stored_sweeps(c);
    const lastused::Sweeps swept = lastused::joined(kept, lastused::find_sweeps(walked.folders, walked.seen));
    std::vector<lastused::Usage> found(rows.size());
    std::atomic<uint64_t> done{0};
    tbb::parallel_for(size_t{0}, rows.size(), [&](size_t i) {
        if (CANCEL.load(std::memory_order_relaxed)) return;
        found[i] = lastused::usage(*recent, rows[i].path, swept, rows[i].prior);
        uint64_t before = done.fetch_add(1, std::memory_order_relaxed);
        if (before % 256 == 0) {
            std::unique_lock lock(progress_mutex(), std::try_to_lock);
            if (lock.owns_lock()) {
                progress_unlocked().hashed = before;
                progress_unlocked().current = rows[i].path;
            }
        }
    });

    db::Tx tx(c);
    if (!tx.begun()) return tx.begun();
    db::Stmt up(c, "UPDATE files SET last_used=?, use_count=? WHERE id=?");
    if (!up.ok()) return up.status();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& u = found[i];
        const auto& held = rows[i].stored;
        if (!rows[i].odd && u.last_used == held.last_used && u.use_count == held.use_count) continue;
        up.reset();
        // One parameter at a time: g++ 12 at -O3 takes the temporaries of a list of them as
        // possibly uninitialised.
        const db::Param used = u.last_used ? db::Param(*u.last_used) : db::Param(nullptr);
        const db::Param count = u.use_count ? db::Param(*u.use_count) : db::Param(nullptr);
        if (auto s = up.bind(1, used); !s) return s;
        if (auto s = up.bind(2, count); !s) return s;
        if (auto s = up.bind(3, db::Param(rows[i].id)); !s) return s;
        if (auto s = up.run(); !s) return s;
    }
    if (auto s = lastused::keep_sweeps(c, root, kept, swept, walked.folders, walked.seen); !s) return s;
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
    util::Status outcome;
    db::Conn conn;
    Away away;
    // From the walk to the last duplicate written: what one phase frees the next takes again
    // (the walk's listings, the writer's and the sorter's buffers, the candidates). Handing it
    // back waits until the end is reported.
    std::optional<util::KeepFreedMemory> keep;
    try {
        keep.emplace();
        outcome = run_all(db_path, opts, all, conn, away);
    } catch (const std::exception& e) {
        outcome = util::Status::fail(std::string("scan failed: ") + e.what());
    } catch (...) {
        outcome = util::Status::fail("scan failed");
    }
    db::GENERATION.fetch_add(1, std::memory_order_relaxed);
    begin_upkeep(conn.get());
    {
        std::lock_guard lock(progress_mutex());
        publish_end(all, opts, outcome, away);
    }
    keep.reset();
    // Only gives the write-ahead log's space back: the scan's result stands without it, so
    // this runs after the end is reported, and a new scan may interrupt it.
    if (conn) {
        const auto t = Clock::now();
        // The copying first, blocking nobody; then the short step that empties the log.
        (void)db::exec(conn.get(), "PRAGMA wal_checkpoint(PASSIVE); PRAGMA wal_checkpoint(TRUNCATE);");
        util::trace("checkpoint (after the end)", t);
    }
    end_upkeep(conn);
}

}  // namespace scan
