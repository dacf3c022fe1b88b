// The exported C functions. No exception crosses this boundary: anything that escapes an
// operation becomes the reply "internal panic", and transaction guards roll back as it unwinds.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <variant>

#include "corvane.h"
#include "db/generation.h"
#include "db/holder.h"
#include "db/index_file.h"
#include "db/log_check.h"
#include "db/own_files.h"
#include "db/recover.h"
#include "db/schema.h"
#include "db/use_lock.h"
#include "embed/index.h"
#include "ffi/slots.h"
#include "query/query.h"
#include "scan/run.h"
#include "scan/state.h"
#include "util/trace.h"
#include "util/utf8.h"

namespace ffi {
namespace {

struct PathSlot {
    std::mutex mutex;
    std::optional<std::string> path;  // guarded by mutex
    // The file at `path` when its connections were opened.
    std::optional<db::FileId> id;  // guarded by mutex
    // Why the index is served read-only, when it is (as the connection slots have it).
    std::optional<std::string> read_only;  // guarded by mutex
    // Whether it is not even read (`read_only` says why): no connection is open on it, and
    // nothing is made beside its name, not even its use lock.
    bool unreadable = false;  // guarded by mutex
    // Whether the index, served read-only, is read without the log beside it, which was written
    // for another file (db::open_read).
    bool log_left = false;  // guarded by mutex
    // Why the last cv_open that failed did, until another begins.
    std::optional<std::string> open_failed;  // guarded by mutex
};

PathSlot& path_slot() {
    static PathSlot s;
    return s;
}

using json = nlohmann::json;

constexpr int MAX_DEPTH = 127;

// True when no array or object in `text` is nested deeper than MAX_DEPTH. Brackets
// inside strings do not count; malformed text is left to the parser.
bool depth_ok(std::string_view text) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char ch : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                in_string = false;
        } else if (ch == '"') {
            in_string = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > MAX_DEPTH) return false;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return true;
}

char* error_reply(const std::string& message) {
    return out(json{{"error", message}});
}

char* envelope(const query::Outcome& o) {
    if (o.ok()) return out(json{{"ok", o.value()}});
    return error_reply(o.message());
}

// Runs the request on the slot's connection; the slot is locked by the caller. `damaged` is
// set when the operation failed because SQLite found the file damaged, unless the index is
// served read-only: this process never sets aside a file it must not write.
char* run_on(ConnSlot& slot, const query::Op* op, const json& request, bool& damaged) {
    // An index that is not even read has no connection, and says why.
    if (!slot.conn) return error_reply(slot.read_only.value_or("database not open"));
    try {
        query::Outcome o = query::handle(slot.conn.get(), op, request);
        damaged = !o.ok() && db::is_damage(o.message()) && !slot.read_only;
        // SQLite's refusal to write says nothing of why the index is read-only.
        if (!o.ok() && slot.read_only &&
            o.message().find("attempt to write a readonly database") != std::string::npos)
            return error_reply(*slot.read_only);
        return envelope(o);
    } catch (...) {
        return error_reply("internal panic");
    }
}

// Runs a parsed request on the connection its operation belongs to.
char* dispatch(const query::Op* op, const json& request, bool& damaged) {
    if (query::is_read(op)) {
        // One lock of the read slot: if it is empty, fall back to the write slot without
        // looking at the read slot again.
        std::unique_lock rl(read_db().mutex);
        if (read_db().conn) return run_on(read_db(), op, request, damaged);
        rl.unlock();
    }
    std::lock_guard wl(write_db().mutex);
    return run_on(write_db(), op, request, damaged);
}

// One recovery at a time, and none beside an open that may replace the connections. Taken
// before the index's use lock, which is taken before install_mutex(), which is taken before the
// slots' mutexes.
std::mutex& recovery_mutex() {
    static std::mutex m;
    return m;
}

// One replacing of the connections at a time.
std::mutex& install_mutex() {
    static std::mutex m;
    return m;
}

// How many times an index was put in service.
std::atomic<uint64_t> INSTALLS{0};

// How long a recovery waits for the requests of other processes to end. New requests of every
// process wait at the gate meanwhile, so it is kept short: a recovery that cannot have the
// index to itself by then lets them go on and tries again later.
constexpr std::chrono::seconds RECOVERY_WAIT{1};

