// The index file: a new file's layout, idempotent opens, upgrades of older layouts,
// the upkeep after a scan, walks over rows and the path helpers.
#include <cstdio>
#include <filesystem>
#include <set>

#include "db/paths.h"
#include "db/schema.h"
#include "test_util.h"
#include "util/home.h"

namespace {

// Whether the index exists; a failed probe fails the test.
bool indexed(sqlite3* c, const char* name) {
    auto r = db::has_index(c, name);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() && *r;
}

std::vector<std::string> strings(sqlite3* c, const std::string& sql) {
    std::vector<std::string> out;
    db::Stmt st(c, sql);
    EXPECT_TRUE(st.ok()) << st.error();
    while (st.ok()) {
        auto r = st.step();
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
        if (!r.ok() || !*r) break;
        std::string row;
        for (int i = 0; i < st.column_count(); ++i) row += (i ? "|" : "") + st.as_text(i);
        out.push_back(row);
    }
    return out;
}

int64_t one_int(sqlite3* c, const std::string& sql) {
    db::Stmt st(c, sql);
    EXPECT_TRUE(st.ok()) << st.error();
    auto r = st.step();
    EXPECT_TRUE(r.ok() && *r);
    return st.as_i64(0);
}

std::string schema_dump(sqlite3* c) {
    std::string s;
    for (auto& r : strings(c, "SELECT type, name, sql FROM sqlite_master ORDER BY name")) s += r + "\n";
    for (auto& r : strings(c, "SELECT id, kind, pattern, note, created, mode FROM rules ORDER BY id"))
        s += r + "\n";
    for (auto& r : strings(c, "SELECT k, v FROM meta ORDER BY k")) s += r + "\n";
    return s;
}

}  // namespace

