#include "db/recover.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "db/alone.h"
#include "db/fresh_file.h"
#include "db/index_file.h"
#include "db/log_check.h"
#include "db/own_files.h"
#include "db/pages.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "util/rename.h"

namespace db {
namespace {

// What a scan cannot rebuild, in the order it is copied: the Trash and shrink history first,
// then the user's rules and settings, and the caches of analyses that take long to make again
// (model answers, photo notes, fingerprints, vectors, hashes). The scan history goes with the
// scan's tables: a last scan whose results are gone would tell the user no scan is needed.
constexpr const char* KEPT_TABLES[] = {"trash_log",   "trash_uses", "trash_copies", "edit_log",
                                       "rules",       "meta",       "ilvo",         "vision",
                                       "media_cache", "embed",      "hash_cache"};

std::mutex LAST_MUTEX;
uint64_t LAST_SERIAL = 0;      // guarded by LAST_MUTEX
std::optional<Recovery> LAST;  // guarded by LAST_MUTEX

// Bounds on reading the damaged file, whose tree may lead SQLite to the same pages again and
// again (interior pages that point at the same children) for ever. The tables of a sound file
// hold no more bytes than the file, and fewer rows than a quarter of its bytes (a row takes at
// least four bytes of a page with its cell pointer): reading more rows than that, or more than
// twice the file's bytes, from all kept tables together means a tree that loops, and the
// reading ends there. Time: a sound table of any index is read in seconds (tens of megabytes
// a second); one still being read after a minute ends as a fault, and so does the reading of
// pages.
struct Bounds {
    int64_t rows = 0;
    int64_t bytes = 0;
};
constexpr std::chrono::seconds TABLE_TIME{60};
constexpr std::chrono::seconds PAGES_TIME{60};
// The longest row read from pages: the rows kept are small, and a long payload is most often a
// length that damage made up.
constexpr size_t MAX_PAYLOAD = 16 << 20;

// Ends every statement of the connection that runs past the deadline: its step fails with
// SQLITE_INTERRUPT, which ends the pass as a fault of the damaged file.
class Deadline {
  public:
    Deadline(sqlite3* c, std::chrono::seconds within) : m_conn(c), m_until(Clock::now() + within) {
        sqlite3_progress_handler(c, 1000, &Deadline::passed, this);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() { sqlite3_progress_handler(m_conn, 0, nullptr, nullptr); }

  private:
    using Clock = std::chrono::steady_clock;
    static int passed(void* self) { return Clock::now() > static_cast<Deadline*>(self)->m_until ? 1 : 0; }
    sqlite3* m_conn;
    Clock::time_point m_until;
};

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string joined(const std::vector<std::string>& parts, const std::string& sep,
                   const std::string& suffix = {}) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i] + suffix;
    return out;
}

// Columns the readers of the history need in every row, although the schema lets them be
// NULL: a row without them is what a damaged page reads as.
constexpr std::pair<const char*, const char*> NEEDED[] = {
    {"trash_log", "batch"}, {"trash_log", "original"}, {"edit_log", "batch"}, {"edit_log", "action"}};

// One column of a table as the new index declares it.
struct Column {
    std::string name;
    char affinity = 'b';    // SQLite's: 'i'nteger, 'r'eal, 't'ext, 'n'umeric, 'b'lob (none)
    bool required = false;  // never NULL in a sound row
    bool rowid = false;     // the INTEGER PRIMARY KEY that names the rowid (NULL in its record)
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    bool has_rowid = true;
    size_t min_values = 0;  // the fewest values a record of a row holds: up to the last required column
};

char affinity_of(std::string type) {
    for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (type.find("INT") != std::string::npos) return 'i';
    if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
        type.find("TEXT") != std::string::npos)
        return 't';
    if (type.empty() || type.find("BLOB") != std::string::npos) return 'b';
    if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
        type.find("DOUB") != std::string::npos)
        return 'r';
    return 'n';
}