// The pause after a recovery that found the index in use, before a request may try again; it
// doubles with each such try, up to the longest, so that an index kept busy does not stall a
// request of every process every few seconds.
constexpr std::chrono::seconds FIRST_RETRY_PAUSE{2}, LONGEST_RETRY_PAUSE{60};

// The damaged file whose recovery failed: it stays in service, and is not tried again until the
// next cv_open (the user is told once). Guarded by recovery_mutex().
std::optional<db::FileId> FAILED;

// The damaged file whose recovery found the index in use: it stays in service, and a request
// after `at` tries again. Guarded by recovery_mutex(); RETRY_AT mirrors `at` for requests that
// look without taking it (the steady clock's count, 0 when nothing waits).
struct Deferred {
    std::optional<db::FileId> id;
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds pause;
};
std::optional<Deferred> DEFERRED;
std::atomic<int64_t> RETRY_AT{0};

// Whether a recovery that found the index in use may be tried again now.
bool retry_due() {
    const int64_t at = RETRY_AT.load(std::memory_order_relaxed);
    return at != 0 && std::chrono::steady_clock::now().time_since_epoch().count() >= at;
}

// After a recovery of the damaged file `id` found the index in use: the next try waits for
// the pause. The user is told why the damaged index stays in service at the first such try
// only. The caller holds recovery_mutex().
void defer(const std::optional<db::FileId>& id, const std::string& why) {
    const bool again = DEFERRED && DEFERRED->id == id;
    if (!again) db::note_deferred_recovery(why);
    const std::chrono::milliseconds pause =
        again ? std::min<std::chrono::milliseconds>(DEFERRED->pause * 2, LONGEST_RETRY_PAUSE)
              : FIRST_RETRY_PAUSE;
    DEFERRED = Deferred{id, std::chrono::steady_clock::now() + pause, pause};
    RETRY_AT.store(DEFERRED->at.time_since_epoch().count(), std::memory_order_relaxed);
}

// Forgets a recovery put off (the index was recovered, or another one opened). The caller
// holds recovery_mutex().
void forget_deferred() {
    DEFERRED.reset();
    RETRY_AT.store(0, std::memory_order_relaxed);
}

// The reply of "recovery": the last recovery's report, with why the index in service is
// served read-only when it is, and why the last cv_open failed when it did (an object then,
// even before any recovery). Read from the path slot, whose lock no request holds for long.
json recovery_reply() {
    json report = query::recovery_report();
    std::lock_guard lock(path_slot().mutex);
    if (path_slot().read_only) {
        if (report.is_null()) report = json::object();
        report["read_only"] = *path_slot().read_only;
        if (path_slot().log_left && path_slot().path) report["unapplied_log"] = *path_slot().path + "-wal";
    }
    if (path_slot().open_failed) {
        if (report.is_null()) report = json::object();
        report["open_failed"] = *path_slot().open_failed;
    }
    return report;
}

// Notes why cv_open failed, for the "recovery" reply; nothing once an open begins anew.
void note_open_failed(std::optional<std::string> why) {
    std::lock_guard lock(path_slot().mutex);
    path_slot().open_failed = std::move(why);
}

// How long an open waits for another process that keeps the index busy before it gives up:
// long enough for another start's look at the index, short enough that a start does not seem
// to hang.
constexpr std::chrono::seconds BUSY_WAIT{5};

std::chrono::milliseconds since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// db::open, tried again while another process keeps the index busy, until BUSY_WAIT from `t0`:
// SQLite waits for its own locks only so long, and some of its refusals do not wait at all (a
// log being read in by another connection). When it gives up, the error says who keeps the
// index, when that can be told, and what to do. `served`: a connection of this process has the
// file open, so that no other process keeps readers out, and its files are not looked at.
util::Result<db::Conn> open_waiting(const std::string& path, bool served,
                                    std::chrono::steady_clock::time_point t0) {
    const auto until = t0 + BUSY_WAIT;
    for (;;) {
        auto w = db::open(path);
        if (w || !db::is_busy(w.message())) return w;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            auto holder = served ? std::nullopt : db::held_by(path);
            if (!holder) holder = db::sole_other_user(path);
            return util::err(db::busy_reason(holder, since(t0)));
        }
        if (!served)
            if (auto holder = db::wait_while_held(path, until))
                return util::err(db::busy_reason(holder, since(t0)));
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), until - now));
    }
}

