// The trash and edit logs, the savings summary and re-indexing single paths; logs and
// index rows are put in by SQL, re-indexed files are real files in a temp folder.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <map>
#include <set>

#include "corvane.h"
#include "db/paths.h"
#include "db/sqlite.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

class History : public tu::ScanFixture {
  protected:
    // `root` is a scanned root: paths below it may be read in once it has its folder row.
    void SetUp() override {
        tu::ScanFixture::SetUp();
        sql("INSERT INTO scans(root, state) VALUES(" + quote(root.string()) + ", 'done')");
    }
    void sql(const std::string& s) { tu::sql(dbfile, s); }
    static std::string quote(const std::string& s) { return tu::sql_quote(s); }
    void file(int64_t id, const std::string& p, int64_t size) {
        sql("INSERT INTO files(id, path, parent, dir, name, size, logical) VALUES(" + std::to_string(id) +
            ", " + quote(p) + ", '', " + std::to_string(db::fnv1a(db::parent_of(p))) + ", " +
            quote(p.substr(p.rfind('/') + 1)) + ", " + std::to_string(size) + ", " + std::to_string(size) +
            ")");
    }
    void folder(const std::string& p, int64_t size, int64_t count) {
        sql("INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES(" + quote(p) + ", " +
            quote(p == "/" ? "" : db::parent_of(p)) + ", " + quote(p.substr(p.rfind('/') + 1)) + ", " +
            std::to_string(size) + ", " + std::to_string(count) + ", 0)");
    }
    // Every row of a statement on a connection of its own: one value per row when the
    // statement has one column, else an array per row.
    json rows(const std::string& statement) { return tu::rows(dbfile, statement); }
    json op(const std::string& name, json args = json::object()) {
        args["op"] = name;
        return tu::query(args);
    }
    json ok(const std::string& name, json args = json::object()) { return tu::ok(op(name, std::move(args))); }
    static int64_t blocks(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return static_cast<int64_t>(st.st_blocks) * 512;
    }
};

}  // namespace

TEST_F(History, TrashRecordLogsTheBatchAndTakesThePathsOutOfTheIndex) {
    folder("/", 200, 4);
    folder("/u", 200, 4);
    file(1, "/u/a", 100);
    file(2, "/u/b", 50);
    file(3, "/u/moved", 30);
    file(4, "/u/orig", 20);
    EXPECT_EQ(ok("trash_record",
                 {{"batch", "b1"},
                  {"source", "cleanup"},
                  {"items",
                   {{{"original", "/u/a"}, {"size", 100}, {"trashed", "/T/a"}},
                    {{"original", "/u/b"}, {"size", 50}, {"source", "photos"}},
                    {{"original", "/u/orig"}, {"path", "/u/moved"}, {"size", 30.5}, {"source", 5}}}}}),
              true);
    EXPECT_EQ(rows("SELECT batch, original, trashed, size, source, restored FROM trash_log ORDER BY id"),
              (json{{"b1", "/u/a", "/T/a", 100, "cleanup", 0},
                    {"b1", "/u/b", nullptr, 50, "photos", 0},
                    {"b1", "/u/orig", nullptr, 0, "cleanup", 0}}));
    EXPECT_EQ(rows("SELECT count(DISTINCT at) FROM trash_log"), json{1});
    // The "path" left the index, the logged "original" did not.
    EXPECT_EQ(rows("SELECT path FROM files"), json{"/u/orig"});
    EXPECT_EQ(rows("SELECT path, size, file_count FROM folders ORDER BY path"),
              (json{{"/", 20, 1}, {"/u", 20, 1}}));

    ok("trash_record", {{"batch", "b2"}, {"items", {{{"original", "/u/orig"}}}}});
    EXPECT_EQ(rows("SELECT source FROM trash_log WHERE batch = 'b2'"), json{"manual"});
    EXPECT_EQ(op("trash_record", {{"batch", ""}}), (json{{"error", "batch required"}}));
    EXPECT_EQ(op("trash_items", {}), (json{{"error", "batch required"}}));
}

