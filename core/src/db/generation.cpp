#include "db/generation.h"

#include <optional>
#include <unordered_map>

namespace db {

std::atomic<uint64_t> GENERATION{1};
std::atomic<uint64_t> AI_GENERATION{1};

uint64_t generation_word() {
    return AI_GENERATION.load(std::memory_order_relaxed) ^ (GENERATION.load(std::memory_order_relaxed) << 32);
}

namespace {

// What was seen of the connections' versions. The write connection's lock is only ever tried
// under this mutex, never waited for, so this mutex may be taken with a slot's lock held.
struct Watch {
    std::mutex mutex;
    std::mutex* writer_lock = nullptr;   // guarded by mutex
    const Conn* writer = nullptr;        // guarded by mutex; read through under *writer_lock
    sqlite3* writer_id = nullptr;        // guarded by mutex; compared, never used
    std::optional<int64_t> writer_seen;  // guarded by mutex
    std::unordered_map<sqlite3*, std::optional<int64_t>> seen;  // guarded by mutex
    uint64_t outside = 0;                                       // guarded by mutex
};

// Never destroyed: connections are still closed as the process's statics go.
Watch& watch() {
    static Watch& w = *new Watch;
    return w;
}

// The connection's data_version, or nothing when it cannot be read.
std::optional<int64_t> version(sqlite3* c) {
    Stmt st(c, "PRAGMA data_version");
    if (!st.ok()) return std::nullopt;
    auto row = st.step();
    if (!row || !*row || st.type(0) != SQLITE_INTEGER) return std::nullopt;
    return st.as_i64(0);
}

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Notes the versions now and returns how many times a commit of another connection was
// noticed. An unreadable version, or a connection seen for the first time while the write
// connection cannot be read, counts as a change.
uint64_t outside_changes(sqlite3* c) {
    Watch& w = watch();
    std::lock_guard lock(w.mutex);
    const bool on_writer = c != nullptr && c == w.writer_id;
    bool known = false;  // the write connection's version was read
    std::optional<int64_t> writer;
    if (on_writer) {
        writer = version(c);
        known = true;
    } else if (w.writer_lock && w.writer_lock->try_lock()) {
        std::lock_guard held(*w.writer_lock, std::adopt_lock);
        if (*w.writer) {
            writer = version(w.writer->get());
            known = true;
        }
    }
    bool moved = false;
    if (known) {
        moved = !writer || writer != w.writer_seen;
        w.writer_seen = writer;
    }
    if (!on_writer && c) {
        const std::optional<int64_t> own = version(c);
        auto [at, fresh] = w.seen.try_emplace(c);
        if (!known) moved = fresh || !own || at->second != own;
        at->second = own;
    }
    if (moved) ++w.outside;
    return w.outside;
}

}  // namespace

uint64_t Word::key() const {
    const uint64_t k = counters ^ mix(outside);
    return k ? k : 1;
}

Word cache_word(sqlite3* c) {
    const uint64_t outside = outside_changes(c);
    return Word{generation_word(), outside};
}

Word index_word(sqlite3* c) {
    const uint64_t outside = outside_changes(c);
    return Word{GENERATION.load(std::memory_order_relaxed), outside};
}

void watch_writer(std::mutex& lock, const Conn& conn) {
    Watch& w = watch();
    std::lock_guard guard(w.mutex);
    w.writer_lock = &lock;
    w.writer = &conn;
    w.writer_id = conn.get();
    w.writer_seen.reset();
}

void forget_connection(sqlite3* c) {
    Watch& w = watch();
    std::lock_guard guard(w.mutex);
    w.seen.erase(c);
}

}  // namespace db