std::optional<db::FileId> served_id() {
    std::lock_guard lock(path_slot().mutex);
    return path_slot().id;
}

// Puts the connections of the index at `path` in service (the slots are taken one after
// another), with `w` as its write connection and `id` the file they are on; the caller holds
// install_mutex() and the index's use lock. `read_only` is why the index is served read-only
// (`w` then only reads), when it is; with `unreadable` the index is not even read (`w` is empty,
// no read connection is opened, and the use lock need not be held). Lists cached from the index
// served before must not answer for this one. The connections replaced are closed.
void install_locked(std::string path, db::Conn w, std::optional<db::FileId> id,
                    std::optional<std::string> read_only = std::nullopt, bool unreadable = false) {
    INSTALLS.fetch_add(1);
    struct Old {
        db::Conn conn;
        std::string file;
        std::optional<db::FileId> id;
    } old[2];
    {
        std::lock_guard lock(write_db().mutex);
        old[0] = {std::exchange(write_db().conn, std::move(w)), std::exchange(write_db().file, path),
                  std::exchange(write_db().id, id)};
        write_db().read_only = read_only;
        db::watch_writer(write_db().mutex, write_db().conn);
    }
    const auto t1 = std::chrono::steady_clock::now();
    bool log_left = false;
    auto r = unreadable ? util::Result<db::Conn>(util::err(read_only.value_or("")))
                        : db::open_read(path, &log_left);
    log_left = log_left && r && read_only;
    util::trace("open: read connection", t1);
    {
        std::lock_guard lock(read_db().mutex);
        old[1] = {std::exchange(read_db().conn, r ? std::move(r).value() : db::Conn()),
                  std::exchange(read_db().file, path), std::exchange(read_db().id, id)};
        read_db().read_only = read_only;
    }
    {
        std::lock_guard lock(path_slot().mutex);
        path_slot().path = std::move(path);
        path_slot().id = id;
        path_slot().read_only = std::move(read_only);
        path_slot().unreadable = unreadable;
        path_slot().log_left = log_left;
    }
    db::GENERATION.fetch_add(1, std::memory_order_relaxed);
    db::AI_GENERATION.fetch_add(1, std::memory_order_relaxed);
    embed::index_reset();
    for (Old& o : old) retire(std::move(o.conn), o.file, o.id);
}

void install(std::string path, db::Conn w, std::optional<db::FileId> id,
             std::optional<std::string> read_only = std::nullopt, bool unreadable = false) {
    std::lock_guard guard(install_mutex());
    install_locked(std::move(path), std::move(w), id, std::move(read_only), unreadable);
}

// Why the index at `path`, which is not read, still must not be, looked at again before each
// request; nothing when it is read (or once the file may be read again, when follow_swap()
// opens it).
std::optional<std::string> still_unreadable(const std::string& path) {
    {
        std::lock_guard lock(path_slot().mutex);
        if (!path_slot().unreadable || path_slot().path != path) return std::nullopt;
    }
    return db::unreadable_reason(path);
}

// The write connection of an index that this process must not write: one that only reads, its
// schema read now, so that an index that cannot even be read is refused at once.
util::Result<db::Conn> open_read_only(const std::string& path) {
    auto r = db::open_read(path);
    if (!r) return r;
    if (auto s = db::exec(r->get(), "SELECT count(*) FROM sqlite_master"); !s) return util::err(s.message());
    return r;
}

// Before a request on the index at `path`, with its use lock held: when another file has taken
// the path (another process recovered the index), the connections are reopened onto it. The
// error of reopening, if any; the request is then not run, as the old file is no longer the
// index.
std::optional<std::string> follow_swap(const std::string& path) {
    const auto now = db::file_id(path);
    // A path with no file (removed by hand) keeps what is open: opening would make a new index.
    if (!now) return std::nullopt;
    // An index that was not read is opened once it may be.
    auto stale = [&] {
        std::lock_guard lock(path_slot().mutex);
        return path_slot().path == path && (path_slot().id != now || path_slot().unreadable);
    };
    if (!stale()) return std::nullopt;
    std::lock_guard guard(install_mutex());
    if (!stale()) return std::nullopt;  // another thread reopened meanwhile
    if (auto refused = db::unreadable_reason(path)) {
        install_locked(path, db::Conn(), now, std::move(refused), true);
        return std::nullopt;
    }
    auto why = db::read_only_reason(path);
    auto w = why ? open_read_only(path) : db::open(path);
    if (!w) return w.message();
    install_locked(path, std::move(w).value(), now, std::move(why));
    return std::nullopt;
}

