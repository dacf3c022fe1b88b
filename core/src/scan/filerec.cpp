/*
 * Derives a file's stored columns from its path and metadata and writes them to SQLite through
 * prepared inserts and updates. file_facts computes the derived values up front, so that
 * bind_values only has to copy them into parameters. The one-row insert, the many-row insert and
 * both updates share one parameter order, held by bind_values; a change to a column list must be
 * made there and in each statement text together.
 */
#include "scan/filerec.h"

#include <algorithm>

#include "db/paths.h"
#include "kind/kind.h"

namespace scan {

std::string_view ext_of(std::string_view name) {
    auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz", and a name ending in "." gives an empty extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

int64_t depth_of(std::string_view path) {
    return std::count(path.begin(), path.end(), '/');
}

FileFacts file_facts(std::string_view path, size_t name_at, const bulk::Meta& meta, bool whole, int64_t dir,
                     std::optional<std::pair<uint64_t, uint64_t>> sizes) {
    FileFacts r;
    r.size = sizes ? sizes->first : meta.alloc;
    r.logical = sizes ? sizes->second : meta.logical;
    r.created = meta.created;
    r.modified = meta.modified;
    r.accessed = meta.accessed;
    r.dev = meta.dev;
    r.ino = meta.ino;
    // A link count of 0 in the metadata is raised to 1, so `links` is never 0.
    r.links = whole ? 1 : std::max<uint32_t>(meta.nlink, 1);
    r.whole = whole;
    r.dataless = (meta.flags & 0x40000000u) != 0;
    // Directories normally carry execute bits as search permission, so a package folder would
    // otherwise look executable.
    r.exec = (meta.mode & 0111) != 0 && !whole;
    r.kind = kind::kind_of(ext_of(path.substr(name_at)), whole);
    // Needs r.kind, so it must follow the line that sets it.
    r.cat = static_cast<int>(kind::category(path, r.kind));
    r.dir = dir;
    return r;
}

FileRec file_rec_meta(std::string path, const bulk::Meta& meta, bool whole,
                      std::optional<std::pair<uint64_t, uint64_t>> sizes) {
    FileRec r;
    auto slash = path.rfind('/');
    r.name_at = slash == std::string::npos ? 0 : slash + 1;
    r.path = std::move(path);
    // Runs after the move because the facts are cut from r.path, and r.parent() needs both path
    // and name_at. Assigning through the base reference leaves those two members alone.
    static_cast<FileFacts&>(r) = file_facts(r.path, r.name_at, meta, whole, db::fnv1a(r.parent()), sizes);
    return r;
}

std::string_view FileRec::parent() const {
    // As db::parent_of: nothing without a "/", "/" for a name right below it.
    if (name_at == 0) return {};
    // "/a/b" has name_at 3 and gives "/a"; "/a" has name_at 1 and gives "/", where subtracting one
    // would leave nothing.
    return std::string_view(path).substr(0, name_at == 1 ? 1 : name_at - 1);
}

std::string insert_file_sql(std::string_view table) {
    // There are 19 columns but 18 parameters, since parent is written as a literal ''. On a
    // conflict with a unique index, REPLACE deletes the old row and inserts a new one.
    return "INSERT OR REPLACE INTO " + std::string(table) +
           "(path,parent,dir,name,ext,kind,size,logical,created,modified,accessed,is_package,dataless,dev,"
           "ino,"
           "scan_id,exec,cat,links) VALUES(?,'',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
}

std::string update_file_sql() {
    // ?1 (the path) is bound but unused: a row found by its path keeps it.
    return "UPDATE files SET parent='',dir=?2,name=?3,ext=?4,kind=?5,size=?6,logical=?7,created=?8,"
           "modified=?9,accessed=?10,is_package=?11,dataless=?12,dev=?13,ino=?14,scan_id=?15,exec=?16,"
           "cat=?17,links=?18,last_used=NULL,use_count=NULL WHERE id=?19";
}

std::string update_facts_sql() {
    // The same parameters; the path, folder, name, kind, package state and category are bound
    // but unused. SQLite rewrites only the indexes over the columns a statement sets, so the
    // name, kind and path indexes stay untouched.
    return "UPDATE files SET size=?6,logical=?7,created=?8,modified=?9,accessed=?10,dataless=?12,dev=?13,"
           "ino=?14,scan_id=?15,exec=?16,links=?18,last_used=NULL,use_count=NULL WHERE id=?19";
}

std::string insert_files_sql(std::string_view table, int rows) {
    std::string sql =
        "INSERT INTO " + std::string(table) +
        "(path,parent,dir,name,ext,kind,size,logical,created,modified,accessed,is_package,dataless,"
        "dev,ino,scan_id,exec,cat,links) VALUES";
    // `rows` must be at least 1, or the statement ends after VALUES and does not parse. The total
    // of 18 × rows must also stay within SQLite's parameter limit.
    for (int i = 0; i < rows; ++i)
        sql += std::string(i ? "," : "") + "(?,'',?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    return sql;
}

namespace {

// Binds one record's 18 values from parameter `at` + 1 on.
void bind_values(sqlite3_stmt* s, int at, std::string_view path, size_t name_at, const FileFacts& r,
                 int64_t scan_id) {
    const std::string_view kind = r.kind, name = path.substr(name_at), ext = ext_of(name);
    // Bound directly: this runs once per indexed file. An empty text is bound as '' (a
    // view with no data would bind NULL).
    auto text = [&](int i, std::string_view v) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the path and the kind
        // text must stay alive and unchanged until the statement has run.
        sqlite3_bind_text(s, at + i, v.data() ? v.data() : "", static_cast<int>(v.size()), SQLITE_STATIC);
    };
    text(1, path);
    sqlite3_bind_int64(s, at + 2, r.dir);
    text(3, name);
    text(4, ext);
    text(5, kind);
    sqlite3_bind_int64(s, at + 6, static_cast<int64_t>(r.size));
    sqlite3_bind_int64(s, at + 7, static_cast<int64_t>(r.logical));
    sqlite3_bind_double(s, at + 8, r.created);
    sqlite3_bind_double(s, at + 9, r.modified);
    sqlite3_bind_double(s, at + 10, r.accessed);
    // is_package holds 2 for a library member, 1 for a package and 0 for an ordinary file; member
    // wins if both flags are set.
    sqlite3_bind_int64(s, at + 11, r.member ? 2 : r.whole ? 1 : 0);
    sqlite3_bind_int64(s, at + 12, r.dataless ? 1 : 0);
    sqlite3_bind_int64(s, at + 13, r.dev);
    sqlite3_bind_int64(s, at + 14, static_cast<int64_t>(r.ino));
    sqlite3_bind_int64(s, at + 15, scan_id);
    sqlite3_bind_int64(s, at + 16, r.exec ? 1 : 0);
    sqlite3_bind_int64(s, at + 17, r.cat);
    sqlite3_bind_int64(s, at + 18, r.links);
}

void bind_rec(sqlite3_stmt* s, std::string_view path, size_t name_at, const FileFacts& r, int64_t scan_id) {
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    sqlite3_reset(s);
    bind_values(s, 0, path, name_at, r, scan_id);
}

}  // namespace

util::Status insert_file(db::Stmt& st, std::string_view path, size_t name_at, const FileFacts& facts,
                         int64_t scan_id) {
    bind_rec(st.raw(), path, name_at, facts, scan_id);
    util::Status out = st.run();
    // Drops the pointers into the caller's path, which may be freed once this returns; the
    // prepared statement outlives the call.
    sqlite3_clear_bindings(st.raw());
    return out;
}

void bind_file(sqlite3_stmt* s, int row, std::string_view path, size_t name_at, const FileFacts& facts,
               int64_t scan_id) {
    // Row 0 fills parameters 1 to 18, and row 2 starts at offset 36 and fills 37 to 54.
    bind_values(s, row * INSERT_FILES_PARAMS, path, name_at, facts, scan_id);
}

util::Status insert_file(db::Stmt& st, const FileRec& r, int64_t scan_id) {
    return insert_file(st, r.path, r.name_at, r, scan_id);
}

util::Status update_file(db::Stmt& st, std::string_view path, size_t name_at, const FileFacts& facts,
                         int64_t scan_id, int64_t id) {
    bind_rec(st.raw(), path, name_at, facts, scan_id);
    // The id follows the 18 shared values and must be bound after bind_rec, which resets the
    // statement first.
    sqlite3_bind_int64(st.raw(), 19, id);
    util::Status out = st.run();
    sqlite3_clear_bindings(st.raw());
    return out;
}

util::Status update_file(db::Stmt& st, const FileRec& r, int64_t scan_id, int64_t id) {
    return update_file(st, r.path, r.name_at, r, scan_id, id);
}

}  // namespace scan
