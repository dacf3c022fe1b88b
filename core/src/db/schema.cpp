#include "db/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "db/alone.h"
#include "db/fresh_file.h"
#include "db/index_file.h"
#include "db/log_base.h"
#include "db/log_check.h"
#include "db/own_files.h"
#include "db/paths.h"
#include "db/projects.h"
#include "db/recover.h"
#include "kind/kind.h"

namespace db {

const char* const FILES_COLUMNS =
    "id INTEGER PRIMARY KEY, path TEXT NOT NULL, parent TEXT, dir INTEGER, name TEXT NOT NULL,\n"
    "  ext TEXT, kind TEXT, size INTEGER NOT NULL, logical INTEGER NOT NULL,\n"
    "  created REAL, modified REAL, accessed REAL, last_used REAL, use_count INTEGER,\n"
    "  is_package INTEGER DEFAULT 0, dataless INTEGER DEFAULT 0, dev INTEGER, ino INTEGER,\n"
    "  full_hash TEXT, scan_id INTEGER, exec INTEGER DEFAULT 0, cat INTEGER, links INTEGER";

const char* const FILES_INDEXES =
    "CREATE INDEX IF NOT EXISTS files_dir ON files(dir, size DESC);\n"
    "CREATE INDEX IF NOT EXISTS files_size ON files(size DESC);\n"
    "CREATE INDEX IF NOT EXISTS files_kind ON files(kind);\n"
    "CREATE INDEX IF NOT EXISTS files_cat ON files(cat, size);\n"
    "CREATE INDEX IF NOT EXISTS files_name ON files(name);\n"
    "CREATE INDEX IF NOT EXISTS files_real ON files((CASE WHEN is_package = 2 THEN logical ELSE size END) "
    "DESC);\n"
    // Files with other names, few in most homes: the folder listing counts them per folder.
    "CREATE INDEX IF NOT EXISTS files_linked ON files(path, size, dev, ino) WHERE links > 1;\n"
    "CREATE INDEX IF NOT EXISTS files_linked_inode ON files(dev, ino, path, size) WHERE links > 1;\n"
    // The project files, a few in any home, that tell the project folders (db/projects.h); the
    // list is project_exts_sql().
    "CREATE INDEX IF NOT EXISTS files_project ON files(path) WHERE lower(ext) IN "
    "('als','ardour','blend','bwproject','cpr','flp','kdenlive','osp','prproj','rpp','song','veg');\n";

namespace {

// The layout a new file takes before its first table, and the connection's settings, outside
// any transaction (the journal mode cannot change inside one). New index files get 16 KiB pages
// (the setting does nothing to a file that has tables): building the file indexes of a first
// scan took about a quarter less than with 4 KiB.
const char* const FILE_LAYOUT = R"SQL(
PRAGMA page_size = 16384;
PRAGMA auto_vacuum = INCREMENTAL;
)SQL";
const char* const CONNECTION_PRAGMAS = R"SQL(
PRAGMA synchronous = NORMAL;
PRAGMA temp_store = MEMORY;
PRAGMA journal_size_limit = 67108864;
)SQL";

