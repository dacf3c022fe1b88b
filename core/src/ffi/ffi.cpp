// The exported C functions. No exception crosses this boundary: anything that escapes an
// operation becomes the reply "internal panic", and transaction guards roll back as it unwinds.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "corvane.h"
#include "db/generation.h"
#include "db/schema.h"
#include "embed/index.h"
#include "ffi/slots.h"
#include "query/query.h"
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

// Runs the request on the slot's connection; the slot is locked by the caller.
char* run_on(ConnSlot& slot, const query::Op* op, const json& request) {
    if (!slot.conn) return error_reply("database not open");
    try {
        return envelope(query::handle(slot.conn.get(), op, request));
    } catch (...) {
        return error_reply("internal panic");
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

        const auto t0 = std::chrono::steady_clock::now();
        auto w = db::open(p);
        if (!w) return -2;
        util::trace("open: write connection", t0);
        {
            std::lock_guard lock(ffi::write_db().mutex);
            ffi::write_db().conn = std::move(w).value();
        }
        const auto t1 = std::chrono::steady_clock::now();
        auto r = db::open_read(p);
        util::trace("open: read connection", t1);
        {
            std::lock_guard lock(ffi::read_db().mutex);
            ffi::read_db().conn = r ? std::move(r).value() : db::Conn();
        }
        {
            std::lock_guard lock(ffi::path_slot().mutex);
            ffi::path_slot().path = std::move(p);
        }
        // Lists cached from the previous index (candidates, clusters, overview, the
        // in-memory vectors) must not answer for this one.
        db::GENERATION.fetch_add(1, std::memory_order_relaxed);
        db::AI_GENERATION.fetch_add(1, std::memory_order_relaxed);
        embed::index_reset();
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

        const query::Op* op = name ? query::find_op(*name) : nullptr;
        if (query::is_read(op)) {
            // One lock of the read slot: if it is empty, fall back to the write slot
            // without looking at the read slot again.
            std::unique_lock rl(ffi::read_db().mutex);
            if (ffi::read_db().conn) return ffi::run_on(ffi::read_db(), op, req);
            rl.unlock();
        }
        std::lock_guard wl(ffi::write_db().mutex);
        return ffi::run_on(ffi::write_db(), op, req);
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