TEST_F(History, TrashRecordWithAnUnknownSourceStoresNothing) {
    folder("/u", 150, 2);
    file(1, "/u/a", 100);
    file(2, "/u/b", 50);
    EXPECT_EQ(
        op("trash_record",
           {{"batch", "b"},
            {"items", {{{"original", "/u/a"}, {"size", 100}}, {{"original", "/u/b"}, {"source", "bogus"}}}}}),
        (json{{"error", "unknown trash source: bogus"}}));
    EXPECT_EQ(op("trash_record", {{"batch", "b"}, {"source", "Manual"}, {"items", {{{"original", "/u/a"}}}}}),
              (json{{"error", "unknown trash source: Manual"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM trash_log"), json{0});
    EXPECT_EQ(rows("SELECT count(*) FROM files"), json{2});
    EXPECT_EQ(rows("SELECT size FROM folders"), json{150});
}

// A request that fails leaves nothing of itself: the trash record committed its log before
// the removal of its paths failed, and a put-back its marks before the re-read failed, so a
// caller told of the failure found half of the request done.
TEST_F(History, AFailedTrashRequestLeavesNothingOfIt) {
    const fs::path f = root / "a.bin";
    tu::write_file(f, 5000);
    struct Case {
        const char* trigger;  // what the index refuses
        json request;
    } cases[] = {
        {"BEFORE DELETE ON files",
         {{"op", "trash_record"}, {"batch", "new"}, {"items", {{{"original", f.string()}, {"size", 5000}}}}}},
        {"BEFORE INSERT ON files", {{"op", "trash_restored"}, {"ids", {7}}}},
    };
    // Each case on an index of its own, so that what one left behind cannot fail the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.request.dump());
        dbfile = dir.file("index-" + std::to_string(i) + ".sqlite");
        ASSERT_EQ(cv_open(dbfile.c_str()), 0);
        sql("INSERT INTO scans(root, state) VALUES(" + quote(root.string()) + ", 'done')");
        folder(root.string(), 5000, 1);
        file(1, f.string(), 5000);
        sql("INSERT INTO trash_log(id, batch, original, trashed, size, at, restored) VALUES(7, 'old', " +
            quote(f.string()) + ", '/T/a.bin', 5000, 1, 0)");
        const json before =
            json{rows("SELECT id, batch, restored FROM trash_log ORDER BY id"),
                 rows("SELECT path, size FROM files"), rows("SELECT size, file_count FROM folders")};
        sql(std::string("CREATE TRIGGER refuse ") + k.trigger + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        EXPECT_EQ(tu::query(k.request), (json{{"error", "refused"}}));
        sql("DROP TRIGGER refuse");
        EXPECT_EQ((json{rows("SELECT id, batch, restored FROM trash_log ORDER BY id"),
                        rows("SELECT path, size FROM files"), rows("SELECT size, file_count FROM folders")}),
                  before);
    }
}

TEST_F(History, TrashingAFolderFixesItsAncestorsAndShowsItInTheSample) {
    folder("/", 35, 3);
    folder("/u", 35, 3);
    folder("/u/d", 30, 2);
    folder("/u/d/e", 20, 1);
    file(1, "/u/d/x", 10);
    file(2, "/u/d/e/y", 20);
    file(3, "/u/z", 5);
    ok("trash_record",
       {{"batch", "f"}, {"items", {{{"original", "/u/d"}, {"size", 30}, {"trashed", "/T/files/d"}}}}});
    EXPECT_EQ(rows("SELECT path, size, file_count FROM folders ORDER BY path"),
              (json{{"/", 5, 1}, {"/u", 5, 1}}));
    EXPECT_EQ(rows("SELECT path FROM files"), json{"/u/z"});
    auto batches = ok("trash_batches");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["sample"], (json{{{"now", "/T/files/d"}, {"original", "/u/d"}}}));
    EXPECT_EQ(batches[0]["bytes"], 30);
    EXPECT_EQ(batches[0]["count"], 1);
    EXPECT_EQ(batches[0]["restored"], false);
}

TEST_F(History, TrashBatchSamplesKeepSeparatorCharactersInNames) {
    // Samples used to be joined with the characters 30 and 31, which a Linux file name may
    // hold: such a name was cut in two or its item dropped.
    const std::string odd =
        "/u/a\x1e"
        "b\x1f"
        "c";
    ok("trash_record", {{"batch", "odd"},
                        {"items",
                         {{{"original", odd}, {"trashed", "/T/x\x1fy"}, {"size", 9}},
                          {{"original", "/u/1"}, {"size", 1}},
                          {{"original", "/u/5"}, {"size", 5}, {"trashed", "/T/5"}},
                          {{"original", "/u/3"}, {"size", 3}, {"trashed", "/T/3"}},
                          {{"original", "/u/7"}, {"size", 7}, {"trashed", "/T/7"}}}}});
    auto b = ok("trash_batches");
    ASSERT_EQ(b.size(), 1u);
    // Up to four, largest first; an item without a Trash location is shown where it was.
    EXPECT_EQ(b[0]["sample"], (json{{{"now", "/T/x\x1fy"}, {"original", odd}},
                                    {{"now", "/T/7"}, {"original", "/u/7"}},
                                    {{"now", "/T/5"}, {"original", "/u/5"}},
                                    {{"now", "/T/3"}, {"original", "/u/3"}}}));
    EXPECT_EQ(b[0]["bytes"], 25);
    EXPECT_EQ(b[0]["count"], 5);
    auto items = ok("trash_items", {{"batch", "odd"}});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(
        items[0],
        (json{{"id", 1}, {"original", odd}, {"restored", false}, {"size", 9}, {"trashed", "/T/x\x1fy"}}));
    EXPECT_EQ(items[1]["trashed"], nullptr);
}

TEST_F(History, TrashBatchesNewestFiftyWithRestoredState) {
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 52) "
        "INSERT INTO trash_log(batch, original, trashed, size, at) SELECT 'b' || i, '/o' || i, '/T' || i, i, "
        "i FROM n");
    sql("INSERT INTO trash_log(batch, original, trashed, size, at, restored) VALUES"
        "('back', '/x/1', '/T/x1', 4, 100, 1), ('back', '/x/2', '/T/x2', 6, 101, 1),"
        "('half', '/y/1', '/T/y1', 4, 90, 1), ('half', '/y/2', '/T/y2', 6, 91, 0)");
    auto b = ok("trash_batches");
    ASSERT_EQ(b.size(), 50u);
    EXPECT_EQ(b[0]["batch"], "back");
    EXPECT_EQ(b[0]["at"], 101);
    EXPECT_EQ(b[0]["restored"], true);
    EXPECT_EQ(b[0]["sample"],
              (json{{{"now", "/x/2"}, {"original", "/x/2"}}, {{"now", "/x/1"}, {"original", "/x/1"}}}));
    EXPECT_EQ(b[1]["batch"], "half");
    EXPECT_EQ(b[1]["restored"], false);
    EXPECT_EQ(b[1]["sample"],
              (json{{{"now", "/T/y2"}, {"original", "/y/2"}}, {{"now", "/y/1"}, {"original", "/y/1"}}}));
    EXPECT_EQ(b[2]["batch"], "b52");
    EXPECT_EQ(b[49]["batch"], "b5");
}

TEST_F(History, TrashRestoredMarksItemsAndReadsThemIntoTheIndex) {
    const fs::path f = root / "a.txt";
    tu::write_file(f, 10000);
    folder(root.string(), 7, 1);
    sql("INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES"
        "(1, 'b', " +
        quote(f.string()) + ", '/T/a.txt', 10000, 1), (2, 'b', '/gone/file', '/T/g', 3, 1)");
    EXPECT_EQ(ok("trash_restored", {{"ids", {1, 2, 999, 1.5, "3", -1}}}), true);
    EXPECT_EQ(rows("SELECT id, restored FROM trash_log ORDER BY id"), (json{{1, 1}, {2, 1}}));
    EXPECT_EQ(rows("SELECT size, logical, scan_id, kind FROM files WHERE path = " + quote(f.string())),
              (json{{blocks(f), 10000, 0, "document"}}));
    EXPECT_EQ(rows("SELECT size, file_count FROM folders"), (json{{7 + blocks(f), 2}}));
    EXPECT_EQ(ok("trash_restored", {{"ids", "1"}}), true);
}

TEST_F(History, TrashRestoredReadsAPutBackFolderInWithEverythingBelowIt) {
    // The folder itself has no row after the trashing; its parent (the root) has.
    const fs::path top = root / "Old";
    tu::write_file(top / "a.txt", 3000);
    tu::write_file(top / "sub" / "b.bin", 5000);
    fs::create_directories(top / "empty");
    folder(root.string(), 7, 1);
    sql("INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES(1, 'b', " +
        quote(top.string()) + ", '/T/Old', 8000, 1)");
    EXPECT_EQ(ok("trash_restored", {{"ids", {1}}}), true);
    const int64_t a = blocks(top / "a.txt"), b = blocks(top / "sub" / "b.bin");
    EXPECT_EQ(rows("SELECT name, logical FROM files ORDER BY path"),
              json::array({json::array({"a.txt", 3000}), json::array({"b.bin", 5000})}));
    const std::string r = root.string(), t = top.string();
    const int64_t depth = std::count(t.begin(), t.end(), '/');
    EXPECT_EQ(rows("SELECT size, file_count FROM folders WHERE path = " + quote(r)), (json{{7 + a + b, 3}}));
    EXPECT_EQ(rows("SELECT path, parent, name, size, file_count, depth FROM folders WHERE path > " +
                   quote(r) + " ORDER BY path"),
              (json{{t, r, "Old", a + b, 2, depth},
                    {t + "/empty", t, "empty", 0, 0, depth + 1},
                    {t + "/sub", t, "sub", b, 1, depth + 1}}));
    // Read in a second time, nothing is counted twice.
    EXPECT_EQ(ok("reindex", {{"paths", {top.string()}}}), true);
    EXPECT_EQ(rows("SELECT size, file_count FROM folders WHERE path = " + quote(r)), (json{{7 + a + b, 3}}));
}

// A file put back from the Trash used to be re-read for its last use from its access time. A
// thumbnail or preview begun before the move, whose keeper ended while the file was in the
// Trash, could not put that time back under the old name: the file came back as used just now
// and left the clean-up proposals. The log keeps the usage the index had and gives it back.
TEST_F(History, APutBackFileKeepsTheLastUseItWasTrashedWith) {
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME))
        GTEST_SKIP() << "no access times here";
    const fs::path used = root / "used.iso", never = root / "never.iso", old = root / "Old",
                   logged_before = root / "before.iso";
    tu::write_file(used, 300000);
    tu::write_file(never, 300000);
    tu::write_file(old / "inner.bin", 300000);
    tu::write_file(old / "small.txt", 100);
    tu::write_file(logged_before, 300000);
    // Read after the files' birth (an access time before it would be another file's), and read
    // again while in the Trash.
    const double mtime = 1.6e9, read = static_cast<double>(time(nullptr) + 86400),
                 read_in_trash = read + 3600;
    for (const fs::path& p : {used, never, old / "inner.bin", old / "small.txt", logged_before})
        tu::set_times(p.string(), read, mtime);
    json scanned = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", true}, {"dupes", false}});
    ASSERT_EQ(scanned["state"], "done");
    // What the index has: a last use where the access time came after the last change.
    sql("UPDATE files SET last_used = 1.5e9, use_count = 3 WHERE name = 'used.iso';"
        "UPDATE files SET last_used = NULL WHERE name = 'never.iso'");
    const std::string select = "SELECT name, last_used, use_count FROM files ORDER BY name";
    const json before = rows(select);
    ASSERT_EQ(before, (json{{"before.iso", read, nullptr},
                            {"inner.bin", read, nullptr},
                            {"never.iso", nullptr, nullptr},
                            {"small.txt", nullptr, nullptr},
                            {"used.iso", 1.5e9, 3}}));

    // An entry an older build logged has no usage kept: its file is read again, as before.
    sql("INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES(100, 'old', " +
        quote(logged_before.string()) + ", '/T/before.iso', 300000, 1)");
    ok("trash_record", {{"batch", "b"},
                        {"items",
                         {{{"original", used.string()}, {"trashed", "/T/used.iso"}},
                          {{"original", never.string()}, {"trashed", "/T/never.iso"}},
                          {{"original", old.string()}, {"trashed", "/T/Old"}}}}});
    // Kept: each file with a last use or big enough for one; nothing for the small file.
    EXPECT_EQ(rows("SELECT t.original, k.sub, k.last_used, k.use_count FROM trash_uses k "
                   "JOIN trash_log t ON t.id = k.entry ORDER BY t.id, k.sub"),
              (json{{used.string(), "", 1.5e9, 3},
                    {never.string(), "", nullptr, nullptr},
                    {old.string(), "/inner.bin", read, nullptr}}));

    // While in the Trash every file was read, after its last change.
    for (const fs::path& p : {used, never, old / "inner.bin", old / "small.txt", logged_before})
        tu::set_times(p.string(), read_in_trash, mtime);
    const json ids = rows("SELECT id FROM trash_log ORDER BY id");
    EXPECT_EQ(ok("trash_restored", {{"ids", ids}}), true);
    EXPECT_EQ(rows(select), (json{{"before.iso", read_in_trash, nullptr},
                                  {"inner.bin", read, nullptr},
                                  {"never.iso", nullptr, nullptr},
                                  {"small.txt", nullptr, nullptr},
                                  {"used.iso", 1.5e9, 3}}));
    // Given back once: what was kept goes with it.
    EXPECT_EQ(rows("SELECT count(*) FROM trash_uses"), json{0});
}