// The new index's write connection and file, with the use lock still held exclusive so that it
// is put in service before any request runs.
struct Recovered {
    db::Conn conn;
    std::optional<db::FileId> id;
    db::UseLock use;
};

// Why a recovery did not put a new index in service: a scan of some process is running (the
// next request that meets the damage tries again), the index stayed in use by other requests
// (a request after a pause tries again), or the recovery failed.
struct NotRecovered {
    enum class Why { Scanning, InUse, Failed } why = Why::Failed;
    std::string message;
};

// Closes this process's connections in service to the index at `path`, without folding their
// log into the file: its files are about to be read outside SQLite, and that must not rob any
// connection of this process of its locks. The caller holds the use lock exclusive, so that no
// request of this process runs meanwhile.
void retire_served(const std::string& path) {
    std::lock_guard guard(install_mutex());
    for (ConnSlot* slot : {&write_db(), &read_db()}) {
        std::lock_guard lock(slot->mutex);
        if (slot->file != path || !slot->conn) continue;
        (void)sqlite3_db_config(slot->conn.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        slot->conn.reset();
    }
}

// Sets the damaged index at `path` (the file `damaged`) aside and opens the one made from what
// it held, with no scan of any process writing meanwhile and the use lock held exclusive, so
// that every request of every process has ended and new ones wait; the caller holds
// recovery_mutex() and no use lock. The connections this process has in service to the file
// are closed first (its files are read outside SQLite); when the file proves sound after all,
// it is opened again. When another process has put a new file at the path first, that one is
// opened. On failure (Failed) this process has no connection to the file left.
std::variant<Recovered, NotRecovered> recover_locked(const std::string& path,
                                                     const std::optional<db::FileId>& damaged) {
    scan::stop_upkeep();
    if (scan::RUNNING.exchange(true)) return NotRecovered{NotRecovered::Why::Scanning, "a scan is running"};
    if (!scan::lock_index(path)) {
        scan::RUNNING.store(false);
        return NotRecovered{NotRecovered::Why::Scanning, "a scan is running"};
    }
    struct ScanLock {
        ~ScanLock() {
            scan::release_index_lock();
            scan::RUNNING.store(false);
        }
    } scan_lock;
    // Letting go of the lock on failure lets the requests held at the gate go on.
    auto use = db::UseLock::exclusive(path, RECOVERY_WAIT);
    if (!use) return NotRecovered{NotRecovered::Why::InUse, use.message()};
    retire_served(path);
    if (db::file_id(path) == damaged && db::confirm_damage(path))
        if (auto recovered = db::recover(path); !recovered)
            return NotRecovered{NotRecovered::Why::Failed, recovered.message()};
    auto w = db::open(path);
    if (!w) return NotRecovered{NotRecovered::Why::Failed, w.message()};
    return Recovered{std::move(w).value(), db::file_id(path), std::move(use).value()};
}

// A connection that reads the damaged index at `path` as far as it goes, for when it could not
// be recovered: the schema entries that do not parse are passed over, as are the pages that a
// file shorter than its header says lacks. It writes nothing. A log written for another file is
// not read.
util::Result<db::Conn> open_damaged(const std::string& path) {
    const bool foreign = db::check_log(path).state == db::LogState::Foreign;
    auto opened = db::connect(foreign ? db::immutable_uri(path) : path, SQLITE_OPEN_READONLY);
    if (!opened) return util::err(opened.message());
    db::Conn conn(*opened);
    sqlite3* raw = *opened;
    sqlite3_busy_timeout(raw, 10000);
    if (auto s = db::exec(raw, "PRAGMA writable_schema = ON; PRAGMA temp_store = MEMORY;"); !s)
        return util::err(s.message());
    return conn;
}

// After an operation met a damaged file, or when a recovery put off is due, with `installs`
// the count of INSTALLS before the operation ran: when the index in service is still the one
// it ran on and SQLite confirms the damage, recovers it. While a scan runs nothing is done;
// the next request that meets the damage after it tries again. A recovery that found the
// index in use is tried again after its pause; one that failed leaves the damaged index in
// service.
void recover_in_service(const std::string& path, uint64_t installs) {
    std::lock_guard guard(recovery_mutex());
    if (INSTALLS.load() != installs || db_path() != path) return;
    // An index served read-only (or not read) is never recovered, a recovery put off before the
    // file at the path was replaced by such a one included: nothing is set aside beside a file
    // this process must not write, nor any lock taken on it.
    {
        std::lock_guard lock(path_slot().mutex);
        if (path_slot().read_only) return forget_deferred();
    }
    const auto id = served_id();
    if (FAILED && id == FAILED) return;
    if (DEFERRED && DEFERRED->id == id && std::chrono::steady_clock::now() < DEFERRED->at) return;
    auto outcome = recover_locked(path, id);
    if (auto* r = std::get_if<Recovered>(&outcome)) {
        forget_deferred();
        install(path, std::move(r->conn), r->id);
        return;
    }
    const auto& why = std::get<NotRecovered>(outcome);
    if (why.why == NotRecovered::Why::InUse) {
        defer(id, why.message);
    } else if (why.why == NotRecovered::Why::Failed) {
        forget_deferred();
        FAILED = id;
        // The damaged index stays in service: written where it can be, else read as far as it goes.
        auto use = db::UseLock::shared(path);
        auto w = db::open(path);
        if (!w) w = open_damaged(path);
        install(path, w ? std::move(w).value() : db::Conn(), db::file_id(path));
    }
}

}  // namespace