const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS scans(id INTEGER PRIMARY KEY, root TEXT NOT NULL, started_at REAL, finished_at REAL,
  state TEXT, file_count INTEGER DEFAULT 0, total_bytes INTEGER DEFAULT 0, error_count INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS folders(path TEXT PRIMARY KEY, parent TEXT, name TEXT, size INTEGER,
  file_count INTEGER, depth INTEGER, scan_id INTEGER);
CREATE INDEX IF NOT EXISTS folders_parent ON folders(parent);
CREATE TABLE IF NOT EXISTS folder_history(scan_id INTEGER, path TEXT, size INTEGER, PRIMARY KEY(scan_id, path));
CREATE TABLE IF NOT EXISTS hash_cache(path TEXT PRIMARY KEY, logical INTEGER, modified REAL, hash TEXT,
  head BLOB, early BLOB, changed INTEGER, ino INTEGER) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS dup_groups(id INTEGER PRIMARY KEY, hash TEXT UNIQUE, size INTEGER, count INTEGER,
  wasted INTEGER, keeper INTEGER, user_count INTEGER DEFAULT 0, user_wasted INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS dup_members(group_id INTEGER, file_id INTEGER, app_owned TEXT,
  PRIMARY KEY(group_id, file_id));
CREATE INDEX IF NOT EXISTS dup_members_file ON dup_members(file_id);
CREATE TABLE IF NOT EXISTS rules(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, pattern TEXT NOT NULL, note TEXT,
  created REAL, mode TEXT DEFAULT 'glob', threshold REAL, vec BLOB, vec_sig TEXT);
CREATE TABLE IF NOT EXISTS ilvo(path TEXT PRIMARY KEY, cache_key TEXT, action TEXT, action_conf REAL,
  importance REAL, recreatable INTEGER, raw TEXT);
CREATE TABLE IF NOT EXISTS vision(path TEXT PRIMARY KEY, cache_key TEXT, faces INTEGER, utility INTEGER,
  aesthetic REAL, memory REAL, tag TEXT, labels TEXT, embedding BLOB);
CREATE TABLE IF NOT EXISTS media_cache(path TEXT PRIMARY KEY, cache_key TEXT, dhash INTEGER, fprint TEXT,
  meta TEXT);
CREATE TABLE IF NOT EXISTS edit_log(id INTEGER PRIMARY KEY, batch TEXT, at REAL, action TEXT, original TEXT,
  output TEXT, before INTEGER, after INTEGER, detail TEXT, trashed TEXT, undone INTEGER DEFAULT 0,
  kind TEXT DEFAULT 'media');
CREATE INDEX IF NOT EXISTS edit_log_batch ON edit_log(batch);
CREATE INDEX IF NOT EXISTS edit_log_output ON edit_log(output);
CREATE TABLE IF NOT EXISTS skipped(path TEXT PRIMARY KEY, reason TEXT, scan_id INTEGER);
CREATE TABLE IF NOT EXISTS trash_log(id INTEGER PRIMARY KEY, batch TEXT, original TEXT, trashed TEXT,
  size INTEGER, at REAL, restored INTEGER DEFAULT 0, source TEXT DEFAULT 'manual');
-- The last use and use count the index had for each trashed file that had or could have one
-- (sub: its path below the logged item, '' for the item itself), given back when it is put back.
CREATE TABLE IF NOT EXISTS trash_uses(entry INTEGER NOT NULL, sub TEXT NOT NULL, last_used REAL,
  use_count INTEGER, PRIMARY KEY(entry, sub)) WITHOUT ROWID;
-- The copy group (its dup_groups hash) of each trashed file that was in one, with its length
-- and modification time then, so that putting it back puts it back into its group.
CREATE TABLE IF NOT EXISTS trash_copies(entry INTEGER NOT NULL, sub TEXT NOT NULL, hash TEXT NOT NULL,
  logical INTEGER, modified REAL, PRIMARY KEY(entry, sub)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS meta(k TEXT PRIMARY KEY, v TEXT);
CREATE TABLE IF NOT EXISTS embed(path TEXT PRIMARY KEY, cache_key TEXT, modality INTEGER, vec BLOB)
  WITHOUT ROWID;
)SQL";

struct Seed {
    const char* kind;
    const char* pattern;
    const char* note;
};

// The desktop's Trash is its file manager's business.
constexpr const char* TRASH_NOTE = "Trash is managed by the file manager";
constexpr const char* APP_DATA_NOTE = "App data and settings";
constexpr const char* INSTALLERS_NOTE = "Installers left in Downloads";

// The rules a new index starts with. The applications' own data and settings live in the
// XDG config and data folders; the photo library is a "….photoslibrary" folder.
constexpr Seed BUILTIN_RULES[] = {
    {"protect", "~/.config", APP_DATA_NOTE},        {"protect", "~/.local/share", APP_DATA_NOTE},
    {"protect", ".git", "Version control"},         {"protect", "*.photoslibrary", "Photos library"},
    {"flag", "~/Downloads/*.deb", INSTALLERS_NOTE}, {"flag", "~/Downloads/*.rpm", INSTALLERS_NOTE},
    {"flag", "~/Downloads/*.run", INSTALLERS_NOTE}, {"flag", "~/Downloads/*.flatpakref", INSTALLERS_NOTE},
};

// Seeded once under their own key, so indexes made before they existed get them too.
constexpr Seed LINUX_RULES[] = {
    {"exclude", "~/.local/share/Trash", TRASH_NOTE},
};

// Rules that older indexes were seeded with, for folders this system does not have, and what
// stands in for each here (nothing for most). Only a row still as it was seeded is replaced.
struct Replaced {
    Seed old;
    std::vector<Seed> now;
};

// The installers users download here, in place of the disk images and packages of another
// system that older indexes flagged. Either old row still as seeded brings the whole set.
const std::vector<Replaced>& replaced_installers() {
    static const std::vector<Seed> here = [] {
        std::vector<Seed> out;
        for (const Seed& s : BUILTIN_RULES)
            if (std::string_view(s.note) == INSTALLERS_NOTE) out.push_back(s);
        return out;
    }();
    static const std::vector<Replaced> list = {
        {{"flag", "~/Downloads/*.dmg", INSTALLERS_NOTE}, here},
        {{"flag", "~/Downloads/*.pkg", INSTALLERS_NOTE}, here},
    };
    return list;
}

// An AppImage is the program itself, not its installer: older indexes flagged it as one.
const std::vector<Replaced>& replaced_appimage() {
    static const std::vector<Replaced> list = {{{"flag", "~/Downloads/*.AppImage", INSTALLERS_NOTE}, {}}};
    return list;
}

const std::vector<Replaced>& replaced_rules() {
    static const std::vector<Replaced> list = {
        {{"exclude", "~/.Trash", TRASH_NOTE}, {}},
        {{"exclude", "~/Library/Mobile Documents", "iCloud Drive: may trigger downloads"}, {}},
        {{"exclude", "~/Library/CloudStorage", "Cloud providers: may trigger downloads"}, {}},
        {{"protect", "~/Library", APP_DATA_NOTE},
         {{"protect", "~/.config", APP_DATA_NOTE}, {"protect", "~/.local/share", APP_DATA_NOTE}}},
        {{"protect", "*.musiclibrary", "Music library"}, {}},
    };
    return list;
}

bool same_seed(const Seed& s, std::string_view kind, std::string_view pattern, std::string_view note) {
    return kind == s.kind && pattern == s.pattern && note == s.note;
}

struct AddedColumn {
    const char* table;
    const char* column;
    const char* decl;
};

// Columns that files made before them lack. SCHEMA holds them all, in the order these add
// them, so a new file is made without a rewrite of its schema for each.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"files", "exec", "INTEGER DEFAULT 0"},
    // Why a scan of the root ended in an error; NULL for every other end.
    {"scans", "error", "TEXT"},
    {"dup_members", "app_owned", "TEXT"},
    {"dup_groups", "user_count", "INTEGER DEFAULT 0"},
    {"dup_groups", "user_wasted", "INTEGER DEFAULT 0"},
    {"files", "cat", "INTEGER"},
    {"hash_cache", "head", "BLOB"},
    {"hash_cache", "early", "BLOB"},
    {"files", "dir", "INTEGER"},
    {"trash_log", "source", "TEXT DEFAULT 'manual'"},
    {"edit_log", "kind", "TEXT DEFAULT 'media'"},
    {"rules", "mode", "TEXT DEFAULT 'glob'"},
    {"rules", "threshold", "REAL"},
    {"rules", "vec", "BLOB"},
    {"rules", "vec_sig", "TEXT"},
    // The file's link count; NULL in rows written before it was kept, which the next scan
    // writes again.
    {"files", "links", "INTEGER"},
    // The top of the file system of the root's own disk when it was scanned (scan/volume.h);
    // NULL for a root on the root file system and in rows written before it was kept.
    {"scans", "disk", "TEXT"},
    // The file's change time (nanoseconds) and file number when its row was read; NULL in rows
    // written before they were kept, which are not trusted for a file that has them.
    {"hash_cache", "changed", "INTEGER"},
    {"hash_cache", "ino", "INTEGER"},
};

// A one-time step is done when its meta key holds a text; anything else means not done.
util::Result<bool> meta_done(sqlite3* c, const char* key) {
    return exists(c, "SELECT 1 FROM meta WHERE k = ? AND typeof(v) = 'text'", {std::string(key)});
}

util::Status set_meta_done(sqlite3* c, const char* key) {
    Stmt st(c, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, '1')");
    if (!st.ok()) return st.status();
    if (auto s = st.bind(1, std::string(key)); !s) return s;
    return st.run();
}

util::Status seed_rules(sqlite3* c, const char* key, const Seed* begin, const Seed* end) {
    auto done = meta_done(c, key);
    if (!done) return done.status();
    if (*done) return {};
    for (const Seed* s = begin; s != end; ++s) {
        Stmt st(c, "INSERT INTO rules(kind, pattern, note, created) VALUES(?,?,?,?)");
        if (!st.ok()) return st.status();
        if (auto b =
                st.bind_all({std::string(s->kind), std::string(s->pattern), std::string(s->note), now()});
            !b)
            return b;
        if (auto r = st.run(); !r) return r;
    }
    return set_meta_done(c, key);
}

util::Status add_columns(sqlite3* c) {
    for (const auto& a : ADDED_COLUMNS) {
        Stmt probe(c, std::string("SELECT ") + a.column + " FROM " + a.table + " LIMIT 0");
        if (probe.ok()) continue;
        if (auto s =
                exec(c, std::string("ALTER TABLE ") + a.table + " ADD COLUMN " + a.column + " " + a.decl);
            !s)
            return s;
    }
    return {};
}

util::Status migrate_app_owned(sqlite3* c) {
    auto done = meta_done(c, "app_owned_v1");
    if (!done) return done.status();
    if (*done) return {};
    struct Member {
        int64_t group, file;
        std::string path, ext;
        bool exec;
    };
    std::vector<Member> members;
    {
        Stmt st(c,
                "SELECT m.group_id, m.file_id, f.path, coalesce(f.ext, ''), coalesce(f.exec, 0) "
                "FROM dup_members m JOIN files f ON f.id = m.file_id");
        if (!st.ok()) return st.status();
        // Lenient reads: a member of no group is passed over, the rest is read as it comes.
        auto read = st.walk([&](const Stmt& r) {
            if (r.type(0) != SQLITE_INTEGER) return;
            members.push_back({r.as_i64(0), r.as_i64(1), r.as_text(2), r.as_text(3), r.as_i64(4) != 0});
        });
        if (!read) return read;
    }
    Stmt up(c, "UPDATE dup_members SET app_owned = ? WHERE group_id = ? AND file_id = ?");
    if (!up.ok()) return up.status();
    for (const auto& m : members) {
        auto owner = kind::app_owned(m.path, m.ext, m.exec);
        if (!owner) continue;
        up.reset();
        if (auto s = up.bind_all({std::string(*owner), m.group, m.file}); !s) return s;
        if (auto s = up.run(); !s) return s;
    }
    return exec(c,
                "UPDATE dup_groups SET user_count = (SELECT count(*) FROM dup_members m "
                "WHERE m.group_id = dup_groups.id AND m.app_owned IS NULL);"
                "UPDATE dup_groups SET user_wasted = size * max(user_count - 1, 0);"
                "INSERT OR REPLACE INTO meta(k, v) VALUES('app_owned_v1', '1');");
}

util::Status migrate_vision(sqlite3* c) {
    auto done = meta_done(c, "vision_clip_dropped_v1");
    if (!done) return done.status();
    if (*done) return {};
    return exec(c,
                "UPDATE vision SET embedding = NULL, tag = NULL, memory = NULL WHERE length(embedding) > 0;"
                "INSERT OR REPLACE INTO meta(k, v) VALUES('vision_clip_dropped_v1', '1');");
}

// Earlier scans stored a file's birth time as its creation time, which on a copied or restored
// home is the day of the copy for every file. A scan now stores the earlier of the birth and
// the modification time (the modification time where there is no birth time); rows stored
// before are brought to that once, so that Clean Up reads the right ages before any rescan.
util::Status mend_created(sqlite3* c) {
    auto done = meta_done(c, "created_not_after_modified_v1");
    if (!done) return done.status();
    if (*done) return {};
    return exec(c,
                "UPDATE files SET created = modified WHERE modified IS NOT NULL "
                "AND (created IS NULL OR created = 0 OR created > modified);"
                "INSERT OR REPLACE INTO meta(k, v) VALUES('created_not_after_modified_v1', '1');");
}

// Earlier duplicate passes grouped identical files across file systems, so a backup disk's
// copies counted as extra copies of the home's. Such groups go once, members and all; the
// next duplicate pass groups their files again, each disk on its own.
util::Status drop_cross_device_groups(sqlite3* c) {
    auto done = meta_done(c, "dupes_per_device_v1");
    if (!done) return done.status();
    if (*done) return {};
    return exec(c,
                "CREATE TEMP TABLE crossing_groups AS SELECT m.group_id AS id FROM dup_members m "
                "JOIN files f ON f.id = m.file_id GROUP BY m.group_id HAVING count(DISTINCT f.dev) > 1;"
                "DELETE FROM dup_members WHERE group_id IN (SELECT id FROM crossing_groups);"
                "DELETE FROM dup_groups WHERE id IN (SELECT id FROM crossing_groups);"
                "DROP TABLE crossing_groups;"
                "INSERT OR REPLACE INTO meta(k, v) VALUES('dupes_per_device_v1', '1');");
}

// Earlier duplicate passes grouped the files of project folders with copies elsewhere, so a
// project's samples counted as extra copies. They leave their groups once; later passes never
// group them.
util::Status drop_project_groups(sqlite3* c) {
    auto done = meta_done(c, "project_copies_v1");
    if (!done) return done.status();
    if (*done) return {};
    if (auto s = drop_project_copies(c); !s) return s;
    return set_meta_done(c, "project_copies_v1");
}

// Replaces, once under the key, the seeded rules this system has no use for by their
// counterparts here. A row the user changed, or a rule of the user's own with the same pattern,
// stays.
util::Status replace_rules(sqlite3* c, const char* key, const std::vector<Replaced>& list) {
    auto done = meta_done(c, key);
    if (!done) return done.status();
    if (*done) return {};
    for (const Replaced& r : list) {
        Stmt del(c,
                 "DELETE FROM rules WHERE kind = ? AND pattern = ? AND note IS ? "
                 "AND coalesce(mode, 'glob') = 'glob' AND threshold IS NULL AND vec IS NULL");
        if (!del.ok()) return del.status();
        if (auto b =
                del.bind_all({std::string(r.old.kind), std::string(r.old.pattern), std::string(r.old.note)});
            !b)
            return b;
        if (auto s = del.run(); !s) return s;
        if (sqlite3_changes(c) == 0) continue;
        for (const Seed& n : r.now) {
            Stmt add(c,
                     "INSERT INTO rules(kind, pattern, note, created) SELECT ?1, ?2, ?3, ?4 "
                     "WHERE NOT EXISTS (SELECT 1 FROM rules WHERE kind = ?1 AND pattern = ?2)");
            if (!add.ok()) return add.status();
            if (auto b =
                    add.bind_all({std::string(n.kind), std::string(n.pattern), std::string(n.note), now()});
                !b)
                return b;
            if (auto s = add.run(); !s) return s;
        }
    }
    return set_meta_done(c, key);
}

// Marks the file as an index (written only when the mark is missing).
util::Status mark_index(sqlite3* c) {
    Stmt st(c, "PRAGMA application_id");
    if (!st.ok()) return st.status();
    auto row = st.step();
    if (!row) return row.status();
    if (*row && st.as_i64(0) == APPLICATION_ID) return {};
    return exec(c, "PRAGMA application_id = " + std::to_string(APPLICATION_ID));
}

util::Result<int64_t> pragma_int(sqlite3* c, const char* sql);

// The index's id kept in `meta`; 0 when none is kept there.
util::Result<int32_t> kept_id(sqlite3* c) {
    Stmt st(c, std::string("SELECT CAST(v AS INTEGER) FROM meta WHERE k = '") + INDEX_ID_KEY + "'");
    if (!st.ok()) return util::err(st.error());
    auto row = st.step();
    if (!row) return util::err(row.message());
    const int64_t id = *row ? st.as_i64(0) : 0;
    return id > 0 && id <= INT32_MAX ? static_cast<int32_t>(id) : 0;
}

// Gives the file its id, kept in `meta` and, for the log's frames to carry it, in the header's
// user version (written only when it differs): a random number that no other file is likely to
// have, kept for the file's life. A file made before the id was kept in `meta` keeps the one its
// header carries, copied there once; one whose header another program wrote gets it back.
util::Status give_id(sqlite3* c) {
    auto kept = kept_id(c);
    if (!kept) return kept.status();
    auto header = pragma_int(c, "PRAGMA user_version");
    if (!header) return header.status();
    int32_t id = *kept;
    if (id == 0) {
        if (*header > 0 && *header <= INT32_MAX) {
            id = static_cast<int32_t>(*header);
        } else {
            std::random_device random;
            std::uniform_int_distribution<int32_t> ids(1, INT32_MAX);
            id = ids(random);
        }
        Stmt keep(c, "INSERT OR REPLACE INTO meta(k, v) VALUES(?, ?)");
        if (!keep.ok()) return keep.status();
        if (auto s = keep.bind_all({std::string(INDEX_ID_KEY), std::to_string(id)}); !s) return s;
        if (auto s = keep.run(); !s) return s;
    }
    if (*header == id) return {};
    return exec(c, "PRAGMA user_version = " + std::to_string(id));
}

// Ties connection `c` to the index's header and its id (db::tie_to_header).
void tie_to_index(sqlite3* c) {
    auto id = kept_id(c);
    tie_to_header(c, APPLICATION_ID, id ? *id : 0);
}

// Everything opening brings up to date, inside the caller's transaction.
util::Status schema_steps(sqlite3* c) {
    if (auto s = mark_index(c); !s) return s;
    if (auto s = exec(c, SCHEMA); !s) return s;
    if (auto s = give_id(c); !s) return s;
    if (auto s = exec(c, std::string("CREATE TABLE IF NOT EXISTS files(") + FILES_COLUMNS + ");"); !s)
        return s;
    auto unique_path = has_index(c, "sqlite_autoindex_files_1");
    if (!unique_path) return unique_path.status();
    if (!*unique_path)
        if (auto s = exec(c, "CREATE UNIQUE INDEX IF NOT EXISTS files_path ON files(path);"); !s) return s;
    if (auto s = seed_rules(c, "rules_seeded", std::begin(BUILTIN_RULES), std::end(BUILTIN_RULES)); !s)
        return s;
    if (auto s = add_columns(c); !s) return s;
    if (auto s = seed_rules(c, "linux_seeds_v1", std::begin(LINUX_RULES), std::end(LINUX_RULES)); !s)
        return s;
    if (auto s = replace_rules(c, "linux_rules_v2", replaced_rules()); !s) return s;
    if (auto s = replace_rules(c, "linux_installers_v1", replaced_installers()); !s) return s;
    if (auto s = replace_rules(c, "linux_appimage_v1", replaced_appimage()); !s) return s;
    if (auto s = exec(c, "DROP INDEX IF EXISTS files_hash;"); !s) return s;
    // Opening a large index must never build indexes: that is left to the scan's upkeep.
    auto any_file = exists(c, "SELECT 1 FROM files LIMIT 1");
    if (!any_file) return any_file.status();
    if (!*any_file)
        if (auto s = exec(c, FILES_INDEXES); !s) return s;
    if (auto s = migrate_app_owned(c); !s) return s;
    if (auto s = migrate_vision(c); !s) return s;
    if (auto s = mend_created(c); !s) return s;
    if (auto s = drop_cross_device_groups(c); !s) return s;
    if (auto s = drop_project_groups(c); !s) return s;
    if (auto s = exec(c, "UPDATE scans SET state = 'interrupted' WHERE state = 'running'"); !s) return s;
    return exec(c,
                "DELETE FROM rules WHERE pattern = '~/Documents' "
                "AND note = 'Personal documents are never auto-trashed'");
}

// The settings, then the schema and every one-time step in one transaction: a new index is
// written once, with one commit, and an open that fails part way leaves the file as it was.
util::Status open_steps(sqlite3* c) {
    if (auto s = exec(c, std::string(FILE_LAYOUT) + "PRAGMA journal_mode = WAL;" + CONNECTION_PRAGMAS); !s)
        return s;
    Tx tx(c);
    if (!tx.begun()) return tx.begun();
    if (auto s = schema_steps(c); !s) return s;
    return tx.commit();
}

// The same steps for a new file that takes its name only once complete (a failure removes
// it): nothing is synced, and the pages go straight into the file, without a journal or a
// log to copy them from, before the file is put in WAL mode.
util::Status fill_new(sqlite3* c) {
    if (auto s =
            exec(c, std::string("PRAGMA synchronous = OFF;") + FILE_LAYOUT + "PRAGMA journal_mode = OFF;");
        !s)
        return s;
    {
        Tx tx(c);
        if (!tx.begun()) return tx.begun();
        if (auto s = schema_steps(c); !s) return s;
        if (auto s = tx.commit(); !s) return s;
    }
    Stmt wal(c, "PRAGMA journal_mode = WAL");
    if (!wal.ok()) return wal.status();
    auto row = wal.step();
    if (!row) return row.status();
    if (!*row || wal.as_text(0) != "wal") return util::Status::fail("cannot put the index in WAL mode");
    return {};
}

util::Result<Conn> open_conn(const std::string& path, int flags) {
    auto raw = connect(path, flags);
    if (!raw) return util::err(raw.message());
    Conn conn(*raw);
    if (sqlite3_busy_timeout(*raw, 10000) != SQLITE_OK) return util::err(errmsg(*raw));
    return conn;
}

util::Status backfill_categories(sqlite3* c) {
    auto missing = exists(c, "SELECT 1 FROM files WHERE cat IS NULL LIMIT 1");
    if (!missing) return missing.status();
    if (!*missing) return {};
    std::vector<std::pair<int64_t, int>> cats;
    {
        Stmt st(c, "SELECT id, path, coalesce(kind, '') FROM files WHERE cat IS NULL");
        if (!st.ok()) return st.status();
        // Lenient reads: a path or kind of another type is read as a text.
        auto read = st.walk([&](const Stmt& r) {
            cats.emplace_back(r.as_i64(0), static_cast<int>(kind::category(r.as_text(1), r.as_text(2))));
        });
        if (!read) return read;
    }
    Tx tx(c);
    if (!tx.begun()) return tx.begun();
    Stmt up(c, "UPDATE files SET cat = ? WHERE id = ?");
    if (!up.ok()) return up.status();
    for (auto [id, cat] : cats) {
        up.reset();
        if (auto s = up.bind_all({int64_t{cat}, id}); !s) return s;
        if (auto s = up.run(); !s) return s;
    }
    return tx.commit();
}

util::Status rebuild_hash_cache(sqlite3* c) {
    std::string sql;
    {
        Stmt st(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
        if (!st.ok()) return st.status();
        if (auto s = st.bind(1, std::string("hash_cache")); !s) return s;
        auto r = st.step();
        if (!r) return r.status();
        if (!*r) return util::Status::fail("no table hash_cache");
        sql = st.as_text(0);
    }
    if (sql.find("WITHOUT ROWID") != std::string::npos) return {};
    // Every column the open has added: the copy keeps them all.
    const std::string decl =
        "path TEXT PRIMARY KEY, logical INTEGER, modified REAL, hash TEXT, head BLOB, early BLOB, changed "
        "INTEGER, "
        "ino INTEGER";
    std::string names;
    for (size_t pos = 0; pos < decl.size();) {
        size_t end = decl.find(", ", pos);
        std::string piece = decl.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!names.empty()) names += ", ";
        names += piece.substr(0, piece.find(' '));
        pos = end == std::string::npos ? decl.size() : end + 2;
    }
    return exec_in_tx(c, "CREATE TABLE hash_cache_new(" + decl + ") WITHOUT ROWID;\n" +
                             "INSERT OR IGNORE INTO hash_cache_new(" + names + ") SELECT " + names +
                             " FROM hash_cache;\n" + "DROP TABLE hash_cache;\n" +
                             "ALTER TABLE hash_cache_new RENAME TO hash_cache;");
}

util::Result<int64_t> pragma_int(sqlite3* c, const char* sql) {
    Stmt st(c, sql);
    if (!st.ok()) return util::err(st.error());
    auto r = st.step();
    if (!r) return util::err(r.message());
    if (!*r) return util::err(std::string("no result from ") + sql);
    return st.i64(0);
}

util::Status give_space_back(sqlite3* c) {
    auto pages = pragma_int(c, "PRAGMA page_count");
    if (!pages) return pages.status();
    auto free_pages = pragma_int(c, "PRAGMA freelist_count");
    if (!free_pages) return free_pages.status();
    auto mode = pragma_int(c, "PRAGMA auto_vacuum");
    if (!mode) return mode.status();
    switch (vacuum_plan(*pages, *free_pages, *mode)) {
        case Vacuum::Incremental: {
            Stmt st(c, "PRAGMA incremental_vacuum");
            if (!st.ok()) return st.status();
            return st.run();
        }
        case Vacuum::Full:
            // Rewrites the file in incremental mode; when it cannot (no room, busy) the
            // index simply stays as it is.
            (void)exec(c, "PRAGMA auto_vacuum=INCREMENTAL; VACUUM;");
            return {};
        case Vacuum::None:
            return {};
    }
    return {};
}

}  // namespace

