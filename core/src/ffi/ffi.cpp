// The exported C functions. No exception crosses this boundary: anything that escapes an
// operation becomes the reply "internal panic", and transaction guards roll back as it unwinds.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "db/generation.h"
#include "db/recover.h"
#include "db/schema.h"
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
// set when the operation failed because SQLite found the file damaged.
char* run_on(ConnSlot& slot, const query::Op* op, const json& request, bool& damaged) {
    if (!slot.conn) return error_reply("database not open");
    try {
        query::Outcome o = query::handle(slot.conn.get(), op, request);
        damaged = !o.ok() && db::is_damage(o.message());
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

// One recovery at a time, and none beside an open that may replace the connections.
std::mutex& recovery_mutex() {
    static std::mutex m;
    return m;
}

// How many times an index was put in service.
std::atomic<uint64_t> INSTALLS{0};

// Puts the connections of the index at `path` in service (the slots are taken one after
// another), with `w` as its write connection. Lists cached from the index served before must
// not answer for this one.
void install(std::string path, db::Conn w) {
    INSTALLS.fetch_add(1);
    {
        std::lock_guard lock(write_db().mutex);
        write_db().conn = std::move(w);
        db::watch_writer(write_db().mutex, write_db().conn);
    }
    const auto t1 = std::chrono::steady_clock::now();
    auto r = db::open_read(path);
    util::trace("open: read connection", t1);
    {
        std::lock_guard lock(read_db().mutex);
        read_db().conn = r ? std::move(r).value() : db::Conn();
    }
    {
        std::lock_guard lock(path_slot().mutex);
        path_slot().path = std::move(path);
    }
    db::GENERATION.fetch_add(1, std::memory_order_relaxed);
    db::AI_GENERATION.fetch_add(1, std::memory_order_relaxed);
    embed::index_reset();
}

// Sets the damaged index at `path` aside and opens the one made from what it held, with no
// scan of any process writing meanwhile; the caller holds recovery_mutex(). This process's
// connections to the damaged file are closed first. The new write connection, or the error.
util::Result<db::Conn> recover_locked(const std::string& path) {
    scan::stop_upkeep();
    if (scan::RUNNING.exchange(true)) return util::err("a scan is running");
    if (!scan::lock_index(path)) {
        scan::RUNNING.store(false);
        return util::err("a scan is running");
    }
    if (db_path() == path)
        for (ConnSlot* slot : {&write_db(), &read_db()}) {
            std::lock_guard lock(slot->mutex);
            slot->conn.reset();
        }
    auto recovered = db::recover(path);
    scan::release_index_lock();
    scan::RUNNING.store(false);
    if (!recovered) return util::err(recovered.message());
    return db::open(path);
}

// After an operation met a damaged file, with `installs` the count of INSTALLS before it ran:
// when the index in service is still the one it ran on and SQLite confirms the damage,
// recovers it. While a scan runs nothing is done; the next request that meets the damage
// after it tries again.
void recover_in_service(const std::string& path, uint64_t installs) {
    std::lock_guard guard(recovery_mutex());
    if (INSTALLS.load() != installs || db_path() != path || !db::confirm_damage(path)) return;
    if (auto w = recover_locked(path)) install(path, std::move(w).value());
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
        std::string p(path);
        if (!util::valid_utf8(p)) return -1;

        std::lock_guard guard(ffi::recovery_mutex());
        const auto t0 = std::chrono::steady_clock::now();
        auto w = db::open(p);
        // A file SQLite finds damaged is set aside, and what it still holds makes a new index.
        if (!w && db::is_damage(w.message()) && db::confirm_damage(p)) w = ffi::recover_locked(p);
        if (!w) return -2;
        util::trace("open: write connection", t0);
        ffi::install(std::move(p), std::move(w).value());
        return 0;
    } catch (...) {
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

        if (name && *name == "recovery") return ffi::out(json{{"ok", query::recovery_report()}});

        const query::Op* op = name ? query::find_op(*name) : nullptr;
        bool damaged = false;
        const uint64_t installs = ffi::INSTALLS.load();
        char* reply = ffi::dispatch(op, req, damaged);
        // The first request that meets a damaged index recovers it. Its own reply stays the
        // error: the request changed nothing (its transaction was rolled back) and may be sent
        // again, to the new index.
        if (damaged)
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