// The columns of `table` of the index `c`, in their order; an empty list when it has none.
util::Result<Table> table_of(sqlite3* c, const std::string& table) {
    Table out{table, {}, true, 0};
    Stmt st(c, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?) ORDER BY cid");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, table); !b) return util::err(b.message());
    std::vector<size_t> keys;
    std::string key_type;
    auto read = st.walk([&](const Stmt& r) {
        Column col{r.as_text(0), affinity_of(r.as_text(1)), r.as_i64(2) != 0 || r.as_i64(3) > 0, false};
        for (const auto& [t, name] : NEEDED) col.required = col.required || (table == t && col.name == name);
        if (r.as_i64(3) > 0) {
            keys.push_back(out.columns.size());
            key_type = r.as_text(1);
        }
        out.columns.push_back(std::move(col));
    });
    if (!read) return util::err(read.message());
    if (out.columns.empty()) return out;
    out.has_rowid = Stmt(c, "SELECT rowid FROM " + quoted(table) + " LIMIT 0").ok();
    // A lone key declared INTEGER names the rowid.
    if (out.has_rowid && keys.size() == 1 && sqlite3_stricmp(key_type.c_str(), "INTEGER") == 0) {
        Column& key = out.columns[keys[0]];
        key.rowid = true;
        key.required = false;
    }
    for (size_t i = 0; i < out.columns.size(); ++i)
        if (out.columns[i].required) out.min_values = i + 1;
    return out;
}

// The rows `table` of the index `c` holds; -1 when they cannot be counted.
int64_t count_rows(sqlite3* c, const std::string& table) {
    Stmt st(c, "SELECT count(*) FROM " + quoted(table));
    if (!st.ok()) return -1;
    auto row = st.step();
    return row && *row ? st.as_i64(0) : -1;
}

// The value in column `col` of the statement's row.
Param param_of(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(sqlite3_column_int64(st, col));
        case SQLITE_FLOAT:
            return sqlite3_column_double(st, col);
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, col)));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
            return p ? Blob(p, p + sqlite3_column_bytes(st, col)) : Blob();
        }
        default:
            return nullptr;
    }
}

// SQLite's order of values under the BINARY collation: NULL, numbers, texts, blobs.
int compare(const Param& a, const Param& b) {
    auto rank = [](const Param& p) -> int {
        static constexpr int RANK[] = {0, 1, 1, 2, 3};
        return RANK[p.index()];
    };
    if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
    switch (rank(a)) {
        case 0:
            return 0;
        case 1: {
            if (a.index() == 1 && b.index() == 1) {
                const int64_t x = std::get<1>(a), y = std::get<1>(b);
                return x < y ? -1 : x > y;
            }
            auto num = [](const Param& p) {
                return p.index() == 1 ? static_cast<double>(std::get<1>(p)) : std::get<2>(p);
            };
            const double x = num(a), y = num(b);
            return x < y ? -1 : x > y;
        }
        default: {
            auto bytes = [](const Param& p) {
                return p.index() == 3 ? std::string_view(std::get<3>(p))
                                      : std::string_view(reinterpret_cast<const char*>(std::get<4>(p).data()),
                                                         std::get<4>(p).size());
            };
            const int c = bytes(a).compare(bytes(b));
            return c < 0 ? -1 : c > 0;
        }
    }
}

int compare(const std::vector<Param>& a, const std::vector<Param>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int c = compare(a[i], b[i]); c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size();
}

// What the damaged file has under a kept table's name: nothing (an older layout without it), a
// table of ours, or anything else (a view, a virtual table, a table with columns that are not
// ours), which is never read: reading a view may run a query without end.
enum class Found { None, Ours, Other };