util::Result<bool> has_index(sqlite3* c, std::string_view name) {
    return exists(c, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?", {std::string(name)});
}

Vacuum vacuum_plan(int64_t page_count, int64_t freelist_count, int64_t auto_vacuum) {
    if (auto_vacuum == 2) return Vacuum::Incremental;
    if (freelist_count >= 25001 && 6 * freelist_count >= page_count) return Vacuum::Full;
    return Vacuum::None;
}

namespace {

// The columns of each table an index has had from the first (without those added since),
// read from the layout of a new one in memory.
util::Result<std::vector<std::pair<std::string, std::vector<std::string>>>> first_columns() {
    auto mem = open_conn(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!mem) return util::err(mem.message());
    sqlite3* c = mem->get();
    if (auto s = exec(c, std::string(SCHEMA) + "CREATE TABLE files(" + FILES_COLUMNS + ");"); !s)
        return util::err(s.message());
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    Stmt st(c,
            "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table' "
            "ORDER BY m.name, p.cid");
    if (!st.ok()) return util::err(st.error());
    auto read = st.walk([&](const Stmt& r) {
        const std::string table = r.as_text(0), column = r.as_text(1);
        for (const auto& a : ADDED_COLUMNS)
            if (table == a.table && column == a.column) return;
        if (out.empty() || out.back().first != table) out.emplace_back(table, std::vector<std::string>{});
        out.back().second.push_back(column);
    });
    if (!read) return util::err(read.message());
    return out;
}

}  // namespace

std::string immutable_uri(const std::string& path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "file:";
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || std::strchr("-._~/", ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += HEX[ch >> 4];
            out += HEX[ch & 15];
        }
    }
    return out + "?immutable=1";
}