TEST_F(History, AMixedBatchHasNoOneDescription) {
    EXPECT_EQ(ok("edit_record", {{"batch", "m1"},
                                 {"items",
                                  {{{"original", "/a.mkv"},
                                    {"output", "/a.mp4"},
                                    {"before", 1000},
                                    {"after", 400},
                                    {"detail", "HEVC (MP4) · quality 75"}},
                                   {{"original", "/b.wav"},
                                    {"output", "/b.flac"},
                                    {"before", 500},
                                    {"after", 300},
                                    {"detail", "FLAC (lossless) · tags kept"}}}}}),
              (json{{"stored", 2}}));
    auto batches = ok("edit_batches");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["detail"], nullptr);
    EXPECT_EQ(batches[0]["count"], 2);
    EXPECT_EQ(batches[0]["before"], 1500);
}

TEST_F(History, EditRecordListsAndValidates) {
    EXPECT_EQ(ok("edit_record", {{"batch", "e1"},
                                 {"items",
                                  {{{"original", "/a.mov"},
                                    {"output", "/a.mp4"},
                                    {"before", 1000},
                                    {"after", 400},
                                    {"trashed", "/T/a.mov"},
                                    {"detail", "h265"}},
                                   {{"original", "/b.pdf"},
                                    {"output", "/b.pdf"},
                                    {"before", 50},
                                    {"after", 2.5},
                                    {"kind", "docs"},
                                    {"action", "convert"}}}}}),
              (json{{"stored", 2}}));
    EXPECT_EQ(rows("SELECT action, kind, before, after, detail, trashed, undone FROM edit_log ORDER BY id"),
              (json{{"compress", "media", 1000, 400, "h265", "/T/a.mov", 0},
                    {"convert", "docs", 50, nullptr, nullptr, nullptr, 0}}));
    EXPECT_EQ(op("edit_record", {{"batch", "e2"}, {"items", {{{"kind", "docs"}}, {{"kind", "video"}}}}}),
              (json{{"error", "unknown edit kind: video"}}));
    EXPECT_EQ(rows("SELECT count(*) FROM edit_log"), json{2});
    EXPECT_EQ(ok("edit_record", {{"batch", "e3"}, {"items", json::array()}}), (json{{"stored", 0}}));
    EXPECT_EQ(op("edit_record", {{"items", json::array()}}), (json{{"error", "batch required"}}));

    sql("INSERT INTO edit_log(batch, at, action, original, output, before, after, trashed, undone) VALUES"
        "('e0', 5, 'resize', '/p', '/q', 10, 5, NULL, 1)");
    sql("UPDATE edit_log SET at = 1000 WHERE batch = 'e1'");
    auto batches = ok("edit_batches");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], (json{{"action", "compress"},
                                {"after", 400},
                                {"at", 1000},
                                {"batch", "e1"},
                                {"before", 1050},
                                {"count", 2},
                                {"detail", "h265"},
                                {"replaced", 1},
                                {"replaced_after", 400},
                                {"replaced_before", 1000},
                                {"undone", false}}));
    EXPECT_EQ(batches[1]["undone"], true);
    EXPECT_EQ(batches[1]["replaced"], 0);
    // Nothing replaced its original: the replaced part is empty, not the batch's sizes.
    EXPECT_EQ(batches[1]["replaced_before"], 0);
    EXPECT_EQ(batches[1]["replaced_after"], 0);
    EXPECT_EQ(ok("edit_batches", {{"limit", 1}}).size(), 1u);
    EXPECT_EQ(ok("edit_batches", {{"limit", -1}}).size(), 2u);

    auto items = ok("edit_items", {{"batch", "e0"}});
    EXPECT_EQ(items, (json{{{"action", "resize"},
                            {"after", 5},
                            {"at", 5},
                            {"before", 10},
                            {"detail", nullptr},
                            {"id", 3},
                            {"original", "/p"},
                            {"output", "/q"},
                            {"trashed", nullptr},
                            {"undone", true}}}));
    // A NULL "after" cannot make an edit item: that row is passed over, the others are listed.
    auto half = ok("edit_items", {{"batch", "e1"}});
    ASSERT_EQ(half.size(), 1u) << half.dump();
    EXPECT_EQ(half[0]["original"], "/a.mov");
    EXPECT_EQ(op("edit_items", {{"batch", 1}}), (json{{"error", "batch required"}}));
}

