// The index file: connection settings, schema, additive upgrades, one-time migrations,
// the built-in rules and the upkeep after a scan. There is no schema version: column
// probes and keys in `meta` are the only record of what has been done.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"
#include "util/result.h"

namespace db {

// The mark an index carries in its header (PRAGMA application_id), which tells it from another
// program's SQLite file.
constexpr int32_t APPLICATION_ID = 0x504c4e4b;

// Every index has an id of its own, a random number other than 0, given when it is made. It is
// kept in `meta` (under INDEX_ID_KEY), where no other program writes, and in the header's user
// version (PRAGMA user_version, the 4 bytes at offset 60), which any program may write: its
// connections for writing put it back there in every transaction (db::tie_to_header), so that
// each transaction of its log carries it, and db::check_log tells a log written for another
// file. An index made before the id was kept in `meta` had it in the header only: its next open
// for writing copies it into `meta`, once.
inline constexpr const char* INDEX_ID_KEY = "index_id";

// Columns of `files`; the scan builds its replacement table from the same text.
extern const char* const FILES_COLUMNS;
// The secondary indexes of `files`, one batch (files_path is created apart).
extern const char* const FILES_INDEXES;

// What a file is refused with when it is another program's database.
inline constexpr const char* NOT_AN_INDEX = "not an index: the file is another program's database";

// What an index whose log is broken, or is another program's, is refused with: SQLite's words
// for a damaged file, which the callers recover.
inline constexpr const char* LOG_DAMAGE = "database disk image is malformed";

// Whether the existing file at `path` may be opened as an index, found out without writing
// to it or beside it: a missing or empty file, a file with the mark, or an SQLite file without
// any mark that has no tables or whose tables of an index's names have the columns an index
// has had from the first (an index made before indexes were marked). Another program's SQLite
// file fails with NOT_AN_INDEX; a file that is no SQLite file fails as SQLite fails it, for the
// caller to tell a damaged index from another program's file. A file that a connection of this
// process has open passes unread: it is this process's index, and reading it outside SQLite
// would drop the connection's locks. The log is not looked at here (db::open judges it).
util::Status check_index(const std::string& path);

// "file:<path>?immutable=1", to open with SQLITE_OPEN_URI: the file read as it is on disk, with
// no lock taken, no log made and none read.
std::string immutable_uri(const std::string& path);

// Opens (creating) the index for writing and brings it up to date. On failure the
// connection is closed and the first SQLite error is returned. A file that exists is opened
// only when it is empty or an index (marked as one, or made before indexes were marked and
// holding only tables of an index's layout): another program's SQLite file is refused before
// anything is written to it, and a file that is no SQLite file answers "file is not a
// database". The first open of a file in this process judges the log beside it, when nobody
// has the index open (db::Alone): a broken log fails with LOG_DAMAGE, for the caller to
// recover the index, and one written for another file, or on another version of this one, is
// set aside (db::set_foreign_log_aside). An open while another connection of this process has
// the file open reads none of its files outside SQLite: it is open_again().
util::Result<Conn> open(const std::string& path);

// For tests: how many integrity checks of a whole file the judgement of logs has begun in this
// process (two for each log it could not clear by cheaper means).
uint64_t whole_checks();

// A further connection for writing to an index another connection of this process has open:
// only SQLite opens the file. The schema pass is made again only when the schema moved since
// this process brought the file up to date; otherwise only the connection's settings are made,
// with no write and so no sync. A file this process has no connection to is opened by open().
util::Result<Conn> open_again(const std::string& path);

// Opens a read-only connection with a 64 MiB page cache; changes nothing in the file. When the
// index cannot be written (db::read_only_reason), nobody else has it open, and the log beside it
// was written for another file (db::check_log finds it Foreign), the file is read as it lies on
// disk, without the log: such a log is never applied, and is not set aside beside an index that
// cannot be written. A further connection reads as this process's first one does. `log_left`
// (when given) tells whether the log is left unread.
util::Result<Conn> open_read(const std::string& path, bool* log_left = nullptr);

// Upkeep after a scan: categories, folder keys, hash_cache layout, file indexes, free pages.
util::Status upgrade(sqlite3* c);

// Fills files.dir where it is NULL and creates files_dir.
util::Status upgrade_dirs(sqlite3* c);

// Whether a stored rule is one the index seeds, still as it was seeded (kind, pattern and note
// alike): a rule Plenko brought, not one the user wrote.
bool is_seeded_rule(std::string_view kind, std::string_view pattern, std::string_view note);

// Whether the index (of any table) named `name` exists.
util::Result<bool> has_index(sqlite3* c, std::string_view name);

// What upgrade() does with free pages, from page_count, freelist_count and auto_vacuum.
enum class Vacuum { None, Incremental, Full };
Vacuum vacuum_plan(int64_t page_count, int64_t freelist_count, int64_t auto_vacuum);

}  // namespace db