util::Status check_index(const std::string& path) {
    // A file this process has open is its index; and reading it here would drop the locks.
    if (has_open(path)) return {};
    unsigned char head[100];
    {
        // A pipe at the path must not keep the open waiting for a writer.
        const int fd = open_unlocked(path, O_RDONLY | O_NONBLOCK);
        if (fd < 0) return {};  // opening says what is wrong
        struct stat st {};
        const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        const ssize_t got = plain ? ::pread(fd, head, sizeof head, 0) : 0;
        ::close(fd);
        if (!plain || st.st_size == 0) return {};
        if (got != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0)
            return util::Status::fail("file is not a database");
    }
    const int32_t mark =
        static_cast<int32_t>(static_cast<uint32_t>(head[68]) << 24 | static_cast<uint32_t>(head[69]) << 16 |
                             static_cast<uint32_t>(head[70]) << 8 | head[71]);
    if (mark == APPLICATION_ID) return {};
    if (mark != 0) return util::Status::fail(NOT_AN_INDEX);
    // Without a log beside it, the file itself is the whole database and nobody has it open:
    // it is read as it is, leaving no lock file or log behind. With one, SQLite reads both.
    struct stat st {};
    const bool logged = ::lstat((path + "-wal").c_str(), &st) == 0;
    auto conn =
        logged ? open_conn(path, SQLITE_OPEN_READONLY) : open_conn(immutable_uri(path), SQLITE_OPEN_READONLY);
    if (!conn) return conn.status();
    auto ours = first_columns();
    if (!ours) return ours.status();
    Stmt tables(conn->get(), "SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables.ok()) return tables.status();
    std::vector<std::string> names;
    if (auto s = tables.walk([&](const Stmt& r) { names.push_back(r.as_text(0)); }); !s) return s;
    if (names.empty()) return {};
    bool any_ours = false;
    for (const auto& [table, columns] : *ours) {
        if (std::find(names.begin(), names.end(), table) == names.end()) continue;
        Stmt st(conn->get(), "SELECT name FROM pragma_table_info(?)");
        if (!st.ok()) return st.status();
        if (auto b = st.bind(1, table); !b) return b;
        std::vector<std::string> have;
        if (auto s = st.walk([&](const Stmt& r) { have.push_back(r.as_text(0)); }); !s) return s;
        for (const auto& c : columns)
            if (std::find(have.begin(), have.end(), c) == have.end()) return util::Status::fail(NOT_AN_INDEX);
        any_ours = true;
    }
    return any_ours ? util::Status() : util::Status::fail(NOT_AN_INDEX);
}

namespace {

// Whether the index at `path` may be opened for writing: a regular file (or none yet) that this
// process may write, by the one name it has.
util::Status may_write(const std::string& path) {
    if (auto s = check_plain_file(path); !s) return s;
    if (auto why = unreadable_reason(path)) return util::Status::fail(*why);
    if (auto why = read_only_reason(path)) return util::Status::fail(*why);
    return {};
}

// Notes the schema cookie the file at `path` has on connection `c`, brought up to date.
void note_schema(const std::string& path, sqlite3* c) {
    const auto id = file_id(path);
    auto schema = pragma_int(c, "PRAGMA schema_version");
    if (id && schema) note_prepared(*id, *schema);
}

// A further connection for writing to an index another connection of this process has open:
// only SQLite opens the file. The schema steps run again only when the schema moved since the
// process brought it up to date (another program, or an older Plenko, may have changed it);
// the file itself was looked at by the first open.
util::Result<Conn> open_further(const std::string& path) {
    auto conn = open_conn(path, SQLITE_OPEN_READWRITE);
    if (!conn) return conn;
    tie_to_header(conn->get(), APPLICATION_ID);
    const auto id = file_id(path);
    auto schema = pragma_int(conn->get(), "PRAGMA schema_version");
    if (!schema) return util::err(schema.message());
    if (id && prepared_schema(*id) == *schema) {
        if (auto s = exec(conn->get(), CONNECTION_PRAGMAS); !s) return util::err(s.message());
        tie_to_index(conn->get());
        return conn;
    }
    if (auto s = open_steps(conn->get()); !s) return util::err(s.message());
    tie_to_index(conn->get());
    note_schema(path, conn->get());
    return conn;
}

// "file:<path>?vfs=unix-none": the file and its log read by SQLite with no lock taken, for a
// reader that holds the index alone itself (db::Alone). Its index of the log is kept in its own
// memory (the connection must hold the file exclusive for that, which takes nothing here), and
// no other process's shared memory is read.
std::string unlocked_uri(const std::string& path) {
    std::string uri = immutable_uri(path);
    return uri.substr(0, uri.rfind('?')) + "?vfs=unix-none";
}

// The checks reads_whole() has begun (db::whole_checks).
std::atomic<uint64_t> WHOLE_CHECKS{0};

// Whether SQLite reads the index at `uri` as whole: its integrity check finds nothing wrong
// (true), or finds a fault or reads the file as damaged (false). Nothing when the check could not
// be made (the file could not be opened, another connection kept it busy, a read failed): that
// tells nothing of the file. The connection writes nothing, and closing it folds no log in.
std::optional<bool> reads_whole(const std::string& uri) {
    WHOLE_CHECKS.fetch_add(1, std::memory_order_relaxed);
    auto conn = open_conn(uri, SQLITE_OPEN_READWRITE);
    if (!conn) return std::nullopt;
    sqlite3* c = conn->get();
    (void)sqlite3_db_config(c, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    auto damaged = [c]() -> std::optional<bool> {
        const int code = sqlite3_extended_errcode(c) & 0xff;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return false;
        return std::nullopt;
    };
    if (!exec(c, "PRAGMA locking_mode = EXCLUSIVE; PRAGMA query_only = ON")) return damaged();
    Stmt check(c, "PRAGMA integrity_check(1)");
    if (!check.ok()) return damaged();
    auto row = check.step();
    if (!row) return damaged();
    return *row && check.as_text(0) == "ok";
}

// A log that is not the file's own is set aside (with `journal`, the name a journal set aside
// before was given), and the file opened as it is; LOG_DAMAGE when it cannot be, for the
// caller's recovery (which tries once more, and reads the file without it).
util::Status set_aside(const std::string& path, const std::string& journal) {
    if (!set_foreign_log_aside(path, journal)) return util::Status::fail(LOG_DAMAGE);
    return {};
}

// How long a start waits for another process's judgement of the log to end.
constexpr std::chrono::seconds JUDGEMENT_WAIT{5};

// The log beside the index at `path`, judged by the process's first open of it, and only while
// nobody has the index open: a log another process has open is that process's, being written
// or about to be, and SQLite reads it as the writer left it. A broken log fails with
// LOG_DAMAGE, for the caller to recover the index; one written for another file is set aside.
// So is a log written on another version of this file (the file put back from a copy taken
// before the log's first frames were folded into it): its pages would land on pages they were
// not written over, and SQLite would read a file that is not whole. The frames cannot tell it
// (they carry the same id); the file can: with the log it is not whole, without it it is.
//
// The proof that nobody has the index open is held from the first look to the last, the
// integrity checks included (they read through connections that take no locks): no other
// process reads or writes through the log meanwhile, since SQLite's shared lock waits for it.
// A start that finds another judgement under way waits for its end, and then judges anew.
util::Status judge_log(const std::string& path) {
    auto taken = Alone::take_or_wait(path, JUDGEMENT_WAIT);
    if (!taken) return taken.status();
    if (!*taken) return {};
    // SQLite plays a journal back before it looks at the log.
    auto journal = set_journal_aside(path);
    if (!journal) return journal.status();
    auto judged = [&]() -> util::Status {
        if (!journal->empty()) note_journal_aside(*journal);
        return {};
    };
    const LogCheck log = check_log(path);
    if (log.state == LogState::Broken) return util::Status::fail(LOG_DAMAGE);
    if (log.state == LogState::Foreign) return set_aside(path, *journal);
    // A file still as Plenko noted it beside this log is the one the log was written on.
    if (log.frames == 0 || on_noted_base(path)) return judged();
    // Only a check that ran and found the file not whole with the log, and whole without it,
    // sets the log aside.
    if (reads_whole(unlocked_uri(path)) != false || reads_whole(immutable_uri(path)) != true) return judged();
    return set_aside(path, *journal);
}

}  // namespace

util::Result<Conn> open(const std::string& path) {
    if (auto s = may_write(path); !s) return util::err(s.message());
    // Another connection of this process has the file open: the file was looked at then.
    if (has_open(path)) return open_further(path);
    // A new index is made beside its name and renamed in whole: about a dozen syncs fewer
    // than making it in place (the journal's, the switch to the log's).
    auto fresh = make_fresh(path, fill_new);
    if (!fresh) return fresh.status();
    if (*fresh != Fresh::Skipped) {
        if (auto s = check_index(path); !s) return util::err(s.message());
        // A file just made is judged too: a log left at its name (by a file that had the name
        // before) is not its own.
        if (auto s = judge_log(path); !s) return util::err(s.message());
    }
    auto conn = open_conn(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn) return conn;
    tie_to_header(conn->get(), APPLICATION_ID);
    // On failure the connection goes out of scope here, closing it and rolling back. A file
    // just made has its schema: only the connection's settings are left to make.
    auto s = *fresh == Fresh::Made ? exec(conn->get(), CONNECTION_PRAGMAS) : open_steps(conn->get());
    if (!s) return util::err(s.message());
    tie_to_index(conn->get());
    note_schema(path, conn->get());
    return conn;
}

uint64_t whole_checks() {
    return WHOLE_CHECKS.load(std::memory_order_relaxed);
}

util::Result<Conn> open_again(const std::string& path) {
    if (auto s = may_write(path); !s) return util::err(s.message());
    if (!has_open(path)) return open(path);
    return open_further(path);
}

util::Result<Conn> open_read(const std::string& path, bool* log_left) {
    // Checked before SQLite opens it: opening makes a log and shared memory beside the name.
    if (auto why = unreadable_reason(path)) return util::err(*why);
    // An index that can be written has a log written for another file set aside at its first
    // open; one that cannot is read without it, when nobody else has the index open to say
    // whose the log is. A further connection reads as the first one does.
    const bool without_log =
        read_only_reason(path) &&
        (has_open(path) ? reads_without_log(path)
                        : Alone::now(path) && check_log(path).state == LogState::Foreign);
    if (log_left) *log_left = without_log;
    auto conn = open_conn(without_log ? immutable_uri(path) : path, SQLITE_OPEN_READONLY);
    if (!conn) return conn;
    // In a folder that cannot be written, SQLite cannot make the shared memory of a log that is
    // not there (it answers that the database is read-only, or on a read-only file system that
    // it cannot be opened). Nobody has the file open for writing then (a writer has a log beside
    // it), and the file is the whole index: it is read as it is.
    if (Stmt probe(conn->get(), "SELECT 1 FROM sqlite_master LIMIT 1"); !probe.ok()) {
        const int code = sqlite3_extended_errcode(conn->get()) & 0xff;
        struct stat st {};
        if ((code == SQLITE_READONLY || code == SQLITE_CANTOPEN) &&
            ::lstat((path + "-wal").c_str(), &st) != 0)
            conn = open_conn(immutable_uri(path), SQLITE_OPEN_READONLY);
        if (!conn) return conn;
    }
    if (auto s = exec(conn->get(), "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536;"); !s)
        return util::err(s.message());
    return conn;
}

util::Status upgrade_dirs(sqlite3* c) {
    auto indexed = has_index(c, "files_dir");
    if (!indexed) return indexed.status();
    auto missing = exists(c, "SELECT 1 FROM files WHERE dir IS NULL LIMIT 1");
    if (!missing) return missing.status();
    if (*indexed && !*missing) return {};
    std::vector<std::pair<int64_t, int64_t>> dirs;
    {
        Stmt st(c, "SELECT id, coalesce(parent, '') FROM files WHERE dir IS NULL");
        if (!st.ok()) return st.status();
        // Lenient reads: a parent of another type is read as a text.
        auto read = st.walk([&](const Stmt& r) { dirs.emplace_back(r.as_i64(0), fnv1a(r.as_text(1))); });
        if (!read) return read;
    }
    Tx tx(c);
    if (!tx.begun()) return tx.begun();
    Stmt up(c, "UPDATE files SET dir = ? WHERE id = ?");
    if (!up.ok()) return up.status();
    for (auto [id, dir] : dirs) {
        up.reset();
        if (auto s = up.bind_all({dir, id}); !s) return s;
        if (auto s = up.run(); !s) return s;
    }
    if (auto s = exec(c,
                      "CREATE INDEX IF NOT EXISTS files_dir ON files(dir, size DESC);"
                      "DROP INDEX IF EXISTS files_parent;");
        !s)
        return s;
    return tx.commit();
}

util::Status upgrade(sqlite3* c) {
    if (auto s = backfill_categories(c); !s) return s;
    if (auto s = upgrade_dirs(c); !s) return s;
    if (auto s = rebuild_hash_cache(c); !s) return s;
    if (auto s = exec(c, FILES_INDEXES); !s) return s;
    if (auto s = exec(c, "DROP INDEX IF EXISTS files_logical;"); !s) return s;
    return give_space_back(c);
}

bool is_seeded_rule(std::string_view kind, std::string_view pattern, std::string_view note) {
    auto seeded = [&](const Seed& s) { return same_seed(s, kind, pattern, note); };
    if (std::any_of(std::begin(BUILTIN_RULES), std::end(BUILTIN_RULES), seeded) ||
        std::any_of(std::begin(LINUX_RULES), std::end(LINUX_RULES), seeded))
        return true;
    for (const auto* list : {&replaced_rules(), &replaced_installers(), &replaced_appimage()})
        for (const Replaced& r : *list)
            if (std::any_of(r.now.begin(), r.now.end(), seeded)) return true;
    return false;
}

}  // namespace db