TEST_F(History, SavingsCountOnlyWhatIsStillFreed) {
    auto empty = ok("savings_summary", {{"monthStart", 0}});
    const json none = {
        {"removed", 0}, {"shrunk_docs", 0}, {"shrunk_media", 0}, {"shrunk_photos", 0}, {"total", 0}};
    json zero = none;
    zero["by_source"] = json::object();
    zero["in_trash"] = none;
    json want = zero;
    want["first_at"] = nullptr;
    want["month_start"] = 0;
    want["this_month"] = zero;
    want["not_answering"] = json::array();
    EXPECT_EQ(empty, want);

    sql("INSERT INTO trash_log(batch, original, size, at, restored, source) VALUES"
        "('t', '/1', 100, 2000, 0, 'cleanup'),"
        "('t', '/2', 40, 9000, 0, 'duplicates'),"
        "('t', '/3', 50, 1500, 1, 'cleanup'),"          // put back
        "('t', '/4', 70, 1000, 0, 'shrink_original'),"  // the edit log counts it
        "('t', '/5', 10, 3000, 0, NULL),"               // counts as manual
        "('t', '/6', NULL, 9500, 0, 'caches')");
    sql("INSERT INTO edit_log(batch, at, action, original, output, before, after, trashed, undone, kind) "
        "VALUES"
        "('e', 2500, 'c', '/a', '/a', 1000, 400, '/T/a', 0, 'media'),"
        "('e', 9100, 'c', '/b', '/b', 500, 100, '/T/b', 0, 'photos'),"
        "('e', 9200, 'c', '/c', '/c', 300, 100, '/T/c', 0, NULL),"  // NULL kind is media
        "('e', 1100, 'c', '/d', '/d', 900, 300, '/T/d', 0, 'docs'),"
        "('e', 1200, 'c', '/e', '/e', 100, 200, '/T/e', 0, 'docs'),"  // grew
        "('e', 1300, 'c', '/f', '/f', 900, 100, NULL, 0, 'docs'),"    // original kept
        "('e', 1400, 'c', '/g', '/g', 900, 100, '', 0, 'docs'),"
        "('e', 1500, 'c', '/h', '/h', 900, 100, '/T/h', 1, 'docs'),"  // undone
        "('e', 1600, 'c', '/i', '/i', 900, 100, '/T/i', 0, 'other')");
    auto s = ok("savings_summary", {{"monthStart", 9000}});
    EXPECT_EQ(s["by_source"], (json{{"caches", 0}, {"cleanup", 100}, {"duplicates", 40}, {"manual", 10}}));
    EXPECT_EQ(s["removed"], 150);
    EXPECT_EQ(s["shrunk_media"], 800);
    EXPECT_EQ(s["shrunk_photos"], 400);
    EXPECT_EQ(s["shrunk_docs"], 600);
    EXPECT_EQ(s["total"], 1950);
    // The earliest counted record: the docs edit at 1100 (the shrink original at 1000 does not count).
    EXPECT_EQ(s["first_at"], 1100);
    EXPECT_EQ(s["month_start"], 9000);
    EXPECT_EQ(s["in_trash"]["total"], 0) << "no row says where its item is in the Trash";
    EXPECT_EQ(s["this_month"], (json{{"by_source", {{"caches", 0}, {"duplicates", 40}}},
                                     {"in_trash", none},
                                     {"removed", 40},
                                     {"shrunk_docs", 0},
                                     {"shrunk_media", 200},
                                     {"shrunk_photos", 400},
                                     {"total", 640}}));
    // A float month start: the trash item at 9000 falls before it.
    auto later = ok("savings_summary", {{"monthStart", 9000.5}});
    EXPECT_EQ(later["month_start"], 9000.5);
    EXPECT_EQ(later["this_month"]["removed"], 0);
    EXPECT_EQ(later["this_month"]["by_source"], (json{{"caches", 0}}));
    EXPECT_EQ(later["this_month"]["total"], 600);
}

// Moving to the Trash frees nothing until the Trash is emptied: what is still at its place in
// the Trash is summed apart, and a row whose item has left the Trash counts as freed.
TEST_F(History, SavingsTellWhatIsStillInTheTrash) {
    const fs::path trash = root / "Trash" / "files";
    tu::write_file(trash / "a", 10);
    tu::write_file(trash / "b", 10);
    tu::write_file(trash / "folder" / "x", 10);
    const auto in = [&](const char* name) { return quote((trash / name).string()); };
    sql("INSERT INTO trash_log(batch, original, trashed, size, at, restored, source) VALUES"
        "('t', '/a', " +
        in("a") +
        ", 100, 10, 0, 'cleanup'),"
        "('t', '/gone', " +
        in("emptied") +
        ", 40, 20, 0, 'cleanup'),"
        "('t', '/folder', " +
        in("folder") +
        ", 7, 30, 0, 'manual'),"
        "('t', '/back', " +
        in("b") +
        ", 1000, 40, 1, 'manual'),"  // put back: not counted
        "('t', '/unknown', NULL, 5, 50, 0, 'manual')");
    sql("INSERT INTO edit_log(batch, at, action, original, output, before, after, trashed, undone, kind) "
        "VALUES"
        "('e', 60, 'c', '/m', '/m', 900, 300, " +
        in("b") +
        ", 0, 'media'),"
        "('e', 70, 'c', '/d', '/d', 500, 100, " +
        in("emptied-too") + ", 0, 'docs')");
    auto s = ok("savings_summary", {{"monthStart", 25}});
    EXPECT_EQ(s["total"], 152 + 600 + 400);
    EXPECT_EQ(s["in_trash"], (json{{"removed", 107},
                                   {"shrunk_docs", 0},
                                   {"shrunk_media", 600},
                                   {"shrunk_photos", 0},
                                   {"total", 707}}));
    EXPECT_EQ(s["this_month"]["in_trash"]["removed"], 7) << "the month's rows only";
    EXPECT_EQ(s["this_month"]["in_trash"]["total"], 607);

    fs::remove_all(trash);  // the Trash emptied
    EXPECT_EQ(ok("savings_summary", {{"monthStart", 25}})["in_trash"]["total"], 0);
}

