#include "scan/stored.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "db/schema.h"
#include "db/sqlite.h"
#include "scan/writer.h"
#include "util/trace.h"

namespace scan {
namespace {

// A block of rows read ahead: a few thousand rows, their texts in one allocation.
constexpr size_t BLOCK_ROWS = 2048, BLOCK_TEXT = 256 * 1024;
constexpr size_t BLOCKS_AHEAD = 8;

// The rows under a root in path order: from the root's own path up to the range's end,
// through the path index. What lies between the root and its "/" (a sibling "root.txt")
// is read and passed over. A root covering the whole index reads every row.
std::string range_sql(const char* columns, const char* table, const RootRange& r) {
    return std::string("SELECT ") + columns + " FROM " + table +
           (r.whole ? "" : " WHERE path >= ?1 AND path < ?2") + " ORDER BY path";
}

// A read connection for one pass over a root's rows. Each page is read once, in path order:
// a larger page cache would only keep pages the pass has done with, and on a rescan it was
// most of what the scan holds beyond a first scan's memory.
util::Result<db::Conn> open_stream(const std::string& db_path) {
    auto conn = db::open_read(db_path);
    if (!conn) return conn;
    if (auto s = db::exec(conn->get(), "PRAGMA cache_size=-2048;"); !s) return util::err(s.message());
    return conn;
}

// The storage class each column read for a stored row holds when the scan wrote it, by
// column number in the reader's statement (id and path are not compared).
constexpr int WRITTEN_TYPE[] = {
    SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_FLOAT,
    SQLITE_FLOAT,   SQLITE_FLOAT,   SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER,
    SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_TEXT,    SQLITE_TEXT};

bool under(std::string_view path, const RootRange& r) {
    return r.whole || path == r.root || path.starts_with(r.lo);
}

int8_t package_value(const FileFacts& r) {
    return r.member ? 2 : r.whole ? 1 : 0;
}

}  // namespace

bool StoredFile::same(const FileFacts& r) const {
    return !stale && !dir_null && !cat_null && size == static_cast<int64_t>(r.size) &&
           logical == static_cast<int64_t>(r.logical) && created == r.created && modified == r.modified &&
           accessed == r.accessed && is_package == package_value(r) && dataless == r.dataless &&
           dev == r.dev && ino == static_cast<int64_t>(r.ino) && exec == r.exec && cat == r.cat &&
           dir == r.dir && links == static_cast<int64_t>(r.links) && kind == r.kind;
}

bool StoredFile::content_changed(const FileFacts& r) const {
    return logical != static_cast<int64_t>(r.logical) || modified != r.modified || dev != r.dev ||
           ino != static_cast<int64_t>(r.ino) || is_package != package_value(r) || dataless != r.dataless;
}

bool StoredFile::same_place(const FileFacts& r) const {
    return !stale && !dir_null && !cat_null && dir == r.dir && cat == r.cat && kind == r.kind &&
           is_package == package_value(r);
}

StoredStream::~StoredStream() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_room.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

util::Status StoredStream::start(const std::string& db_path, const RootRange& range) {
    auto conn = open_stream(db_path);
    if (!conn) return conn.status();
    try {
        m_thread = std::thread([this, c = std::move(*conn), range]() mutable { read(std::move(c), range); });
    } catch (const std::system_error& e) {
        return util::Status::fail(std::string("cannot read the stored rows: ") + e.what());
    }
    return {};
}

util::Status StoredStream::status() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void StoredStream::fill() {
    std::unique_ptr<Block> spent;
    {
        std::unique_lock lock(m_mutex);
        m_has.wait(lock, [&] { return !m_queue.empty() || m_end; });
        m_at = m_rows = 0;
        if (m_queue.empty()) return;
        spent = std::move(m_block);
        m_block = std::move(m_queue.front());
        m_queue.pop_front();
        m_rows = m_block->rows.size();
    }
    m_room.notify_one();
}

void StoredStream::read(db::Conn conn, RootRange range) {
    const auto cpu0 = util::thread_cpu_time();
    auto fail = [&](util::Status s) {
        std::lock_guard lock(m_mutex);
        m_error = std::move(s);
        m_end = true;
    };
    db::Stmt st(
        conn.get(),
        range_sql("id, path, kind, size, logical, created, modified, accessed, is_package, "
                  "dataless, dev, ino, exec, cat, dir, name, ext, parent, last_used, use_count, links",
                  "files", range));
    if (!st.ok()) return fail(st.status());
    if (!range.whole)
        if (auto b = st.bind_all({range.root, range.hi}); !b) return fail(b);
    sqlite3_stmt* s = st.raw();
    auto block = std::make_unique<Block>();
    const auto send = [&]() {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_quit || m_queue.size() < BLOCKS_AHEAD; });
        if (m_quit) return false;
        m_queue.push_back(std::move(block));
        lock.unlock();
        m_has.notify_one();
        block = std::make_unique<Block>();
        return true;
    };
    // The columns are read straight from SQLite, leniently and without a copy: a path and
    // a kind are copied once, into the block. Each column's value is fetched once and read
    // through the value functions (the connection has no mutex and is this thread's alone):
    // asking the column functions for each column's type and value was a third of this
    // thread's time.
    constexpr int COLUMNS = 21;
    sqlite3_value* v[COLUMNS];
    int types[COLUMNS];
    bool stopped = false;
    util::Status walked = st.walk([&](const db::Stmt&) -> util::Status {
        // The storage classes before any read: reading a value as another class converts it.
        for (int col = 0; col < COLUMNS; ++col) {
            v[col] = sqlite3_column_value(s, col);
            types[col] = sqlite3_value_type(v[col]);
        }
        const auto type = [&](int col) { return types[col]; };
        const auto i64 = [&](int col) { return sqlite3_value_int64(v[col]); };
        // A path of another type names no file a walk hands over, and sorts after every
        // text: the row is passed over.
        if (type(1) != SQLITE_TEXT) return {};
        auto text = [&](int col) {
            // The text first: the byte count is the text's once it is asked for.
            const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v[col]));
            return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v[col])));
        };
        const std::string_view path = text(1);
        if (!under(path, range)) return {};
        const std::string_view kind = text(2);
        // The texts stay where they were put: a block's text never grows past what it
        // reserved, and a block starts afresh when a row would not fit.
        const size_t need = path.size() + kind.size();
        if (!block->rows.empty() &&
            (block->rows.size() >= BLOCK_ROWS || block->text.size() + need > block->text.capacity()))
            if (!send()) {
                stopped = true;
                return util::Status::fail("stopped");
            }
        if (block->rows.empty()) {
            block->rows.reserve(BLOCK_ROWS);
            block->text.reserve(std::max(BLOCK_TEXT, need));
        }
        StoredFile f;
        f.id = i64(0);
        const size_t at = block->text.size();
        block->text.append(path).append(kind);
        f.path = std::string_view(block->text.data() + at, path.size());
        f.kind = std::string_view(block->text.data() + at + path.size(), kind.size());
        f.size = i64(3);
        f.logical = i64(4);
        f.created = sqlite3_value_double(v[5]);
        f.modified = sqlite3_value_double(v[6]);
        f.accessed = sqlite3_value_double(v[7]);
        f.is_package = static_cast<int8_t>(i64(8));
        f.dataless = i64(9) != 0;
        f.dev = i64(10);
        f.ino = i64(11);
        f.exec = i64(12) != 0;
        f.cat_null = type(13) == SQLITE_NULL;
        f.cat = static_cast<int>(i64(13));
        f.dir_null = type(14) == SQLITE_NULL;
        f.dir = i64(14);
        // A row another writer left in another shape (a NULL, a value of another storage
        // class or out of the written range, a stored parent, a name that is not the path's
        // last part) is rewritten, never trusted: the reads above are lenient, so each column
        // the writer writes is checked to hold what it writes.
        for (int col = 2; col <= 17; ++col) {
            const int t = type(col);
            f.stale = f.stale || (t == SQLITE_NULL ? col != 13 && col != 14 : t != WRITTEN_TYPE[col]);
        }
        f.stale = f.stale || i64(8) < 0 || i64(8) > 2 || ((i64(9) | i64(12)) & ~int64_t{1}) != 0 ||
                  i64(13) != f.cat || type(20) != SQLITE_INTEGER;
        const std::string_view name = text(15);
        f.stale = f.stale || !path.ends_with(name) || path.size() == name.size() ||
                  path[path.size() - name.size() - 1] != '/' || ext_of(name) != text(16) || !text(17).empty();
        const int used = type(18), count = type(19);
        f.has_last_used = used != SQLITE_NULL;
        f.last_used = sqlite3_value_double(v[18]);
        f.has_use_count = count != SQLITE_NULL;
        f.use_count = i64(19);
        // A row written before link counts were kept has none: it is written again (above).
        f.links = i64(20);
        f.usage_odd = (used != SQLITE_NULL && used != SQLITE_FLOAT && used != SQLITE_INTEGER) ||
                      (count != SQLITE_NULL && count != SQLITE_INTEGER && count != SQLITE_FLOAT);
        block->rows.push_back(f);
        return {};
    });
    if (stopped) return;
    if (!walked) return fail(walked);
    if (!block->rows.empty() && !send()) return;
    // Beside the walk, this thread is the other end a rescan can wait for.
    util::trace("stored rows: on the processor", util::thread_cpu_time() - cpu0);
    std::lock_guard lock(m_mutex);
    m_end = true;
    m_has.notify_one();
}