util::Result<Found> found(sqlite3* from, const Table& want) {
    Stmt st(from, "SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, want.name); !b) return util::err(b.message());
    bool any = false, table = true;
    auto read = st.walk([&](const Stmt& r) {
        any = true;
        std::string sql = r.as_text(1);
        sql.resize(std::min<size_t>(sql.size(), 12));
        table = table && r.as_text(0) == "table" && sqlite3_stricmp(sql.c_str(), "CREATE TABLE") == 0;
    });
    if (!read) return util::err(read.message());
    if (!any) return Found::None;
    if (!table) return Found::Other;
    auto have = table_of(from, want.name);
    if (!have) return util::err(have.message());
    if (have->columns.empty()) return Found::Other;
    for (const auto& c : have->columns)
        if (std::none_of(want.columns.begin(), want.columns.end(),
                         [&](const Column& w) { return w.name == c.name; }))
            return Found::Other;
    return Found::Ours;
}

// The columns a table's rows are stored in order of: its rowid, or the primary key of a table
// without one. Reading in that order walks the table itself, never one of its indexes, and
// never sorts.
util::Result<std::vector<std::string>> key_of(sqlite3* c, const Table& t) {
    if (t.has_rowid) return std::vector<std::string>{"rowid"};
    Stmt st(c, "SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk");
    if (!st.ok()) return util::err(st.error());
    if (auto b = st.bind(1, t.name); !b) return util::err(b.message());
    std::vector<std::string> out;
    auto read = st.walk([&](const Stmt& r) { out.push_back(r.as_text(0)); });
    if (!read) return util::err(read.message());
    return out;
}

// Whether SQLite would sort the rows of `sql` in a temporary b-tree, which it fills with every
// row before it gives the first.
bool sorts(sqlite3* c, const std::string& sql) {
    Stmt plan(c, "EXPLAIN QUERY PLAN " + sql);
    if (!plan.ok()) return true;
    bool temp = false;
    const auto read = plan.walk([&](const Stmt& r) {
        temp = temp || r.as_text(r.column_count() - 1).find("TEMP B-TREE") != std::string::npos;
    });
    return !read || temp;
}

struct Copied {
    int64_t inserted = 0;  // rows written, a row written again over one before included
    bool complete = true;
    bool cleared = false;  // whether the rows the new table had were deleted
};

// Copies what can be read of `want` from `from` into `to` (inside the caller's transaction):
// in key order up to the first fault, then from the last row backward down to the row after
// the last one read, so that a damaged page in the middle loses only the rows on and around
// it. A row whose key is out of the pass's order, or that lacks a required value, is what a
// damaged page reads as and is passed over; so is a row the new table refuses. When `replace`
// is set, the rows `to` has are deleted once the damaged table answers. Reading ends within
// `left` and the table's time; any failure to write is the result.
util::Result<Copied> copy_table(sqlite3* from, sqlite3* to, const Table& want, bool replace, Bounds& left) {
    Copied out;
    auto what = found(from, want);
    if (!what) return Copied{0, false, false};
    if (*what == Found::None) return out;
    if (*what == Found::Other) return Copied{0, false, false};
    auto have = table_of(from, want.name);
    if (!have) return Copied{0, false, false};
    std::vector<std::string> cols;
    std::vector<bool> required;
    for (const auto& c : have->columns) {
        cols.push_back(quoted(c.name));
        required.push_back(std::any_of(want.columns.begin(), want.columns.end(),
                                       [&](const Column& w) { return w.name == c.name && w.required; }));
    }
    auto keys = key_of(from, *have);
    if (!keys || keys->empty()) return Copied{0, false, false};
    for (auto& k : *keys) k = quoted(k);
    const size_t nk = keys->size();
    const std::string& table = want.name;

    Stmt insert(to, "INSERT OR REPLACE INTO " + quoted(table) + "(" + joined(cols, ", ") + ") VALUES(" +
                        joined(std::vector<std::string>(cols.size(), "?"), ", ") + ")");
    if (!insert.ok()) return util::err(insert.error());

    // The key of the last row the forward pass kept.
    std::vector<Param> last;
    bool cleared = !replace;
    Deadline deadline(from, TABLE_TIME);

    // One pass; false when it ended on a fault of the damaged file or at a bound.
    auto pass = [&](bool backward) -> util::Result<bool> {
        std::string sql =
            "SELECT " + joined(*keys, ", ") + ", " + joined(cols, ", ") + " FROM " + quoted(table);
        if (backward && !last.empty())
            sql += " WHERE (" + joined(*keys, ", ") + ") > (" +
                   joined(std::vector<std::string>(nk, "?"), ", ") + ")";
        sql += " ORDER BY " + joined(*keys, ", ", backward ? " DESC" : "");
        // A read that would sort first (a key whose order is not the table's) is never made.
        if (sorts(from, sql)) return false;
        Stmt read(from, sql);
        if (!read.ok()) return false;
        if (backward)
            for (size_t i = 0; i < last.size(); ++i)
                if (auto b = read.bind(static_cast<int>(i + 1), last[i]); !b) return false;
        std::vector<Param> previous;  // the key of the row this pass kept last
        for (;;) {
            auto more = read.step();
            if (!more) return false;
            if (!cleared) {
                if (auto s = exec(to, "DELETE FROM " + quoted(table)); !s) return util::err(s.message());
                cleared = out.cleared = true;
            }
            if (!*more) return true;
            --left.rows;
            for (int i = 0; i < read.column_count(); ++i) {
                const int type = read.type(i);
                left.bytes -=
                    type == SQLITE_TEXT || type == SQLITE_BLOB ? sqlite3_column_bytes(read.raw(), i) : 8;
            }
            if (left.rows < 0 || left.bytes < 0) return false;
            std::vector<Param> key;
            for (size_t i = 0; i < nk; ++i) key.push_back(param_of(read.raw(), static_cast<int>(i)));
            const bool in_order = backward ? (previous.empty() || compare(key, previous) < 0) &&
                                                 (last.empty() || compare(key, last) > 0)
                                           : previous.empty() || compare(key, previous) > 0;
            bool whole = in_order;
            for (size_t i = 0; whole && i < cols.size(); ++i)
                whole = !required[i] || !read.is_null(static_cast<int>(nk + i));
            if (!whole) {
                out.complete = false;
                continue;
            }
            insert.reset();
            for (size_t i = 0; i < cols.size(); ++i)
                sqlite3_bind_value(insert.raw(), static_cast<int>(i + 1),
                                   sqlite3_column_value(read.raw(), static_cast<int>(nk + i)));
            if (auto s = insert.run(); s) {
                ++out.inserted;
            } else if (const int code = sqlite3_errcode(to) & 0xff;
                       code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH) {
                out.complete = false;
            } else {
                return util::err(s.message());
            }
            previous = key;
            if (!backward) last = std::move(key);
        }
    };
    auto forward = pass(false);
    if (!forward) return forward.status();
    if (*forward) return out;
    out.complete = false;
    if (auto backward = pass(true); !backward) return backward.status();
    return out;
}

// Every table of the index `c` whose rows a table b-tree holds, by its rowid: the layouts the
// leaf pages of a damaged file are told apart by.
util::Result<std::vector<Table>> rowid_tables(sqlite3* c) {
    Stmt st(c,
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!st.ok()) return util::err(st.error());
    std::vector<std::string> names;
    if (auto s = st.walk([&](const Stmt& r) { names.push_back(r.as_text(0)); }); !s)
        return util::err(s.message());
    std::vector<Table> out;
    for (const auto& name : names) {
        auto t = table_of(c, name);
        if (!t) return util::err(t.message());
        if (t->has_rowid && !t->columns.empty()) out.push_back(std::move(t).value());
    }
    return out;
}

// Whether `row` can be a row of `t`: no more values than it has columns (a row written before
// columns were added has fewer), every value of its column's type as SQLite stores it, NULL
// for the column that names the rowid, and every required value there. `whole` tells whether
// the row has every column.
bool fits(const Table& t, const pages::Row& row, bool& whole) {
    const auto& v = row.values;
    if (v.size() > t.columns.size() || v.size() < t.min_values) return false;
    whole = v.size() == t.columns.size();
    for (size_t i = 0; i < v.size(); ++i) {
        const Column& c = t.columns[i];
        const size_t type = v[i].index();  // null, integer, real, text, blob
        if (c.rowid) {
            if (type != 0) return false;
            continue;
        }
        if (type == 0) {
            if (c.required) return false;
            continue;
        }
        switch (c.affinity) {
            case 'i':
                if (type != 1) return false;
                break;
            case 'r':
                // A real without a fraction is stored as an integer.
                if (type != 1 && type != 2) return false;
                break;
            case 't':
                if (type != 3) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

// The one table of `tables` that every row of a page fits: a table the rows fit with all its
// columns before one they fit with fewer. Nothing when none fits, or more than one fits alike:
// a page whose table is in doubt is not read.
const Table* owner(const std::vector<Table>& tables, const std::vector<pages::Row>& rows, bool& whole) {
    const Table* found_whole = nullptr;
    const Table* found_part = nullptr;
    int wholes = 0, parts = 0;
    for (const Table& t : tables) {
        bool all = !rows.empty(), every_whole = true;
        for (const auto& r : rows) {
            bool w = false;
            all = all && fits(t, r, w);
            every_whole = every_whole && w;
            if (!all) break;
        }
        if (!all) continue;
        if (every_whole) {
            found_whole = &t;
            ++wholes;
        } else {
            found_part = &t;
            ++parts;
        }
    }
    whole = wholes == 1;
    if (wholes) return wholes == 1 ? found_whole : nullptr;
    return parts == 1 ? found_part : nullptr;
}

// The pages a damaged index is read from: its file, with the pages of a broken log over it
// (the newest readable frame of each page) when `log` names any.
struct DamagedPages {
    // `open`, when given, is a connection of this process to the file: the file is read through it.
    DamagedPages(const std::string& path, const LogCheck& log, sqlite3* open = nullptr)
        : file(open ? std::make_unique<pages::File>(open) : std::make_unique<pages::File>(path)),
          frames(path + "-wal") {
        read = file->reader();
        size = file->size();
        if (log.pages.empty()) return;
        read = pages::overlay(read, frames.reader(), log.page_size, log.pages);
        size = std::max(size, log.pages.rbegin()->first * log.page_size);
    }
    DamagedPages(const DamagedPages&) = delete;
    DamagedPages& operator=(const DamagedPages&) = delete;

    std::unique_ptr<pages::File> file;
    pages::File frames;
    pages::ReadAt read;
    uint64_t size = 0;
};

// Calls fn(rows, owner, whole) for each table leaf page of `from` (but the pages its free list
// names; only those of `only` when it is given) whose rows belong to one of `tables`, until fn
// returns false or the time is up. False when the pages have no layout at all.
template <class F>
bool each_owned_leaf(const DamagedPages& from, const std::map<uint64_t, uint64_t>* only,
                     const std::vector<Table>& tables, std::chrono::seconds within, F&& fn) {
    const auto until = std::chrono::steady_clock::now() + within;
    const auto layout = pages::layout(from.read, from.size);
    if (!layout) return false;
    const std::vector<bool> free = pages::free_pages(from.read, *layout);
    auto visit = [&](uint64_t p) {
        if (p < 1 || p > layout->pages || free[p]) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        auto leaf = pages::leaf(from.read, *layout, p, MAX_PAYLOAD);
        if (!leaf || leaf->rows.empty()) return true;
        bool whole = false;
        const Table* t = owner(tables, leaf->rows, whole);
        return !t || fn(leaf->rows, *t, whole && leaf->unread == 0);
    };
    if (only) {
        for (const auto& entry : *only)
            if (!visit(entry.first)) break;
    } else {
        for (uint64_t p = 1; p <= layout->pages; ++p)
            if (!visit(p)) break;
    }
    return true;
}

// What copying one kept table came to.
struct Kept {
    Table layout;
    bool replace = false;
    int64_t before = 0;  // the rows the new table had before the copy
    Copied copied;
};

// Adds, to the kept tables `wanted`, the rows of the leaf pages of the damaged index (those of
// `only`, when given) that belong to them, unless the new table has a row of that key already.
// Only tables stored by rowid are read so: the rows of a table without one are kept in an index
// b-tree, whose pages this does not read.
util::Status copy_pages(const DamagedPages& from, const std::map<uint64_t, uint64_t>* only, sqlite3* to,
                        const std::vector<Kept*>& wanted) {
    if (wanted.empty()) return {};
    auto tables = rowid_tables(to);
    if (!tables) return tables.status();
    // One statement for each table and count of values.
    std::map<std::pair<std::string, size_t>, Stmt> inserts;
    util::Status failed;
    each_owned_leaf(
        from, only, *tables, PAGES_TIME, [&](const std::vector<pages::Row>& rows, const Table& t, bool) {
            auto it =
                std::find_if(wanted.begin(), wanted.end(), [&](Kept* k) { return k->layout.name == t.name; });
            if (it == wanted.end()) return true;
            Kept& k = **it;
            if (k.replace && !k.copied.cleared) {
                if (auto s = exec(to, "DELETE FROM " + quoted(t.name)); !s) {
                    failed = s;
                    return false;
                }
                k.copied.cleared = true;
            }
            for (const auto& row : rows) {
                const size_t n = row.values.size();
                auto st = inserts.find({t.name, n});
                if (st == inserts.end()) {
                    std::vector<std::string> cols;
                    for (size_t i = 0; i < n; ++i) cols.push_back(quoted(t.columns[i].name));
                    st = inserts
                             .emplace(std::pair{t.name, n},
                                      Stmt(to, "INSERT OR IGNORE INTO " + quoted(t.name) + "(" +
                                                   joined(cols, ", ") + ") VALUES(" +
                                                   joined(std::vector<std::string>(n, "?"), ", ") + ")"))
                             .first;
                }
                Stmt& insert = st->second;
                if (!insert.ok()) {
                    failed = insert.status();
                    return false;
                }
                insert.reset();
                for (size_t i = 0; i < n; ++i)
                    if (auto b = insert.bind(static_cast<int>(i + 1),
                                             t.columns[i].rowid ? Param(row.rowid) : row.values[i]);
                        !b) {
                        failed = b;
                        return false;
                    }
                if (auto s = insert.run(); s) {
                    k.copied.inserted += sqlite3_changes(to);
                } else if (const int code = sqlite3_errcode(to) & 0xff;
                           code != SQLITE_CONSTRAINT && code != SQLITE_MISMATCH) {
                    failed = s;
                    return false;
                }
            }
            return true;
        });
    return failed;
}

// The tables of ours whose rows are stored by a rowid named by a column: their pages tell an
// index from another program's file best.
util::Result<std::vector<Table>> keyed_tables() {
    auto mem = open(":memory:");
    if (!mem) return util::err(mem.message());
    auto all = rowid_tables(mem->get());
    if (!all) return all;
    std::erase_if(*all, [](const Table& t) {
        return std::none_of(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.rowid; });
    });
    return all;
}

// Whether the file at `path` holds a leaf page whose every row is a whole row of a table of
// ours that names its rowid: what remains of an index whose header is gone. An index has such
// a page from the start (the built-in rules); another program's file has none.
bool has_our_pages(const std::string& path) {
    auto tables = keyed_tables();
    if (!tables) return false;
    bool found_one = false;
    const DamagedPages from(path, LogCheck{});
    each_owned_leaf(from, nullptr, *tables, PAGES_TIME,
                    [&](const std::vector<pages::Row>&, const Table&, bool whole) {
                        found_one = whole;
                        return !found_one;
                    });
    return found_one;
}

// Copies the kept tables of the damaged file at `path` (`from`, when SQLite could open it) into
// the new index `to`, inside the caller's transaction, and tells in `result` what the new
// tables hold of it. The rows are counted in the new table once copied: a key the damaged file
// gave twice is one row. The pages of a broken log that SQLite does not apply are read for
// every kept table.
util::Status copy_kept(sqlite3* from, sqlite3* to, const std::string& path, const LogCheck& log,
                       Recovery& result) {
    struct stat st {};
    int64_t bytes = 0;
    for (const char* suffix : {"", "-wal"})
        if (::stat((path + suffix).c_str(), &st) == 0) bytes += st.st_size;
    Bounds left{bytes / 4 + 1024, 2 * bytes + (1 << 20)};
    std::vector<Kept> kept;
    for (const char* table : KEPT_TABLES) {
        auto layout = table_of(to, table);
        if (!layout) return layout.status();
        Kept k{std::move(layout).value(), std::string_view(table) == "rules", count_rows(to, table), {}};
        if (!from) {
            k.copied.complete = false;
        } else {
            auto got = copy_table(from, to, k.layout, k.replace, left);
            if (!got) return got.status();
            k.copied = *got;
        }
        kept.push_back(std::move(k));
    }
    const DamagedPages damaged(path, log, from);
    std::vector<Kept*> unfinished, readable;
    for (auto& k : kept) {
        if (!k.layout.has_rowid || k.layout.columns.empty()) continue;
        readable.push_back(&k);
        if (!k.copied.complete) unfinished.push_back(&k);
    }
    if (auto s = copy_pages(damaged, nullptr, to, unfinished); !s) return s;
    if (!log.unapplied.empty())
        if (auto s = copy_pages(damaged, &log.unapplied, to, readable); !s) return s;
    result.unread_changes = static_cast<int64_t>(log.unread);
    for (const Kept& k : kept) {
        const int64_t now = count_rows(to, k.layout.name);
        // A table that had rows of its own before (the settings of the new index) tells only
        // the rows written into it, as far as it holds them.
        const int64_t rows = k.before == 0 || k.copied.cleared ? now : std::min(k.copied.inserted, now);
        result.rows.emplace_back(k.layout.name, std::max<int64_t>(rows, 0));
        if (!k.copied.complete) result.incomplete.push_back(k.layout.name);
    }
    return {};
}

// "<path>.<word>-<local date>-<time>", with a number after it when that name (or that name with
// "-wal" after it) is taken.
std::string kept_name(const std::string& path, const char* word = "damaged") {
    const time_t t = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + "." + word + "-" + stamp;
    std::string name = base;
    struct stat st {};
    for (int n = 2; ::lstat(name.c_str(), &st) == 0 || ::lstat((name + "-wal").c_str(), &st) == 0 ||
                    ::lstat((name + "-journal").c_str(), &st) == 0;
         ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

void remove_index_files(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
}

util::Status os_fail(const std::string& what) {
    return util::Status::fail(what + ": " + std::strerror(errno));
}

// Moves the damaged index (with its log) to `kept` and the new one to `path`. On failure the
// damaged file is put back.
util::Status swap_in(const std::string& path, const std::string& fresh, const std::string& kept) {
    struct stat st {};
    if (const int err = util::rename_no_replace(path, kept); err != 0) {
        errno = err;
        return os_fail(kept);
    }
    const bool had_log = ::lstat((path + "-wal").c_str(), &st) == 0;
    if (had_log && ::rename((path + "-wal").c_str(), (kept + "-wal").c_str()) != 0) {
        util::Status s = os_fail(kept + "-wal");
        ::rename(kept.c_str(), path.c_str());
        return s;
    }
    // The shared-memory index of the log is made again from the log by whoever opens it.
    ::unlink((path + "-shm").c_str());
    if (::rename(fresh.c_str(), path.c_str()) != 0) {
        util::Status s = os_fail(path);
        if (had_log) ::rename((kept + "-wal").c_str(), (path + "-wal").c_str());
        ::rename(kept.c_str(), path.c_str());
        return s;
    }
    return {};
}

}  // namespace

bool is_damage(std::string_view error) {
    return error == "database disk image is malformed" || error == "file is not a database" ||
           error.starts_with("malformed database schema");
}

bool confirm_damage(const std::string& path) {
    // A file that never was an index (another program's file named by mistake) is no damaged
    // index. Damage is a file too short for any database, one whose first page is gone (zeros,
    // or bytes that are no header) but whose other pages hold rows of an index, and an SQLite
    // file that no other program marked as its own and that SQLite cannot read.
    unsigned char head[72] = {};
    {
        const int fd = open_unlocked(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st {};
        const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const ssize_t got = plain ? ::pread(fd, head, sizeof head, 0) : -1;
        ::close(fd);
        if (got <= 0) return false;
        if (got < 16) return true;
        const bool sqlite = std::memcmp(head, "SQLite format 3", 16) == 0;
        if (!sqlite)
            return std::all_of(head, head + 16, [](unsigned char b) { return b == 0; }) ||
                   has_our_pages(path);
        // SQLite takes a file cut inside its header for an empty database.
        if (got < static_cast<ssize_t>(sizeof head) || st.st_size < 100) return true;
        const uint32_t app = static_cast<uint32_t>(head[68]) << 24 | static_cast<uint32_t>(head[69]) << 16 |
                             static_cast<uint32_t>(head[70]) << 8 | head[71];
        if (app != 0 && app != static_cast<uint32_t>(APPLICATION_ID)) return false;
    }
    if (check_log(path).state != LogState::Sound) return true;
    auto opened = connect(path, SQLITE_OPEN_READONLY);
    if (!opened) return is_damage(opened.message());
    Conn conn(*opened);
    sqlite3* raw = *opened;
    sqlite3_busy_timeout(raw, 10000);
    Stmt check(raw, "PRAGMA quick_check");
    if (!check.ok()) return is_damage(check.error());
    auto row = check.step();
    if (!row) return is_damage(row.message());
    return !*row || check.as_text(0) != "ok";
}

namespace {

// Makes `r` the last recovery.
Recovery noted(Recovery r) {
    std::lock_guard lock(LAST_MUTEX);
    LAST = r;
    ++LAST_SERIAL;
    return r;
}

// Renames the file beside the index at `path` named with `suffix` ("-wal" or "-journal"), written
// for another file, to "<path>.foreign-<local date>-<time><suffix>"; for a log, its index in
// shared memory is removed too, so that SQLite makes both again for the index. The new name.
util::Result<std::string> rename_aside(const std::string& path, const char* suffix) {
    if (auto why = read_only_reason(path)) return util::err(*why);
    const std::string aside = kept_name(path, "foreign") + suffix;
    if (const int err = util::rename_no_replace(path + suffix, aside); err != 0)
        return util::err(aside + ": " + std::strerror(err));
    if (std::strcmp(suffix, "-wal") == 0) ::unlink((path + "-shm").c_str());
    return aside;
}

// Whether the index file at `path` is in WAL mode by its header (its read and write versions).
bool in_wal_mode(const std::string& path) {
    unsigned char head[20];
    const int fd = open_unlocked(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    return read && std::memcmp(head, "SQLite format 3", 16) == 0 && head[18] == 2 && head[19] == 2;
}

}  // namespace

util::Status set_foreign_log_aside(const std::string& path, const std::string& journal) {
    auto aside = rename_aside(path, "-wal");
    if (!aside) {
        note_failed_recovery(aside.message());
        return aside.status();
    }
    Recovery result;
    result.foreign_log = *aside;
    result.index_new = made_fresh(path);
    result.foreign_journal = journal;
    noted(std::move(result));
    return {};
}

util::Result<std::string> set_journal_aside(const std::string& path) {
    struct stat st {};
    if (::stat((path + "-journal").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        !in_wal_mode(path))
        return std::string();
    auto aside = rename_aside(path, "-journal");
    if (!aside) note_failed_recovery(aside.message());
    return aside;
}

void note_journal_aside(const std::string& journal) {
    Recovery result;
    result.foreign_journal = journal;
    noted(std::move(result));
}

util::Result<Recovery> recover(const std::string& path) {
    const std::string fresh = path + ".recovering-" + std::to_string(::getpid());
    remove_index_files(fresh);
    Recovery result;
    // A log written for another file is never applied: it goes, and the file stays as it is. A
    // broken log is applied as SQLite applies it, and its frames past the break are read page by
    // page.
    // Only while nobody has the index open: a log in use is its writer's to keep or remove. Beside
    // a process that has it open, the file is recovered as it lies, without the log, which is
    // kept with the damaged file.
    const LogCheck log = check_log(path);
    const bool foreign = log.state == LogState::Foreign;
    if (foreign)
        if (Alone::take(path)) {
            if (auto s = set_foreign_log_aside(path); !s) return util::err(s.message());
            return last_recovery()->second;
        }
    util::Status copied = [&]() -> util::Status {
        // Nothing is renamed beside an index that this process must not write.
        if (auto why = read_only_reason(path)) return util::Status::fail(*why);
        auto made = open(fresh);
        if (!made) return made.status();
        auto opened = connect(foreign ? immutable_uri(path) : path, SQLITE_OPEN_READONLY);
        sqlite3* raw = opened ? *opened : nullptr;
        Conn damaged(raw);
        const int rc = opened ? SQLITE_OK : SQLITE_ERROR;
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(raw, 10000);
            // Lets a file shorter than its header says be read as far as it goes, and a schema
            // entry that does not parse be passed over (the connection writes nothing).
            (void)exec(raw, "PRAGMA writable_schema = ON");
        }
        Tx tx(made->get());
        if (!tx.begun()) return tx.begun();
        if (auto s = copy_kept(rc == SQLITE_OK ? raw : nullptr, made->get(), path, log, result); !s) return s;
        return tx.commit();
        // Closing the new file's only connection folds its log into it.
    }();
    struct stat st {};
    if (copied && ::lstat((fresh + "-wal").c_str(), &st) == 0)
        copied = util::Status::fail("cannot close the recovered index");
    if (copied) {
        result.kept = kept_name(path);
        copied = swap_in(path, fresh, result.kept);
    }
    if (!copied) {
        remove_index_files(fresh);
        note_failed_recovery(copied.message());
        return util::err(copied.message());
    }
    return noted(std::move(result));
}

namespace {

void note_not_recovered(const std::string& why, bool retrying) {
    Recovery failed;
    failed.failed = why.empty() ? "unknown error" : why;
    failed.retrying = retrying;
    std::lock_guard lock(LAST_MUTEX);
    LAST = std::move(failed);
    ++LAST_SERIAL;
}

}  // namespace

void note_failed_recovery(const std::string& why) {
    note_not_recovered(why, false);
}

void note_deferred_recovery(const std::string& why) {
    note_not_recovered(why, true);
}

void remove_dead_work_files(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".recovering-";
    DIR* d = ::opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = name.substr(prefix.size());
        const size_t digits = rest.find_first_not_of("0123456789");
        const std::string_view pid_text = rest.substr(0, digits), suffix = rest.substr(pid_text.size());
        if (pid_text.empty() || pid_text.size() > 9 || pid_text[0] == '0') continue;
        // The file, its log and journal, and the file the new index's schema is made in.
        if (suffix != "" && suffix != "-wal" && suffix != "-shm" && suffix != "-journal" &&
            !suffix.starts_with(".new-"))
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(std::string(pid_text)));
        // This process's own are left from before: one that runs holds the lock exclusive.
        if (pid != ::getpid() && !(::kill(pid, 0) != 0 && errno == ESRCH)) continue;
        dead.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : dead) ::unlink((folder + "/" + name).c_str());
}

std::optional<std::pair<uint64_t, Recovery>> last_recovery() {
    std::lock_guard lock(LAST_MUTEX);
    if (!LAST) return std::nullopt;
    return std::pair{LAST_SERIAL, *LAST};
}

}  // namespace db