// After most of a batch was put back, its row still counted every item and named the largest,
// which was back: "left" and "left_bytes" count what is still in the Trash, and its sample
// starts with that.
TEST_F(History, TrashBatchesCountWhatIsLeftAfterAPartialPutBack) {
    sql("INSERT INTO trash_log(batch, original, trashed, size, at, restored) VALUES"
        "('b', '/u/big', '/T/big', 500, 1, 1), ('b', '/u/mid', '/T/mid', 300, 1, 1),"
        "('b', '/u/small', '/T/small', 20, 1, 0), ('b', '/u/tiny', '/T/tiny', 5, 1, 0),"
        "('c', '/u/c', '/T/c', 9, 2, 0)");
    auto b = ok("trash_batches");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0]["batch"], "c");
    EXPECT_EQ(b[0]["left"], 1);
    EXPECT_EQ(b[0]["left_bytes"], 9);
    EXPECT_EQ(b[1]["count"], 4);
    EXPECT_EQ(b[1]["bytes"], 825);
    EXPECT_EQ(b[1]["left"], 2);
    EXPECT_EQ(b[1]["left_bytes"], 25);
    EXPECT_EQ(b[1]["restored"], false);
    EXPECT_EQ(b[1]["sample"], (json{{{"now", "/T/small"}, {"original", "/u/small"}},
                                    {{"now", "/T/tiny"}, {"original", "/u/tiny"}},
                                    {{"now", "/u/big"}, {"original", "/u/big"}},
                                    {{"now", "/u/mid"}, {"original", "/u/mid"}}}));
    sql("UPDATE trash_log SET restored = 1");
    b = ok("trash_batches");
    EXPECT_EQ(b[1]["left"], 0);
    EXPECT_EQ(b[1]["left_bytes"], 0);
    EXPECT_EQ(b[1]["sample"][0]["original"], "/u/big") << "all back: largest first";
}

TEST_F(History, SavingsMonthDefaultsToLocalMidnightOnTheFirst) {
    for (json arg : {json::object(), json{{"monthStart", "9000"}}}) {
        auto s = ok("savings_summary", arg);
        ASSERT_TRUE(s["month_start"].is_number()) << s.dump();
        const double m = s["month_start"];
        EXPECT_LE(m, db::now());
        EXPECT_GT(m, db::now() - 32 * 86400.0);
        time_t t = static_cast<time_t>(m);
        struct tm local {};
        localtime_r(&t, &local);
        EXPECT_EQ(local.tm_mday, 1);
        EXPECT_EQ(local.tm_hour, 0);
        EXPECT_EQ(local.tm_min, 0);
        EXPECT_EQ(local.tm_sec, 0);
    }
}

TEST_F(History, EditUndoneMarksTheReplacedOriginalPutBack) {
    ok("edit_record", {{"batch", "e"},
                       {"items",
                        {{{"kind", "docs"},
                          {"original", "/o.pdf"},
                          {"output", "/o.pdf"},
                          {"before", 100},
                          {"after", 40},
                          {"trashed", "/T/o.pdf"}},
                         {{"kind", "docs"},
                          {"original", "/k.pdf"},
                          {"output", "/k2.pdf"},
                          {"before", 100},
                          {"after", 40}}}}});
    ok("trash_record", {{"batch", "e"},
                        {"source", "shrink_original"},
                        {"items",
                         {{{"original", "/o.pdf"}, {"trashed", "/T/o.pdf"}, {"size", 100}},
                          {{"original", "/other"}, {"size", 5}}}}});
    auto before = ok("savings_summary", {{"monthStart", 0}});
    EXPECT_EQ(before["shrunk_docs"], 60);
    EXPECT_EQ(before["removed"], 0);

    // The second edit kept its original: its undo must not touch trash rows without a location.
    EXPECT_EQ(ok("edit_undone", {{"ids", {1, 2, "x"}}}), true);
    EXPECT_EQ(rows("SELECT undone FROM edit_log ORDER BY id"), (json{1, 1}));
    EXPECT_EQ(rows("SELECT original, restored FROM trash_log ORDER BY id"),
              json::array({json::array({"/o.pdf", 1}), json::array({"/other", 0})}));
    auto after = ok("savings_summary", {{"monthStart", 0}});
    EXPECT_EQ(after["shrunk_docs"], 0);
    EXPECT_EQ(after["total"], 0);
    EXPECT_EQ(after["first_at"], nullptr);
}

TEST_F(History, ReindexAddsNewFilesAndPackagesToTheFolderTotals) {
    const fs::path f = root / "a.jpg";
    tu::write_file(f, 70000);
    tu::write_file(root / "Tool.app/Contents/bin", 20000);
    tu::write_file(root / "Tool.app/Contents/Resources/r.png", 9000);
    tu::write_file(root / "plain/inner.txt", 10);
    tu::write_file(root / "L.photoslibrary/originals/x.heic", 100);
    folder(root.string(), 100, 1);
    folder(dir.str(), 1000, 5);
    const std::string app = (root / "Tool.app").string();

    EXPECT_EQ(ok("reindex", {{"paths",
                              {f.string(), app, (root / "plain").string(), (root / "missing").string(),
                               (root / "L.photoslibrary/originals/x.heic").string(), 7}}}),
              true);
    const int64_t app_alloc =
        blocks(root / "Tool.app/Contents/bin") + blocks(root / "Tool.app/Contents/Resources/r.png");
    // A folder that came back is read with everything below it, beside its own row.
    const fs::path inner = root / "plain/inner.txt";
    EXPECT_EQ(rows("SELECT path, size, logical, is_package, kind, scan_id FROM files ORDER BY path"),
              (json{{app, app_alloc, 29000, 1, "app", 0},
                    {f.string(), blocks(f), 70000, 0, "image", 0},
                    {inner.string(), blocks(inner), 10, 0, "document", 0}}));
    const int64_t added = app_alloc + blocks(f) + blocks(inner);
    EXPECT_EQ(rows("SELECT path, size, file_count FROM folders ORDER BY path"),
              (json{{dir.str(), 1000 + added, 8},
                    {root.string(), 100 + added, 4},
                    {(root / "plain").string(), blocks(inner), 1}}));
}