ConnSlot& write_db() {
    static ConnSlot s;
    return s;
}

ConnSlot& read_db() {
    static ConnSlot s;
    return s;
}

ConnSlot::~ConnSlot() {
    retire(std::move(conn), file, id);
}

void retire(db::Conn conn, const std::string& file, const std::optional<db::FileId>& id) {
    if (!conn) return;
    if (db::file_id(file) != id)
        (void)sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    conn.reset();
}

std::optional<std::string> db_path() {
    std::lock_guard lock(path_slot().mutex);
    return path_slot().path;
}

char* out(const json& value) {
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    if (std::memchr(text.data(), '\0', text.size())) text.clear();
    char* buf = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buf) std::abort();
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return buf;
}

}  // namespace ffi

extern "C" {

int32_t cv_open(const char* path) {
    try {
        if (!path) return -1;
        if (!util::valid_utf8(path)) return -1;
        // One index per file, whatever name it is reached by: its locks, its log and the names a
        // recovery gives are all beside the file's real path, and a link to it stays a link.
        std::string p = db::real_path(path);

        std::lock_guard guard(ffi::recovery_mutex());
        ffi::FAILED.reset();
        ffi::forget_deferred();
        ffi::note_open_failed(std::nullopt);
        const auto refuse = [](const std::string& why) {
            ffi::note_open_failed(why);
            return -2;
        };
        const auto t0 = std::chrono::steady_clock::now();
        // What is no regular file, and another program's file, are refused before anything is
        // read from them or made beside them. (Opening checks again under the lock: the file may
        // be replaced meanwhile.)
        if (auto s = db::check_plain_file(p); !s) return refuse(s.message());
        // A file of several names is not read by any of them, and nothing is made beside it:
        // every request answers why, until it has one name again.
        if (auto why = db::unreadable_reason(p)) {
            const auto id = db::file_id(p);
            ffi::install(std::move(p), db::Conn(), id, std::move(why), true);
            return 0;
        }
        // Another process that keeps the index to itself is waited for, a few seconds at most,
        // before anything is read from it.
        if (!db::has_open(p))
            if (auto holder = db::wait_while_held(p, t0 + ffi::BUSY_WAIT))
                return refuse(db::busy_reason(holder, ffi::since(t0)));
        if (auto s = db::check_index(p); !s)
            if (s.message() == db::NOT_AN_INDEX || (db::is_damage(s.message()) && !db::confirm_damage(p)))
                return refuse(s.message());
        // An index this process must not write is served read-only; a request that writes
        // answers why.
        if (auto why = db::read_only_reason(p)) {
            auto use = db::UseLock::shared(p);
            auto r = ffi::open_read_only(p);
            if (!r)
                return refuse(db::is_busy(r.message()) ? db::busy_reason(db::held_by(p), ffi::since(t0))
                                                       : r.message());
            const auto id = db::file_id(p);
            ffi::install(std::move(p), std::move(r).value(), id, std::move(why));
            return 0;
        }
        auto use = db::UseLock::shared(p);
        db::remove_dead_work_files(p);
        // A further open of the index this process serves reads none of its files outside
        // SQLite; a recovery first closes the connections in service.
        const bool served = db::has_open(p);
        auto w = ffi::open_waiting(p, served, t0);
        auto id = db::file_id(p);
        if (w) {
            util::trace("open: write connection", t0);
            // Every writing open, a further one of this process too: a scan whose process ended
            // under it is said to be interrupted from then on. A mark that fails (the index busy)
            // is made by a later open; the open goes on.
            (void)scan::mark_interrupted(w->get(), p);
            ffi::install(std::move(p), std::move(w).value(), id);
            return 0;
        }
        // A file SQLite finds damaged is set aside, and what it still holds makes a new index.
        if (!db::is_damage(w.message()) || (!served && !db::confirm_damage(p))) return refuse(w.message());
        use.release();
        auto outcome = ffi::recover_locked(p, id);
        if (auto* r = std::get_if<ffi::Recovered>(&outcome)) {
            ffi::install(std::move(p), std::move(r->conn), r->id);
            return 0;
        }
        const auto& why = std::get<ffi::NotRecovered>(outcome);
        if (why.why == ffi::NotRecovered::Why::Scanning)
            return refuse("the index is damaged, and a scan that is running keeps it from being rebuilt");
        // The recovery failed or was put off: the damaged index is read as far as it can be.
        use = db::UseLock::shared(p);
        auto r = ffi::open_damaged(p);
        if (!r) return refuse(r.message());
        id = db::file_id(p);
        if (why.why == ffi::NotRecovered::Why::InUse)
            ffi::defer(id, why.message);
        else
            ffi::FAILED = id;
        ffi::install(std::move(p), std::move(r).value(), id);
        return 0;
    } catch (...) {
        ffi::note_open_failed("internal panic");
        return -2;
    }
}

char* cv_query(const char* request) {
    using ffi::json;
    try {
        if (!request) return ffi::error_reply("bad request json");
        std::string_view text(request);
        if (!util::valid_utf8(text) || !ffi::depth_ok(text)) return ffi::error_reply("bad request json");
        json req = json::parse(text, nullptr, false);
        if (req.is_discarded()) return ffi::error_reply("bad request json");

        const std::string* name = nullptr;
        if (req.is_object()) {
            auto it = req.find("op");
            if (it != req.end() && it->is_string()) name = &it->get_ref<const std::string&>();
        }
        if (name && *name == "progress") return ffi::out(json{{"ok", scan::progress_snapshot()}});

        if (name && *name == "recovery") return ffi::out(json{{"ok", ffi::recovery_reply()}});

        const query::Op* op = name ? query::find_op(*name) : nullptr;
        bool damaged = false;
        uint64_t installs;
        char* reply;
        {
            // No recovery of any process sets the index aside while the request runs; one
            // that did before it is followed onto the new file.
            const auto path = ffi::db_path();
            db::UseLock use;
            if (path) {
                if (auto refused = ffi::still_unreadable(*path)) return ffi::error_reply(*refused);
                use = db::UseLock::shared(*path);
                if (auto failed = ffi::follow_swap(*path)) return ffi::error_reply(*failed);
            }
            installs = ffi::INSTALLS.load();
            reply = ffi::dispatch(op, req, damaged);
        }
        // The first request that meets a damaged index recovers it. Its own reply stays the
        // error: the request changed nothing (its transaction was rolled back) and may be sent
        // again, to the new index. A recovery put off because the index was in use is tried
        // again by a request after its pause, whatever that request met.
        if (damaged || ffi::retry_due())
            if (auto p = ffi::db_path()) ffi::recover_in_service(*p, installs);
        return reply;
    } catch (...) {
        return ffi::error_reply("internal panic");
    }
}

int32_t cv_op_is_read(const char* op) {
    if (!op) return 0;
    std::string_view name(op);
    if (!util::valid_utf8(name)) return 0;
    return query::is_read(name) ? 1 : 0;
}

void cv_free(char* reply) {
    std::free(reply);
}

}  // extern "C"
