#include "scan/stored.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <system_error>

#include "db/schema.h"
#include "db/sqlite.h"
#include "scan/writer.h"

namespace scan {
namespace {

constexpr size_t CHUNK = size_t{1} << 20;
constexpr int LOAD_PARTS = 4;

// The rows under a root. When the root covers the whole index every row is under it, and
// reading the table in its own order beats a walk of the path index with a lookup per row.
std::string range_of(const RootRange& r) {
    return r.whole ? std::string() : std::string(" WHERE (path >= ?1 AND path < ?2) OR path = ?3");
}

util::Status bind_range(db::Stmt& st, const RootRange& r) {
    if (!st.ok()) return st.status();
    if (r.whole) return {};
    return st.bind_all({r.lo, r.hi, r.root});
}

int8_t package_value(const FileRec& r) {
    return r.member ? 2 : r.whole ? 1 : 0;
}

}  // namespace

bool StoredFile::same(const FileRec& r) const {
    return !stale && !dir_null && !cat_null && size == static_cast<int64_t>(r.size) &&
           logical == static_cast<int64_t>(r.logical) && created == r.created && modified == r.modified &&
           accessed == r.accessed && is_package == package_value(r) && dataless == r.dataless &&
           dev == r.dev && ino == static_cast<int64_t>(r.ino) && exec == r.exec && cat == r.cat &&
           dir == r.dir && kind == r.kind;
}

bool StoredFile::content_changed(const FileRec& r) const {
    return logical != static_cast<int64_t>(r.logical) || modified != r.modified || dev != r.dev ||
           ino != static_cast<int64_t>(r.ino) || is_package != package_value(r) || dataless != r.dataless;
}

std::string_view StoredFiles::keep(const char* text, size_t n) {
    if (n > m_left) {
        m_chunk_size = std::max(CHUNK, n);
        m_chunks.push_back(std::make_unique<char[]>(m_chunk_size));
        m_left = m_chunk_size;
    }
    char* at = m_chunks.back().get() + (m_chunk_size - m_left);
    if (n) std::memcpy(at, text, n);
    m_left -= n;
    return {at, n};
}

util::Status StoredFiles::load(sqlite3* c, const RootRange& range, int64_t id_lo, int64_t id_hi) {
    const bool all_ids =
        id_lo == std::numeric_limits<int64_t>::min() && id_hi == std::numeric_limits<int64_t>::max();
    db::Stmt st(
        c, std::string(
               "SELECT id, path, kind, size, logical, created, modified, accessed, is_package, "
               "dataless, dev, ino, exec, cat, dir, name, ext, parent, last_used, use_count FROM files") +
               (all_ids ? range_of(range) : " WHERE id >= ?1 AND id < ?2"));
    if (!all_ids && !range.whole)
        return util::Status::fail("a part of the rows is read only for a whole index");
    if (auto s = all_ids ? bind_range(st, range) : (st.ok() ? st.bind_all({id_lo, id_hi}) : st.status()); !s)
        return s;
    sqlite3_stmt* s = st.raw();
    if (m_parts.empty()) m_parts.emplace_back();
    std::vector<StoredFile>& rows = m_parts.back();
    for (;;) {
        auto more = st.step();
        if (!more) return more.status();
        if (!*more) break;
        StoredFile f;
        f.id = sqlite3_column_int64(s, 0);
        auto text = [&](int col) {
            // The text first: the byte count is the text's once it is asked for.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
            return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
        };
        if (sqlite3_column_type(s, 1) != SQLITE_TEXT) return util::Status::fail("files.path is not a text");
        const std::string_view path = text(1);
        f.path = keep(path.data(), path.size());
        f.hash = hash_of(f.path);
        const std::string_view kind = text(2);
        f.kind = keep(kind.data(), kind.size());
        f.size = sqlite3_column_int64(s, 3);
        f.logical = sqlite3_column_int64(s, 4);
        f.created = sqlite3_column_double(s, 5);
        f.modified = sqlite3_column_double(s, 6);
        f.accessed = sqlite3_column_double(s, 7);
        f.is_package = static_cast<int8_t>(sqlite3_column_int64(s, 8));
        f.dataless = sqlite3_column_int64(s, 9) != 0;
        f.dev = sqlite3_column_int64(s, 10);
        f.ino = sqlite3_column_int64(s, 11);
        f.exec = sqlite3_column_int64(s, 12) != 0;
        f.cat_null = sqlite3_column_type(s, 13) == SQLITE_NULL;
        f.cat = static_cast<int>(sqlite3_column_int64(s, 13));
        f.dir_null = sqlite3_column_type(s, 14) == SQLITE_NULL;
        f.dir = sqlite3_column_int64(s, 14);
        // A row another writer left in another shape (a NULL, a stored parent, a name that is
        // not the path's last part) is rewritten, never trusted.
        for (int col = 2; col <= 17; ++col)
            if (col != 13 && col != 14) f.stale = f.stale || sqlite3_column_type(s, col) == SQLITE_NULL;
        const std::string_view name = text(15);
        f.stale = f.stale || !path.ends_with(name) || path.size() == name.size() ||
                  path[path.size() - name.size() - 1] != '/' || ext_of(name) != text(16) || !text(17).empty();
        const int used = sqlite3_column_type(s, 18), count = sqlite3_column_type(s, 19);
        f.has_last_used = used != SQLITE_NULL;
        f.last_used = sqlite3_column_double(s, 18);
        f.has_use_count = count != SQLITE_NULL;
        f.use_count = sqlite3_column_int64(s, 19);
        f.usage_odd = (used != SQLITE_NULL && used != SQLITE_FLOAT && used != SQLITE_INTEGER) ||
                      (count != SQLITE_NULL && count != SQLITE_INTEGER && count != SQLITE_FLOAT);
        rows.push_back(f);
        ++m_count;
    }
    return {};
}

void StoredFiles::absorb(StoredFiles&& part) {
    // The rows' texts stay where they are: the chunks holding them move over, in front of
    // the last chunk, which keep() goes on filling.
    for (auto& rows : part.m_parts) m_parts.push_back(std::move(rows));
    m_count += part.m_count;
    for (auto& chunk : part.m_chunks)
        m_chunks.insert(m_chunks.empty() ? m_chunks.end() : m_chunks.end() - 1, std::move(chunk));
    part.m_parts.clear();
    part.m_count = 0;
    part.m_chunks.clear();
    part.m_left = 0;
}

void StoredFiles::index() {
    size_t n = 16;
    while (n < m_count * 2) n *= 2;
    m_slots.assign(n, 0);
    for (size_t p = 0; p < m_parts.size(); ++p)
        for (size_t i = 0; i < m_parts[p].size(); ++i) {
            size_t at = m_parts[p][i].hash & (n - 1);
            while (m_slots[at]) at = (at + 1) & (n - 1);
            m_slots[at] = (uint64_t{p} << 32 | i) + 1;
        }
}

StoredFile* StoredFiles::find(std::string_view path) {
    if (m_count == 0) return nullptr;
    const size_t mask = m_slots.size() - 1, h = hash_of(path);
    for (size_t at = h & mask; m_slots[at]; at = (at + 1) & mask) {
        const uint64_t place = m_slots[at] - 1;
        StoredFile& f = m_parts[place >> 32][place & 0xFFFFFFFFu];
        if (f.hash == h && f.path == path) return &f;
    }
    return nullptr;
}

util::Result<std::unordered_map<std::string, StoredFolder>> load_folders(sqlite3* c, const RootRange& range) {
    std::unordered_map<std::string, StoredFolder> out;
    db::Stmt st(
        c, std::string("SELECT path, parent, name, size, file_count, depth FROM folders") + range_of(range));
    if (auto s = bind_range(st, range); !s) return util::err(s.message());
    auto read = st.for_each_row<std::string, std::optional<std::string>, std::optional<std::string>,
                                std::optional<int64_t>, std::optional<int64_t>, std::optional<int64_t>>(
        [&](std::string path, std::optional<std::string> parent, std::optional<std::string> name,
            std::optional<int64_t> size, std::optional<int64_t> count, std::optional<int64_t> depth) {
            // A NULL never equals what the scan writes, so such a row is rewritten.
            StoredFolder f{parent.value_or("\x01"), name.value_or("\x01"), size.value_or(-1),
                           count.value_or(-1), depth.value_or(-1)};
            out.emplace(std::move(path), std::move(f));
        });
    if (!read) return util::err(read.message());
    return out;
}

util::Status StoredRows::load(const std::string& db_path, const RootRange& range) {
    auto conn = db::open_read(db_path);
    if (!conn) return conn.status();
    // A whole index is read in parts by id, each on a connection and thread of its own:
    // reading and decoding the rows is what the rescan's writer waits for.
    int parts = 1;
    int64_t top = 0;
    if (range.whole) {
        db::Stmt st(conn->get(), "SELECT coalesce(max(id), 0) FROM files");
        if (!st.ok()) return st.status();
        auto row = st.step();
        if (!row) return row.status();
        top = *row ? st.as_i64(0) : 0;
        if (top >= 65536) parts = LOAD_PARTS;
    }
    const auto bound = [&](int k) {
        if (k == 0) return std::numeric_limits<int64_t>::min();
        return k == parts ? std::numeric_limits<int64_t>::max() : top / parts * k;
    };
    std::vector<StoredFiles> rest(parts - 1);
    std::vector<std::future<util::Status>> jobs;
    try {
        // The folder rows beside the files, with a connection of their own.
        jobs.push_back(std::async(std::launch::async, [&] {
            auto own = db::open_read(db_path);
            if (!own) return own.status();
            auto f = load_folders(own->get(), range);
            if (!f) return f.status();
            folders = std::move(*f);
            return util::Status{};
        }));
        for (int k = 1; k < parts; ++k)
            jobs.push_back(std::async(std::launch::async, [&, k] {
                auto own = db::open_read(db_path);
                if (!own) return own.status();
                return rest[k - 1].load(own->get(), range, bound(k), bound(k + 1));
            }));
    } catch (const std::system_error& e) {
        for (auto& j : jobs) j.wait();
        return util::Status::fail(std::string("cannot read the stored rows: ") + e.what());
    }
    util::Status s = files.load(conn->get(), range, bound(0), bound(1));
    for (auto& j : jobs) {
        util::Status part = j.get();
        if (s && !part) s = part;
    }
    if (!s) return s;
    for (auto& part : rest) files.absorb(std::move(part));
    files.index();
    return {};
}

}  // namespace scan