// "reindex" took any path: "//usr" read a whole system folder in under a new name, a file
// outside every root got a row, and one file spelt three ways ("t/a/f", "t/./a/f", "t/a//f")
// got three rows and was counted three times in its folders.
TEST_F(History, ReindexTakesOnlyPathsInAnIndexedRoot) {
    const std::string r = root.string(), d = dir.str();
    tu::write_file(root / "t/a/f", 4000);
    tu::write_file(root / "t/a/g", 5000);
    tu::write_file(dir.path() / "outside.txt", 3000);
    tu::write_file(dir.path() / "gone/kept.txt", 2000);
    fs::create_directory_symlink(dir.path(), root / "link");
    folder(r, 0, 0);
    folder(r + "/t", 0, 0);
    folder(r + "/t/a", 0, 0);
    // A root that was forgotten keeps its scans row but has no folder row.
    sql("INSERT INTO scans(root, state) VALUES(" + quote(d + "/gone") + ", 'done')");
    const int64_t f = blocks(root / "t/a/f");

    struct Case {
        std::string given;
        bool taken;
    } cases[] = {
        {r + "/t/a/f", true},          {r + "/t/./a/f", true},         {r + "/t/a//f", true},
        {"/" + r + "/t/a/f/", true},   {r + "/t/../t/a/f", true},      {"//" + d.substr(1), false},
        {d + "/outside.txt", false},   {r + "/../outside.txt", false}, {r + "/link/outside.txt", false},
        {d + "/gone/kept.txt", false}, {"tree/t/a/f", false},          {"", false},
    };
    for (const Case& k : cases) {
        const json reply = op("reindex", {{"paths", {k.given}}});
        if (k.taken)
            EXPECT_EQ(reply, (json{{"ok", true}})) << k.given;
        else
            EXPECT_EQ(reply, (json{{"error", "not in an indexed folder: " + k.given}})) << k.given;
    }
    EXPECT_EQ(rows("SELECT path, size FROM files"), json::array({json::array({r + "/t/a/f", f})}));
    EXPECT_EQ(rows("SELECT path, size, file_count FROM folders ORDER BY path"),
              (json{{r, f, 1}, {r + "/t", f, 1}, {r + "/t/a", f, 1}}));

    // In a mixed request the paths inside a root are read in, and the reply names the others.
    EXPECT_EQ(op("reindex", {{"paths", {d + "/outside.txt", r + "/t/a/g", "//" + d.substr(1)}}}),
              (json{{"error", "not in an indexed folder: " + d + "/outside.txt (and 1 more)"}}));
    EXPECT_EQ(rows("SELECT path FROM files ORDER BY path"), (json{r + "/t/a/f", r + "/t/a/g"}));

    // A put-back file outside every root is marked restored and left out of the index.
    sql("INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES(1, 'b', " +
        quote(d + "/outside.txt") + ", '/T/outside.txt', 3000, 1)");
    EXPECT_EQ(ok("trash_restored", {{"ids", {1}}}), true);
    EXPECT_EQ(rows("SELECT restored FROM trash_log"), json{1});
    EXPECT_EQ(rows("SELECT count(*) FROM files"), json{2});
}

TEST_F(History, ReindexOfAnIndexedPathAddsOnlyTheChange) {
    // Re-indexing a path that already had a row used to add its whole size and one more
    // file to every ancestor again, so folder totals grew with every re-index.
    const fs::path f = root / "a.bin";
    tu::write_file(f, 10000);
    folder(root.string(), 0, 0);
    ok("reindex", {{"paths", {f.string()}}});
    const int64_t first = blocks(f);
    ok("reindex", {{"paths", {f.string(), f.string()}}});
    EXPECT_EQ(rows("SELECT size, file_count FROM folders"), (json{{first, 1}}));
    EXPECT_EQ(rows("SELECT count(*) FROM files"), json{1});

    tu::write_file(f, 300000);
    ok("reindex", {{"paths", {f.string()}}});
    EXPECT_EQ(rows("SELECT size, file_count FROM folders"), (json{{blocks(f), 1}}));
    EXPECT_EQ(rows("SELECT size, logical FROM files"), (json{{blocks(f), 300000}}));
}