util::Status FolderStream::start(const std::string& db_path, const RootRange& range) {
    auto conn = open_stream(db_path);
    if (!conn) return conn.status();
    m_conn = std::move(*conn);
    m_stmt = std::make_unique<db::Stmt>(
        m_conn.get(), range_sql("path, parent, name, size, file_count, depth", "folders", range));
    if (!m_stmt->ok()) return m_stmt->status();
    m_root = range.root;
    m_lo = range.whole ? std::string() : range.lo;
    if (!range.whole)
        if (auto b = m_stmt->bind_all({range.root, range.hi}); !b) return b;
    return {};
}

util::Result<const StoredFolder*> FolderStream::head() {
    if (m_has) return &m_row;
    if (m_end || !m_stmt) return nullptr;
    for (;;) {
        auto more = m_stmt->step();
        if (!more) return util::err(more.message());
        if (!*more) {
            m_end = true;
            return nullptr;
        }
        const db::Stmt& r = *m_stmt;
        // A path of another type names no folder the walk hands over: the row is passed over.
        if (r.type(0) != SQLITE_TEXT) continue;
        std::string path = r.as_text(0);
        if (!(path == m_root || path.starts_with(m_lo))) continue;
        // A NULL or a value of another type never equals what the scan writes, so such a row
        // is rewritten.
        const auto text = [&](int col) { return r.type(col) == SQLITE_TEXT ? r.as_text(col) : "\x01"; };
        const auto number = [&](int col) { return r.type(col) == SQLITE_INTEGER ? r.as_i64(col) : -1; };
        m_row = StoredFolder{std::move(path), text(1), text(2), number(3), number(4), number(5)};
        m_has = true;
        return &m_row;
    }
}

}  // namespace scan