TEST(Schema, NewFileHasTheWholeLayout) {
    testutil::TempDir dir;
    auto conn = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(conn.ok()) << conn.message();
    sqlite3* c = conn->get();

    EXPECT_EQ(
        strings(c, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"dup_groups", "dup_members", "edit_log", "embed", "files", "folder_history",
                                  "folders", "hash_cache", "ilvo", "media_cache", "meta", "rules", "scans",
                                  "skipped", "trash_copies", "trash_log", "trash_uses", "vision"}));
    EXPECT_EQ(
        strings(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL ORDER BY name"),
        (std::vector<std::string>{"dup_members_file", "edit_log_batch", "edit_log_output", "files_cat",
                                  "files_dir", "files_kind", "files_linked", "files_linked_inode",
                                  "files_name", "files_path", "files_project", "files_real", "files_size",
                                  "folders_parent"}));
    // The index's id, random, in `meta` and in the header.
    EXPECT_GT(one_int(c, "SELECT CAST(v AS INTEGER) FROM meta WHERE k = 'index_id'"), 0);
    EXPECT_EQ(one_int(c, "SELECT CAST(v AS INTEGER) FROM meta WHERE k = 'index_id'"),
              one_int(c, "PRAGMA user_version"));
    EXPECT_EQ(strings(c, "SELECT k || '=' || v FROM meta WHERE k <> 'index_id' ORDER BY k"),
              (std::vector<std::string>{
                  "app_owned_v1=1", "created_not_after_modified_v1=1", "dupes_per_device_v1=1",
                  "linux_appimage_v1=1", "linux_installers_v1=1", "linux_rules_v2=1", "linux_seeds_v1=1",
                  "project_copies_v1=1", "rules_seeded=1", "vision_clip_dropped_v1=1"}));
    EXPECT_EQ(strings(c, "SELECT kind, pattern, note, mode FROM rules ORDER BY id"),
              (std::vector<std::string>{
                  "protect|~/.config|App data and settings|glob",
                  "protect|~/.local/share|App data and settings|glob", "protect|.git|Version control|glob",
                  "protect|*.photoslibrary|Photos library|glob",
                  "flag|~/Downloads/*.deb|Installers left in Downloads|glob",
                  "flag|~/Downloads/*.rpm|Installers left in Downloads|glob",
                  "flag|~/Downloads/*.run|Installers left in Downloads|glob",
                  "flag|~/Downloads/*.flatpakref|Installers left in Downloads|glob",
                  "exclude|~/.local/share/Trash|Trash is managed by the file manager|glob"}));
    // Added columns stand after the declared ones, in upgrade order.
    EXPECT_EQ(strings(c, "SELECT name FROM pragma_table_info('dup_groups')"),
              (std::vector<std::string>{"id", "hash", "size", "count", "wasted", "keeper", "user_count",
                                        "user_wasted"}));
    EXPECT_EQ(strings(c, "SELECT name FROM pragma_table_info('rules')"),
              (std::vector<std::string>{"id", "kind", "pattern", "note", "created", "mode", "threshold",
                                        "vec", "vec_sig"}));
    EXPECT_EQ(strings(c, "SELECT name FROM pragma_table_info('files')").size(), 23u);
    EXPECT_EQ(one_int(c, "PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(strings(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST(Schema, SecondOpenChangesNothing) {
    testutil::TempDir dir;
    std::string before;
    {
        auto c = db::open(dir.file("i.sqlite"));
        ASSERT_TRUE(c.ok());
        before = schema_dump(c->get());
    }
    auto c = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(schema_dump(c->get()), before);
}

TEST(Schema, DeletedBuiltInRulesStayDeletedAndRunningScansAreInterrupted) {
    testutil::TempDir dir;
    std::string p = dir.file("i.sqlite");
    { ASSERT_TRUE(db::open(p).ok()); }
    testutil::sql(
        p, "DELETE FROM rules; INSERT INTO scans(root, state) VALUES('/a', 'running'), ('/b', 'done');");
    auto c = db::open(p);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(one_int(c->get(), "SELECT count(*) FROM rules"), 0);
    EXPECT_EQ(strings(c->get(), "SELECT state FROM scans ORDER BY id"),
              (std::vector<std::string>{"interrupted", "done"}));
}

// A further write connection to an index this process brought up to date makes no schema pass
// (a running scan stays running: the pass would mark it interrupted); a file whose schema
// changed since, a file put in its place, and a file never opened here get the whole pass.
TEST(Schema, OpenAgainPassesOnlyOverAFileNotBroughtUpToDate) {
    enum class Since { Nothing, SchemaChanged, Replaced, NeverOpened };
    const struct {
        Since since;
        const char* state;
    } cases[] = {{Since::Nothing, "running"},
                 {Since::SchemaChanged, "interrupted"},
                 {Since::Replaced, "interrupted"},
                 {Since::NeverOpened, "interrupted"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.since));
        testutil::TempDir dir;
        const std::string p = dir.file("i.sqlite");
        const std::string copy = dir.file("copy.sqlite");
        const auto copy_over = [&](const std::string& from) {
            // A copy has its own inode, taken while the file it replaces still holds its own.
            std::filesystem::copy_file(from, copy);
            ASSERT_EQ(std::rename(copy.c_str(), p.c_str()), 0);
        };
        // The process keeps a connection open, as its connections in service do.
        util::Result<db::Conn> first = util::err("not opened");
        if (k.since == Since::NeverOpened) {
            const std::string made = dir.file("made.sqlite");
            { ASSERT_TRUE(db::open(made).ok()); }
            copy_over(made);
        } else {
            first = db::open(p);
            ASSERT_TRUE(first.ok());
        }
        if (k.since == Since::Replaced) copy_over(p);
        if (k.since == Since::SchemaChanged) testutil::sql(p, "CREATE TABLE added_elsewhere(x);");
        testutil::sql(p, "INSERT INTO scans(root, state) VALUES('/a', 'running');");
        auto again = db::open_again(p);
        ASSERT_TRUE(again.ok()) << again.message();
        EXPECT_EQ(strings(again->get(), "SELECT state FROM scans"), std::vector<std::string>{k.state});
        EXPECT_EQ(strings(again->get(), "PRAGMA synchronous"), std::vector<std::string>{"1"});
        EXPECT_TRUE(indexed(again->get(), "files_path"));
    }
}

// An index seeded by an older build with rules for folders this system does not have: the rows
// still as seeded give way to this system's counterparts; a changed row, the user's own rules
// and a counterpart the user already has stay as they are, and nothing is added twice.
TEST(Schema, RulesOfFoldersThisSystemLacksAreReplaced) {
    testutil::TempDir dir;
    std::string p = dir.file("i.sqlite");
    { ASSERT_TRUE(db::open(p).ok()); }
    testutil::sql(p, R"SQL(
        DELETE FROM rules;
        DELETE FROM meta WHERE k = 'linux_rules_v2';
        INSERT INTO rules(kind, pattern, note, created) VALUES
          ('exclude', '~/.Trash', 'Trash is managed by the file manager', 1),
          ('exclude', '~/Library/Mobile Documents', 'iCloud Drive: may trigger downloads', 1),
          ('exclude', '~/Library/CloudStorage', 'my own note', 1),
          ('protect', '~/Library', 'App data and settings', 1),
          ('protect', '.git', 'Version control', 1),
          ('protect', '*.photoslibrary', 'Photos library', 1),
          ('protect', '*.musiclibrary', 'Music library', 1),
          ('protect', '~/.config', NULL, 2),
          ('flag', '~/Downloads/*.dmg', 'Installers left in Downloads', 1),
          ('exclude', '~/.local/share/Trash', 'Trash is managed by the file manager', 1),
          ('protect', '~/Projects', NULL, 3);
    )SQL");
    {
        auto c = db::open(p);
        ASSERT_TRUE(c.ok()) << c.message();
        EXPECT_EQ(strings(c->get(), "SELECT kind, pattern, coalesce(note, '-') FROM rules ORDER BY id"),
                  (std::vector<std::string>{
                      "exclude|~/Library/CloudStorage|my own note", "protect|.git|Version control",
                      "protect|*.photoslibrary|Photos library", "protect|~/.config|-",
                      "flag|~/Downloads/*.dmg|Installers left in Downloads",
                      "exclude|~/.local/share/Trash|Trash is managed by the file manager",
                      "protect|~/Projects|-", "protect|~/.local/share|App data and settings"}));
    }
    // Done once: a rule put back by the user afterwards stays.
    testutil::sql(
        p, "INSERT INTO rules(kind, pattern, note) VALUES('protect', '~/Library', 'App data and settings')");
    auto c = db::open(p);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(one_int(c->get(), "SELECT count(*) FROM rules WHERE pattern = '~/Library'"), 1);
}

// An index seeded with the disk images and packages of another system flags the installers
// users download here instead, when either old rule is still as seeded; the user's own
// installer rules and changed rows stay, and nothing is added twice.
TEST(Schema, InstallerFlagsOfAnotherSystemGiveWayToTheOnesDownloadedHere) {
    const std::vector<std::string> here = {"~/Downloads/*.deb", "~/Downloads/*.rpm", "~/Downloads/*.run",
                                           "~/Downloads/*.flatpakref"};
    const struct {
        const char* name;
        const char* rows;
        std::vector<std::string> want;
    } cases[] = {
        {"both as seeded",
         "('flag', '~/Downloads/*.dmg', 'Installers left in Downloads', 1),"
         "('flag', '~/Downloads/*.pkg', 'Installers left in Downloads', 1)",
         here},
        {"one deleted by the user", "('flag', '~/Downloads/*.pkg', 'Installers left in Downloads', 1)", here},
        {"a changed row and a rule of the user's own",
         "('flag', '~/Downloads/*.dmg', 'old Mac images', 1),"
         "('flag', '~/Downloads/*.deb', 'mine', 1),"
         "('flag', '~/Downloads/*.pkg', 'Installers left in Downloads', 1)",
         {"~/Downloads/*.dmg", "~/Downloads/*.deb", "~/Downloads/*.rpm", "~/Downloads/*.run",
          "~/Downloads/*.flatpakref"}},
        {"both gone", "('protect', '.git', 'Version control', 1)", {".git"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testutil::TempDir dir;
        const std::string p = dir.file("i.sqlite");
        { ASSERT_TRUE(db::open(p).ok()); }
        testutil::sql(p, std::string("DELETE FROM rules; DELETE FROM meta WHERE k = 'linux_installers_v1';"
                                     "INSERT INTO rules(kind, pattern, note, created) VALUES") +
                             k.rows + ";");
        auto c = db::open(p);
        ASSERT_TRUE(c.ok()) << c.message();
        EXPECT_EQ(strings(c->get(), "SELECT pattern FROM rules ORDER BY id"), k.want);
        EXPECT_EQ(one_int(c->get(), "SELECT count(*) - count(DISTINCT pattern) FROM rules"), 0);
    }
}

// An AppImage is the program itself (a photographer's raw developer was proposed as an installer
// left in Downloads). An index seeded with the flag loses it where the row is still as seeded;
// a row the user changed (its note, its mode, a threshold) stays, and so does one the user adds
// back afterwards.
TEST(Schema, TheSeededAppImageFlagGoesWhereTheUserLeftItAsSeeded) {
    const struct {
        const char* name;
        const char* row;
        bool stays;
    } cases[] = {
        {"as seeded", "('flag', '~/Downloads/*.AppImage', 'Installers left in Downloads', 'glob', NULL)",
         false},
        {"seeded before modes were kept",
         "('flag', '~/Downloads/*.AppImage', 'Installers left in Downloads', "
         "NULL, NULL)",
         false},
        {"its note changed", "('flag', '~/Downloads/*.AppImage', 'old builds', 'glob', NULL)", true},
        {"made a semantic rule",
         "('flag', '~/Downloads/*.AppImage', 'Installers left in Downloads', "
         "'semantic', 0.5)",
         true},
        {"a protection of the user's own",
         "('protect', '~/Downloads/*.AppImage', 'Installers left in Downloads', "
         "'glob', NULL)",
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testutil::TempDir dir;
        const std::string p = dir.file("i.sqlite");
        { ASSERT_TRUE(db::open(p).ok()); }
        testutil::sql(p, std::string("DELETE FROM meta WHERE k = 'linux_appimage_v1';"
                                     "INSERT INTO rules(kind, pattern, note, mode, threshold) VALUES") +
                             k.row + ";");
        {
            auto c = db::open(p);
            ASSERT_TRUE(c.ok()) << c.message();
            EXPECT_EQ(
                one_int(c->get(), "SELECT count(*) FROM rules WHERE pattern = '~/Downloads/*.AppImage'"),
                k.stays ? 1 : 0);
            // The other installer flags stay as they were seeded.
            EXPECT_EQ(one_int(c->get(),
                              "SELECT count(*) FROM rules WHERE kind = 'flag' AND note = "
                              "'Installers left in Downloads' AND pattern != '~/Downloads/*.AppImage'"),
                      4);
        }
        // Done once: the rule added back by the user stays.
        testutil::sql(
            p, std::string("INSERT INTO rules(kind, pattern, note, mode, threshold) VALUES") + k.row + ";");
        auto c = db::open(p);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(one_int(c->get(), "SELECT count(*) FROM rules WHERE pattern = '~/Downloads/*.AppImage'"),
                  k.stays ? 2 : 1);
    }
}

// An open whose upgrade fails part way leaves the file as it was: no table, added column, seeded
// rule or step marked done is kept. The failing step here is the replacement of a rule an older
// build seeded, which a trigger refuses.
TEST(Schema, AnOpenThatFailsPartWayChangesNothing) {
    testutil::TempDir dir;
    std::string p = dir.file("old.sqlite");
    testutil::sql(p, R"SQL(
        CREATE TABLE rules(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, pattern TEXT NOT NULL, note TEXT,
          created REAL);
        INSERT INTO rules(kind, pattern, note) VALUES('exclude', '~/.Trash', 'Trash is managed by the file manager');
        CREATE TRIGGER rules_kept BEFORE DELETE ON rules BEGIN SELECT RAISE(ABORT, 'rules are kept'); END;
    )SQL");
    auto dump = [&] {
        sqlite3* raw = nullptr;
        EXPECT_EQ(sqlite3_open_v2(p.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        db::Conn c(raw);
        std::string s;
        for (auto& r : strings(c.get(), "SELECT type, name, sql FROM sqlite_master ORDER BY name"))
            s += r + "\n";
        for (auto& r : strings(c.get(), "SELECT * FROM rules ORDER BY id")) s += r + "\n";
        return s;
    };
    const std::string before = dump();
    auto c = db::open(p);
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.message(), "rules are kept");
    EXPECT_EQ(dump(), before);
}

// A new index carries the mark of an index from the start; one without it (made before indexes
// were marked, and before an index kept its id in `meta`) is given it when opened, and the
// version number in its header is left as it is (it becomes the index's id).
TEST(Schema, AnIndexCarriesTheMarkOfAnIndex) {
    testutil::TempDir dir;
    const std::string p = dir.file("i.sqlite");
    { ASSERT_TRUE(db::open(p).ok()); }
    EXPECT_EQ(testutil::rows(p, "PRAGMA application_id"), nlohmann::json::array({db::APPLICATION_ID}));
    testutil::sql(
        p, "PRAGMA application_id = 0; PRAGMA user_version = 3; DELETE FROM meta WHERE k = 'index_id';");
    auto c = db::open(p);
    ASSERT_TRUE(c.ok()) << c.message();
    EXPECT_EQ(one_int(c->get(), "PRAGMA application_id"), db::APPLICATION_ID);
    EXPECT_EQ(one_int(c->get(), "PRAGMA user_version"), 3);
}

TEST(Schema, OpenFailuresReportSqliteText) {
    testutil::TempDir dir;
    auto missing = db::open(dir.file("nope/i.sqlite"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.message(), "unable to open database file");
    testutil::write_file(dir.path() / "junk", 4096, 'j');
    auto junk = db::open(dir.file("junk"));
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.message(), "file is not a database");
}

// An index written by an older build: no added columns, a rowid hash_cache, parent texts
// instead of folder keys, duplicate members never classified, old vision vectors and a
// rule that builds no longer seed.
TEST(Schema, OldLayoutIsUpgraded) {
    testutil::TempDir dir;
    testutil::ScopedEnv home("HOME", "/home/u");
    std::string p = dir.file("old.sqlite");
    testutil::sql(p, R"SQL(
        CREATE TABLE scans(id INTEGER PRIMARY KEY, root TEXT NOT NULL, started_at REAL, finished_at REAL,
          state TEXT, file_count INTEGER DEFAULT 0, total_bytes INTEGER DEFAULT 0, error_count INTEGER DEFAULT 0);
        CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, parent TEXT, name TEXT NOT NULL,
          ext TEXT, kind TEXT, size INTEGER NOT NULL, logical INTEGER NOT NULL, created REAL, modified REAL,
          accessed REAL, last_used REAL, use_count INTEGER, is_package INTEGER DEFAULT 0,
          dataless INTEGER DEFAULT 0, dev INTEGER, ino INTEGER, full_hash TEXT, scan_id INTEGER);
        CREATE INDEX files_hash ON files(full_hash);
        CREATE INDEX files_parent ON files(parent);
        CREATE TABLE hash_cache(path TEXT PRIMARY KEY, logical INTEGER, modified REAL, hash TEXT);
        CREATE TABLE dup_groups(id INTEGER PRIMARY KEY, hash TEXT UNIQUE, size INTEGER, count INTEGER,
          wasted INTEGER, keeper INTEGER);
        CREATE TABLE dup_members(group_id INTEGER, file_id INTEGER, PRIMARY KEY(group_id, file_id));
        CREATE TABLE rules(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, pattern TEXT NOT NULL, note TEXT, created REAL);
        CREATE TABLE vision(path TEXT PRIMARY KEY, cache_key TEXT, faces INTEGER, utility INTEGER,
          aesthetic REAL, memory REAL, tag TEXT, labels TEXT, embedding BLOB);
        CREATE TABLE trash_log(id INTEGER PRIMARY KEY, batch TEXT, original TEXT, trashed TEXT, size INTEGER,
          at REAL, restored INTEGER DEFAULT 0);
        CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT);
        INSERT INTO meta VALUES('rules_seeded', '1');
        INSERT INTO rules(kind, pattern, note) VALUES('protect', '~/Documents',
          'Personal documents are never auto-trashed'), ('flag', '*.tmp', 'mine');
        INSERT INTO scans(root, state) VALUES('/home/u', 'running');
        INSERT INTO files(id, path, parent, name, ext, kind, size, logical) VALUES
          (1, '/home/u/a.jpg', '/home/u', 'a.jpg', 'jpg', 'image', 4096, 4000),
          (2, '/home/u/Library/b.jpg', '/home/u/Library', 'b.jpg', 'jpg', 'image', 4096, 4000),
          (3, '/home/u/notes.txt', '/home/u', 'notes.txt', 'txt', 'document', 4096, 10);
        INSERT INTO hash_cache VALUES('/home/u/a.jpg', 4000, 1.5, 'abc');
        INSERT INTO dup_groups(id, hash, size, count, wasted, keeper) VALUES(7, 'abc', 4096, 2, 4096, 1);
        INSERT INTO dup_members VALUES(7, 1), (7, 2);
        INSERT INTO vision(path, embedding, tag, memory) VALUES('/old', x'0102', 'cat', 0.5), ('/new', x'', 'dog', 0.7);
        INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES(5, 'b', '/home/u/x.iso', '/T/x.iso', 9, 2);
    )SQL");

    auto conn = db::open(p);
    ASSERT_TRUE(conn.ok()) << conn.message();
    sqlite3* c = conn->get();
    EXPECT_EQ(strings(c, "SELECT kind, pattern FROM rules ORDER BY id"),
              (std::vector<std::string>{"flag|*.tmp", "exclude|~/.local/share/Trash"}));
    EXPECT_EQ(strings(c, "SELECT mode FROM rules ORDER BY id"), (std::vector<std::string>{"glob", "glob"}));
    EXPECT_EQ(strings(c, "SELECT state FROM scans"), std::vector<std::string>{"interrupted"});
    // Its tables tell it from another program's file: it is given the mark of an index.
    EXPECT_EQ(one_int(c, "PRAGMA application_id"), db::APPLICATION_ID);
    EXPECT_EQ(strings(c, "SELECT file_id, coalesce(app_owned, '-') FROM dup_members ORDER BY file_id"),
              (std::vector<std::string>{"1|-", "2|App data (~/Library)"}));
    EXPECT_EQ(strings(c, "SELECT user_count, user_wasted FROM dup_groups"), std::vector<std::string>{"1|0"});
    EXPECT_EQ(strings(c, "SELECT path, coalesce(tag, '-'), coalesce(memory, '-') FROM vision ORDER BY path"),
              (std::vector<std::string>{"/new|dog|0.7", "/old|-|-"}));
    // The trash log keeps its entries; they have no usage kept (their files are read again).
    EXPECT_EQ(strings(c, "SELECT id, batch, original, trashed, size, restored, source FROM trash_log"),
              std::vector<std::string>{"5|b|/home/u/x.iso|/T/x.iso|9|0|manual"});
    EXPECT_EQ(strings(c, "SELECT entry FROM trash_uses"), std::vector<std::string>{});
    // The rows keep their data and have no link count until a scan writes them again.
    EXPECT_EQ(strings(c, "SELECT id, size, coalesce(links, '-') FROM files ORDER BY id"),
              (std::vector<std::string>{"1|4096|-", "2|4096|-", "3|4096|-"}));
    EXPECT_FALSE(indexed(c, "files_hash"));
    // A populated table gets no index at open, and keeps its own UNIQUE index.
    EXPECT_FALSE(indexed(c, "files_dir"));
    EXPECT_FALSE(indexed(c, "files_path"));
    EXPECT_FALSE(indexed(c, "files_linked"));
    EXPECT_TRUE(indexed(c, "sqlite_autoindex_files_1"));

    ASSERT_TRUE(db::upgrade(c).ok());
    EXPECT_EQ(strings(c, "SELECT id, cat, dir = " + std::to_string(db::fnv1a("/home/u")) +
                             " FROM files ORDER BY id"),
              (std::vector<std::string>{"1|0|1", "2|0|0", "3|4|1"}));
    EXPECT_TRUE(indexed(c, "files_dir"));
    EXPECT_TRUE(indexed(c, "files_real"));
    // The files with other names, which the folder listing counts, get theirs in the upkeep too.
    EXPECT_TRUE(indexed(c, "files_linked"));
    EXPECT_TRUE(indexed(c, "files_linked_inode"));
    EXPECT_FALSE(indexed(c, "files_parent"));
    EXPECT_NE(strings(c, "SELECT sql FROM sqlite_master WHERE name = 'hash_cache'")[0].find("WITHOUT ROWID"),
              std::string::npos);
    EXPECT_EQ(strings(c, "SELECT path, hash, coalesce(head, '-'), coalesce(early, '-') FROM hash_cache"),
              std::vector<std::string>{"/home/u/a.jpg|abc|-|-"});
    // A row read before the change time and file number were kept has neither: it answers for
    // no file that has them, and the next run reads the file again.
    EXPECT_EQ(strings(c, "SELECT coalesce(changed, '-'), coalesce(ino, '-') FROM hash_cache"),
              std::vector<std::string>{"-|-"});
}

TEST(Schema, UpgradeDirsFillsOnlyMissingKeys) {
    testutil::TempDir dir;
    std::string p = dir.file("i.sqlite");
    auto conn = db::open(p);
    ASSERT_TRUE(conn.ok());
    sqlite3* c = conn->get();
    ASSERT_TRUE(db::exec(c,
                         "INSERT INTO files(id, path, parent, dir, name, size, logical) VALUES"
                         "(1, '/a/x', '/a', 99, 'x', 1, 1), (2, '/b/y', '/b', NULL, 'y', 1, 1);"
                         "CREATE INDEX files_parent ON files(parent);")
                    .ok());
    ASSERT_TRUE(db::upgrade_dirs(c).ok());
    EXPECT_EQ(strings(c, "SELECT dir FROM files ORDER BY id"),
              (std::vector<std::string>{"99", std::to_string(db::fnv1a("/b"))}));
    EXPECT_FALSE(indexed(c, "files_parent"));
    // Nothing left to fill: a second run is a no-op even when the parent text changes.
    ASSERT_TRUE(db::exec(c, "UPDATE files SET parent = '/zzz'").ok());
    ASSERT_TRUE(db::upgrade_dirs(c).ok());
    EXPECT_EQ(strings(c, "SELECT dir FROM files ORDER BY id")[1], std::to_string(db::fnv1a("/b")));
}

TEST(Transactions, AWriteAfterAReadSurvivesAnotherWriterInBetween) {
    // A transaction reads, another connection writes, then the first one writes what it read.
    // Begun deferred, the first would fail at once with "database is locked"; a writing
    // transaction holds the write lock from its start, so the other writer waits (here it gives
    // up after a short timeout) and the first one's write lands.
    testutil::TempDir dir;
    auto first = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(first.ok()) << first.message();
    auto second = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(second.ok()) << second.message();
    sqlite3_busy_timeout(second->get(), 50);

    db::Tx tx(first->get());
    ASSERT_TRUE(tx.begun()) << tx.begun().message();
    const int64_t before = one_int(first->get(), "SELECT count(*) FROM meta");
    const int other =
        sqlite3_exec(second->get(), "INSERT INTO meta(k, v) VALUES('other', '1')", nullptr, nullptr, nullptr);
    EXPECT_EQ(other, SQLITE_BUSY) << "the other writer waits for the open transaction";
    db::Stmt put(first->get(), "INSERT INTO meta(k, v) VALUES('count', ?)");
    ASSERT_TRUE(put.ok()) << put.error();
    ASSERT_TRUE(put.bind(1, db::Param(std::to_string(before))));
    const auto wrote = put.run();
    EXPECT_TRUE(wrote) << wrote.message();
    const auto committed = tx.commit();
    EXPECT_TRUE(committed) << committed.message();
    EXPECT_EQ(strings(second->get(), "SELECT v FROM meta WHERE k = 'count'"),
              std::vector<std::string>{std::to_string(before)});
}

TEST(Rows, WalksStopAtTheFirstFailure) {
    // Four rows x = 1..4; the third row's second column is what each case puts there.
    auto sql = [](const char* third) {
        return std::string(
                   "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 4) "
                   "SELECT x, CASE WHEN x = 3 THEN ") +
               third + " ELSE x END AS v FROM n";
    };
    const std::string mismatch = "invalid column type Text at index 1, name v (expected Integer)";
    struct Case {
        const char* name;
        std::string sql;
        int64_t fail_at;  // the row whose fn fails; 0 for none
        std::vector<int64_t> walk_seen, typed_seen;
        std::string walk_error, typed_error;
    };
    const Case cases[] = {
        {"every row", sql("3"), 0, {1, 2, 3, 4}, {1, 2, 3, 4}, "", ""},
        {"fn fails", sql("3"), 2, {1, 2}, {1, 2}, "stop at 2", "stop at 2"},
        // The typed reader fails on the row; the walk reads the column leniently.
        {"column type", sql("'three'"), 0, {1, 2, 3, 4}, {1, 2}, "", mismatch},
        {"step fails",
         sql("abs(-9223372036854775807 - 1)"),
         0,
         {1, 2},
         {1, 2},
         "integer overflow",
         "integer overflow"},
    };
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db::Conn conn(raw);
    auto outcome = [](const util::Status& s) { return s.ok() ? std::string() : s.message(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fn = [&c](std::vector<int64_t>& seen, int64_t x) {
            seen.push_back(x);
            return x == c.fail_at ? util::Status::fail("stop at " + std::to_string(x)) : util::Status();
        };
        db::Stmt walked(raw, c.sql);
        ASSERT_TRUE(walked.ok()) << walked.error();
        std::vector<int64_t> seen;
        const util::Status w = walked.walk([&](const db::Stmt& r) { return fn(seen, r.as_i64(0)); });
        EXPECT_EQ(outcome(w), c.walk_error);
        EXPECT_EQ(seen, c.walk_seen);

        db::Stmt typed(raw, c.sql);
        ASSERT_TRUE(typed.ok()) << typed.error();
        seen.clear();
        const util::Status t = typed.for_each_row<int64_t, int64_t>([&](int64_t x, int64_t v) {
            EXPECT_EQ(v, x);
            return fn(seen, x);
        });
        EXPECT_EQ(outcome(t), c.typed_error);
        EXPECT_EQ(seen, c.typed_seen);
    }

    // A function returning nothing sees every row; an empty result calls it never.
    db::Stmt st(raw, sql("3"));
    int64_t sum = 0;
    EXPECT_TRUE(st.walk([&sum](const db::Stmt& r) { sum += r.as_i64(0); }));
    EXPECT_EQ(sum, 10);
    db::Stmt none(raw, "SELECT 1 WHERE 0");
    int calls = 0;
    EXPECT_TRUE(none.for_each_row<int64_t>([&calls](int64_t) { ++calls; }));
    EXPECT_EQ(calls, 0);
}

TEST(Vacuum, PlanFollowsModeAndFreePages) {
    struct Case {
        int64_t pages, free_pages, mode;
        db::Vacuum want;
    } cases[] = {
        {1000, 10, 2, db::Vacuum::Incremental}, {1000, 0, 2, db::Vacuum::Incremental},
        {150000, 30000, 0, db::Vacuum::Full},   {200000, 30000, 0, db::Vacuum::None},
        {30000, 20000, 0, db::Vacuum::None},    {150006, 25001, 1, db::Vacuum::Full},
        {150007, 25001, 0, db::Vacuum::None},   {25000, 25000, 0, db::Vacuum::None},
    };
    for (const auto& k : cases)
        EXPECT_EQ(db::vacuum_plan(k.pages, k.free_pages, k.mode), k.want) << k.pages << " " << k.free_pages;
}

TEST(Vacuum, IncrementalFileGivesEveryFreePageBack) {
    testutil::TempDir dir;
    auto conn = db::open(dir.file("i.sqlite"));
    ASSERT_TRUE(conn.ok());
    sqlite3* c = conn->get();
    ASSERT_TRUE(db::exec(c,
                         "CREATE TABLE filler(x BLOB);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                         "INSERT INTO filler SELECT zeroblob(16000) FROM n; DROP TABLE filler;")
                    .ok());
    ASSERT_GT(one_int(c, "PRAGMA freelist_count"), 100);
    ASSERT_TRUE(db::upgrade(c).ok());
    EXPECT_EQ(one_int(c, "PRAGMA freelist_count"), 0);
}

TEST(Paths, Helpers) {
    testutil::ScopedEnv home("HOME", "/Users/x");
    EXPECT_EQ(db::expand("~"), "/Users/x");
    EXPECT_EQ(db::expand("~/a/b"), "/Users/x/a/b");
    EXPECT_EQ(db::expand("~bob/a"), "~bob/a");
    EXPECT_EQ(db::expand(""), "");
    EXPECT_EQ(db::expand("/a/~"), "/a/~");

    EXPECT_EQ(db::parent_of("/a/b"), "/a");
    EXPECT_EQ(db::parent_of("/a"), "/");
    EXPECT_EQ(db::parent_of("/"), "/");
    EXPECT_EQ(db::parent_of("name"), "");

    using V = std::vector<std::string>;
    EXPECT_EQ(db::ancestors("/a/b/c"), (V{"/a/b", "/a", "/"}));
    EXPECT_EQ(db::ancestors("/a"), V{"/"});
    EXPECT_EQ(db::ancestors("/"), V{});
    EXPECT_EQ(db::ancestors("a/b"), V{"a"});
    EXPECT_EQ(db::ancestors("name"), V{});

    EXPECT_EQ(db::under_range("/Users/x/"), (std::pair<std::string, std::string>{"/Users/x/", "/Users/x0"}));
    EXPECT_EQ(db::under_range("/Users/x//"), (std::pair<std::string, std::string>{"/Users/x/", "/Users/x0"}));
    EXPECT_EQ(db::under_range("/"), (std::pair<std::string, std::string>{"/", "0"}));

    EXPECT_EQ(db::fnv1a(""), static_cast<int64_t>(0xcbf29ce484222325ULL));
    EXPECT_LT(db::fnv1a(""), 0);
    EXPECT_EQ(static_cast<uint64_t>(db::fnv1a("a")), 0xaf63dc4c8601ec8cULL);
}

TEST(Paths, NormalPathIsLexical) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/a/b", "/a/b"},           {"//a///b/", "/a/b"},  {"/a/./b/.", "/a/b"}, {"/a/../b", "/b"},
        {"/a/b/../..", "/"},        {"/../..", "/"},       {"/", "/"},           {"//", "/"},
        {"/a/.b/..c", "/a/.b/..c"}, {"a/b", std::nullopt}, {"", std::nullopt},   {"./a", std::nullopt},
    };
    for (const auto& [given, want] : cases) EXPECT_EQ(db::normal_path(given), want) << given;
}

TEST(Paths, HomeFallsBackToRoot) {
    {
        testutil::ScopedEnv bad("HOME", "/home/\xff");
        EXPECT_EQ(util::home(), "/");
    }
    testutil::ScopedEnv h("HOME", "/x");
    unsetenv("HOME");
    EXPECT_EQ(util::home(), "/");
    EXPECT_EQ(db::expand("~/y"), "//y");
}

TEST(Paths, NowIsSecondsSince1970) {
    double t = db::now();
    EXPECT_GT(t, 1.7e9);
    EXPECT_LT(t, 4.1e9);
}