TEST_F(History, ReindexKeepsTheLastUseAScanWouldRead) {
    // A file put back from the Trash is re-indexed under a new row; that row used to have no
    // last use, so an old file looked as new as its creation and left the clean-up proposals.
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOATIME))
        GTEST_SKIP() << "no access times here";
    const fs::path big = root / "old.dmg", small = root / "small.txt";
    tu::write_file(big, 300000);
    tu::write_file(small, 100);
    // Read a day after its birth.
    const double mtime = 1.6e9, read = static_cast<double>(time(nullptr) + 86400);
    for (const fs::path& p : {big, small}) {
        const timespec times[2] = {{time_t(read), 0}, {time_t(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    folder(root.string(), 0, 0);
    ok("reindex", {{"paths", {big.string(), small.string()}}});
    // Only files of at least 256 KiB get a last use, as in a scan.
    EXPECT_EQ(rows("SELECT path, last_used FROM files ORDER BY path"),
              json::array({json::array({big.string(), read}), json::array({small.string(), nullptr})}));
}

TEST_F(History, ReindexDropsTheOldRowsDuplicateMemberships) {
    // The re-indexed row gets a new id; the old id's memberships used to stay behind,
    // pointing at no file and keeping groups alive that no longer had two copies.
    const fs::path f = root / "copy.bin";
    tu::write_file(f, 5000);
    folder(root.string(), 3 * 5000, 3);
    file(10, f.string(), 5000);
    file(11, (root / "second.bin").string(), 5000);
    file(12, (root / "third.bin").string(), 5000);
    file(20, (root / "pair.bin").string(), 5000);
    sql("INSERT INTO dup_groups(id, hash, size, count, wasted, keeper) VALUES(1, 'three', 5000, 3, 10000, "
        "10),"
        "(2, 'two', 5000, 2, 5000, 20);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 10), (1, 11), (1, 12), (2, 10), (2, 20)");
    ok("reindex", {{"paths", {f.string()}}});
    EXPECT_EQ(rows("SELECT count(*) FROM files WHERE id = 10"), json{0});
    EXPECT_EQ(rows("SELECT group_id, file_id FROM dup_members ORDER BY group_id, file_id"),
              (json{{1, 11}, {1, 12}}));
    EXPECT_EQ(rows("SELECT id, count, wasted, keeper FROM dup_groups"), (json{{1, 2, 5000, 11}}));
}

// "reindex" leaves the rows a rescan of the same tree would write. It used to count a hard
// link's second name with the file's space again, keep the row of a path that was gone, and
// give a symbolic link a row of its own.
TEST_F(History, ReindexLeavesTheRowsARescanWould) {
    const fs::path f = root / "a/f", g = root / "a/g";
    tu::write_file(f, 12288);
    fs::create_hard_link(f, g);
    tu::write_file(root / "b/h", 5000);
    tu::write_file(root / "c/d/x", 3000);
    tu::write_file(root / "c/d/y", 3000);
    tu::write_file(root / "k", 2000);
    auto scan = [&] {
        json p = tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", false}});
        ASSERT_EQ(p["state"], "done") << p.dump();
    };
    auto index = [&] {
        return json{rows("SELECT path, size FROM files ORDER BY path"),
                    rows("SELECT path, size, file_count FROM folders ORDER BY path")};
    };
    scan();
    ASSERT_EQ(rows("SELECT size FROM files WHERE path = " + quote(g.string())), json{0});

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<fs::path> paths;
    } cases[] = {
        {"the second name of a hard link", [] {}, {g}},
        {"the first name of a hard link", [] {}, {f}},
        {"both names of a hard link", [] {}, {g, f}},
        {"a removed file", [&] { fs::remove(root / "b/h"); }, {root / "b/h"}},
        {"a removed folder", [&] { fs::remove_all(root / "c/d"); }, {root / "c/d"}},
        {"a file below a removed folder", [&] { fs::remove_all(root / "c"); }, {root / "c/d/x"}},
        // The path then fails with ENOTDIR rather than ENOENT: the folder's rows go, and the file
        // standing in its place is read in.
        {"a file below a folder replaced by a file",
         [&] {
             tu::write_file(root / "c/d/x", 3000);
             scan();
             fs::remove_all(root / "c");
             tu::write_file(root / "c", 4000);
         },
         {root / "c/d/x"}},
        {"a new symbolic link to a file", [&] { fs::create_symlink(f, root / "a/l"); }, {root / "a/l"}},
        {"a file replaced by a symbolic link",
         [&] {
             fs::remove(root / "k");
             fs::create_symlink(f, root / "k");
         },
         {root / "k"}},
        {"a symbolic link to a folder",
         [&] { fs::create_directory_symlink(root / "a", root / "e"); },
         {root / "e"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        k.change();
        json paths = json::array();
        for (const auto& p : k.paths) paths.push_back(p.string());
        EXPECT_EQ(ok("reindex", {{"paths", paths}}), true);
        const json got = index();
        scan();
        EXPECT_EQ(got, index());
    }
}

// A row with NULL where a value is required (a cut page of a damaged index leaves such
// rows) made every list of its log fail with "invalid column type Null"; it is passed over.
TEST_F(History, ListsPassOverABadRow) {
    sql("INSERT INTO trash_log(batch, original, trashed, size, at, restored) VALUES"
        "('g', '/g/1', '/T/1', 10, 5, 0), ('g', NULL, '/T/2', NULL, 6, 0), ('g', '/g/3', '/T/3', 'x', 7, 0);"
        "INSERT INTO trash_log(id, batch, original, trashed, size, at, restored, source) VALUES"
        "(0, NULL, NULL, NULL, NULL, NULL, 0, 'manual');"
        "INSERT INTO edit_log(batch, at, action, original, output, before, after) VALUES"
        "('e', 5, 'compress', '/a', '/b', 10, 5), ('e', 6, 'compress', '/c', NULL, 10, 5),"
        "('e', 7, 'compress', '/d', '/e', NULL, 5), (NULL, 8, NULL, NULL, NULL, NULL, NULL)");
    struct Case {
        json request;
        json listed;  // the "batch" or "original" of each row listed
        const char* key;
    } cases[] = {
        {{{"op", "trash_batches"}}, {"g"}, "batch"},
        {{{"op", "trash_items"}, {"batch", "g"}}, {"/g/1"}, "original"},
        {{{"op", "edit_batches"}}, {"e"}, "batch"},
        {{{"op", "edit_items"}, {"batch", "e"}}, {"/a"}, "original"},
    };
    for (const Case& k : cases) {
        const json got = tu::ok(tu::query(k.request));
        json listed = json::array();
        for (const auto& row : got) listed.push_back(row.value(k.key, json()));
        EXPECT_EQ(listed, k.listed) << k.request.dump() << " -> " << got.dump();
    }
}

// A text of megabytes in the log (no path is longer than 4096 bytes) made "trash_batches"
// carry it whole, taking seconds and gigabytes for 200 MB. What is only shown is cut; a row
// whose path is that long is passed over where the path would be acted on, while a long real
// path comes back whole, so that its file can still be put back.
TEST_F(History, ListsCarryNoTextLongerThanAPath) {
    const std::string huge = "'/' || hex(zeroblob(4194304))";  // 8 MB
    const std::string path = "/" + std::string(4094, 'p');     // 4095 bytes, as long as a path gets
    sql("INSERT INTO trash_log(batch, original, trashed, size, at) VALUES"
        "('huge', " +
        huge + ", " + huge + ", 10, 5), ('long', " + quote(path) + ", " + quote(path) +
        ", 10, 6);"
        "INSERT INTO edit_log(batch, at, action, original, output, before, after, detail) VALUES"
        "('e', 5, 'compress', " +
        huge + ", '/b', 10, 5, " + huge +
        "),"
        "('e', 6, 'compress', " +
        quote(path) + ", " + quote(path) + ", 10, 5, " + huge + ")");

    std::string raw;
    const json batches = tu::ok(tu::query({{"op", "trash_batches"}}, &raw));
    EXPECT_LT(raw.size(), 64u * 1024) << "trash_batches";
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["sample"][0]["original"], path);
    EXPECT_EQ(batches[0]["sample"][0]["now"], path);
    EXPECT_EQ(batches[1]["sample"][0]["original"].get<std::string>().size(), 4096u);
    EXPECT_EQ(batches[1]["sample"][0]["now"].get<std::string>().size(), 4096u);

    EXPECT_EQ(ok("trash_items", {{"batch", "huge"}}).size(), 0u) << "an item of megabytes is listed";
    const json items = ok("trash_items", {{"batch", "long"}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["original"], path);
    EXPECT_EQ(items[0]["trashed"], path);

    const json edits = tu::ok(tu::query({{"op", "edit_batches"}}, &raw));
    EXPECT_LT(raw.size(), 64u * 1024) << "edit_batches";
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["detail"].get<std::string>().size(), 4096u);
    const json edited = tu::ok(tu::query({{"op", "edit_items"}, {"batch", "e"}}, &raw));
    EXPECT_LT(raw.size(), 64u * 1024) << "edit_items";
    ASSERT_EQ(edited.size(), 1u);
    EXPECT_EQ(edited[0]["original"], path);
    EXPECT_EQ(edited[0]["detail"].get<std::string>().size(), 4096u);
}

namespace {

// The copy groups as (sorted member names below `root`, keeper's name), and the figures of the
// extra copies.
struct CopyFigures {
    std::set<std::pair<std::set<std::string>, std::string>> groups;
    json wasted;  // dup_groups: count, wasted, user_count, user_wasted of each group, sorted

    bool operator==(const CopyFigures& o) const { return groups == o.groups && wasted == o.wasted; }
};

void PrintTo(const CopyFigures& f, std::ostream* os) {
    for (const auto& [members, keeper] : f.groups) {
        *os << "{";
        for (const auto& m : members) *os << m << (m == keeper ? "*" : "") << " ";
        *os << "} ";
    }
    *os << f.wasted.dump();
}

}  // namespace

// Putting trashed copies back gave them their rows but not their places in the copy groups:
// trashing had taken them out (a group left with one copy went), and nothing grouped them again
// until a scan, so the extra copies read a few bytes where they were megabytes again.
TEST_F(History, CopiesPutBackGoBackIntoTheirGroups) {
    const fs::path trash = dir.path() / "Trash";
    fs::create_directories(trash);
    auto put = [&](const std::string& name, size_t size, char fill) {
        tu::write_file(root / name, size, fill);
    };
    put("a/kick.wav", 200000, 'k');  // three copies, two of them trashed
    put("b/kick.wav", 200000, 'k');
    put("c/kick.wav", 200000, 'k');
    put("a/hat.wav", 6000, 'h');  // two small copies, grouped by their head
    put("b/hat.wav", 6000, 'h');
    put("a/pad.wav", 300000, 'p');  // three copies, one trashed: the group stays
    put("b/pad.wav", 300000, 'p');
    put("c/pad.wav", 300000, 'p');
    put("Old/clap.wav", 250000, 'c');  // a folder trashed whole with its copy inside
    put("a/clap.wav", 250000, 'c');
    put("a/snare.wav", 210000, 's');  // changed while in the Trash: left to the next scan
    put("b/snare.wav", 210000, 's');
    ASSERT_EQ(tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", true}})["state"],
              "done");
    const std::string r = root.string() + "/";
    auto figures = [&] {
        CopyFigures f;
        std::map<int64_t, std::pair<std::set<std::string>, std::string>> by_id;
        for (const auto& row :
             rows("SELECT m.group_id, f.path, f.id = g.keeper FROM dup_members m JOIN files f "
                  "ON f.id = m.file_id JOIN dup_groups g ON g.id = m.group_id")) {
            auto& [members, keeper] = by_id[row[0].get<int64_t>()];
            const std::string name = row[1].get<std::string>().substr(r.size());
            members.insert(name);
            if (row[2] == 1) keeper = name;
        }
        for (auto& [id, g] : by_id) f.groups.insert(g);
        f.wasted = rows("SELECT count, wasted, user_count, user_wasted, size FROM dup_groups ORDER BY size");
        return f;
    };
    const CopyFigures before = figures();
    ASSERT_EQ(before.groups.size(), 5u) << testing::PrintToString(before);
    const json dups_before = ok("dups");

    const std::vector<std::string> trashed = {"b/kick.wav", "c/kick.wav", "b/hat.wav",
                                              "c/pad.wav",  "Old",        "b/snare.wav"};
    json items = json::array();
    for (const auto& t : trashed) {
        const std::string at = (trash / std::to_string(items.size())).string();
        fs::rename(root / t, at);
        items.push_back({{"original", r + t}, {"trashed", at}});
    }
    ok("trash_record", {{"batch", "b"}, {"source", "duplicates"}, {"items", items}});
    const CopyFigures trashed_figures = figures();
    EXPECT_EQ(trashed_figures.groups.size(), 1u) << testing::PrintToString(trashed_figures);

    // The snare was written to while away (its length stays, its time moves).
    tu::write_file(items[5]["trashed"].get<std::string>(), 210000, 'S');
    for (const auto& item : items)
        fs::rename(item["trashed"].get<std::string>(), item["original"].get<std::string>());
    ok("trash_restored", {{"ids", rows("SELECT id FROM trash_log ORDER BY id")}});

    CopyFigures want = before;
    std::erase_if(want.groups, [](const auto& g) { return g.first.count("a/snare.wav"); });
    want.wasted = json::array();
    for (const auto& g : before.wasted)
        if (g[4] != 210000) want.wasted.push_back(g);
    EXPECT_EQ(figures(), want);
    json dups_after = ok("dups"), dups_want = dups_before;
    // Every figure of the list as before, but the snare's group.
    EXPECT_EQ(dups_after["totalGroups"], dups_want["totalGroups"].get<int64_t>() - 1);
    EXPECT_EQ(dups_after["trashableBytes"].get<int64_t>(),
              dups_want["trashableBytes"].get<int64_t>() -
                  rows("SELECT size FROM files WHERE path = " + quote(r + "b/snare.wav"))[0].get<int64_t>());
    EXPECT_EQ(rows("SELECT count(*) FROM trash_copies"), json{0});
    // A scan finds the same groups.
    ASSERT_EQ(tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", true}})["state"],
              "done");
    EXPECT_EQ(figures().groups, want.groups);
}

// An original a shrink had sent to the Trash came back by the shrink's undo without its place
// among its copies.
TEST_F(History, AnOriginalBackByAShrinksUndoGoesBackIntoItsGroup) {
    const fs::path trash = dir.path() / "Trash";
    fs::create_directories(trash);
    const fs::path original = root / "a/song.wav", copy = root / "b/song.wav", moved = trash / "song.wav";
    tu::write_file(original, 400000, 'w');
    tu::write_file(copy, 400000, 'w');
    ASSERT_EQ(tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", false}, {"dupes", true}})["state"],
              "done");
    const std::string members =
        "SELECT f.path FROM dup_members m JOIN files f ON f.id = m.file_id ORDER BY f.path";
    ASSERT_EQ(rows(members), (json{original.string(), copy.string()}));

    fs::rename(original, moved);
    ok("edit_record", {{"batch", "e"},
                       {"items",
                        {{{"original", original.string()},
                          {"output", (root / "a/song.flac").string()},
                          {"before", 400000},
                          {"after", 200000},
                          {"trashed", moved.string()}}}}});
    ok("trash_record", {{"batch", "e"},
                        {"source", "shrink_original"},
                        {"items", {{{"original", original.string()}, {"trashed", moved.string()}}}}});
    EXPECT_EQ(rows(members), json::array());

    fs::rename(moved, original);
    ok("reindex", {{"paths", {original.string()}}});
    ok("edit_undone", {{"ids", rows("SELECT id FROM edit_log")}});
    EXPECT_EQ(rows(members), (json{original.string(), copy.string()}));
    EXPECT_EQ(rows("SELECT count, user_count FROM dup_groups"), (json{{2, 2}}));
}
