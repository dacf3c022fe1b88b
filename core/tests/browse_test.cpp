// "roots", "folder", "grew", "scans" and the file and folder records, on rows put in by SQL.
#include <map>

#include "corvane.h"
#include "db/paths.h"
#include "query/records.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;

namespace {

// Checks the browsing queries against small hand-made indexes, each test in its own temporary
// folder. SetUp has cv_open open the database at `path`, and the helpers then insert rows into
// that same file, so the open must come first. The tests then send a JSON request through
// tu::query and compare the answer; the last one calls query::scored_files on its own connection
// instead. No real files or folders are scanned, so sizes and counts in the rows need not agree
// with each other, and several tests rely on that.
class Browse : public ::testing::Test {
  protected:
    void SetUp() override {
        // The path is kept in the fixture because the SQL helpers reach the database by it. A
        // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on an index
        // that did not open.
        path = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(path.c_str()), 0);
    }
    void sql(const std::string& s) { testutil::sql(path, s); }

    // A file row under `parent` with the folder key the scan writes.
    void file(int64_t id, const std::string& p, int64_t size, const std::string& extra_cols = "",
              const std::string& extra_vals = "") {
        // Only the hash of the parent path ties the row to its folder. The parent text column is
        // left empty, so a listing that finds these rows must have gone through the `dir` key.
        auto parent = db::parent_of(p);
        auto name = p.substr(p.rfind('/') + 1);
        // Allocated and logical size get the same number; a test that needs them to differ updates
        // the row afterwards. The extra column and value strings must each begin with a comma,
        // since they are appended to complete lists.
        sql("INSERT INTO files(id, path, parent, dir, name, ext, kind, size, logical" + extra_cols +
            ") VALUES(" + std::to_string(id) + ", '" + p + "', '', " + std::to_string(db::fnv1a(parent)) +
            ", '" + name + "', 'txt', 'document', " + std::to_string(size) + ", " + std::to_string(size) +
            extra_vals + ")");
    }
    // For "/" the parent is stored as an empty string, and the name comes out empty too: the slash
    // is at 0, and substr(1) of a one-character string is valid and empty. The size and count are
    // taken as given, not summed from file rows.
    void folder(const std::string& p, int64_t size, int64_t count = 1) {
        sql("INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES('" + p + "', '" +
            (p == "/" ? "" : db::parent_of(p)) + "', '" + p.substr(p.rfind('/') + 1) + "', " +
            std::to_string(size) + ", " + std::to_string(count) + ", 0)");
    }

    testutil::TempDir dir;
    std::string path;
};

using tu::paths_of;

}  // namespace

TEST_F(Browse, RootsDropRootsInsideOthersAndSortBySize) {
    // Each row tests one rule: /Users/a is listed twice but must appear once, Documents lies
    // inside it, /Users/ab merely shares its leading letters and must stay, and /gone has no
    // folder row to report.
    sql("INSERT INTO scans(root, state) VALUES('/Users/a', 'done'), ('/Users/a/Documents', 'done'),"
        "('/Users/ab', 'done'), ('/gone', 'done'), ('/Users/a', 'done')");
    folder("/Users/a", 100);
    folder("/Users/a/Documents", 50);
    folder("/Users/ab", 300);
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "roots"}}))),
              (std::vector<std::string>{"/Users/ab", "/Users/a"}));

    // Every other root lies inside "/", so it alone remains. It also checks that the inside test
    // copes with a parent that already ends in a slash.
    sql("INSERT INTO scans(root, state) VALUES('/', 'done')");
    folder("/", 1000);
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "roots"}}))), std::vector<std::string>{"/"});
}

TEST_F(Browse, FolderListsItsOwnChildrenOnly) {
    folder("/d", 30, 3);
    folder("/d/sub", 20);
    folder("/d/big", 25);
    file(1, "/d/a.txt", 10);
    file(2, "/d/b.txt", 5000);
    file(3, "/d/sub/c.txt", 20);
    // Two folders whose paths hash alike share a key; a row with another folder's key
    // stands in for such a collision.
    sql("INSERT INTO files(id, path, parent, dir, name, size, logical) VALUES(4, '/other/x.txt', '', " +
        std::to_string(db::fnv1a("/d")) + ", 'x.txt', 99, 99)");

    auto r = ok(tu::query({{"op", "folder"}, {"path", "/d"}}));
    // The record repeats the folders row: size 30 stands although the file rows under /d add up to
    // far more. The comparison is exact, so it also shows that the linked counts are absent when
    // no file has other names.
    EXPECT_EQ(r["folder"], (json{{"fileCount", 3}, {"name", "d"}, {"path", "/d"}, {"size", 30}}));
    // Both lists run from largest to smallest: 25 before 20 here, 5000 before 10 below. File 4
    // carries the key of /d but is left out, so the path must be checked as well as the hash.
    EXPECT_EQ(paths_of(r["folders"]), (std::vector<std::string>{"/d/big", "/d/sub"}));
    EXPECT_EQ(paths_of(r["files"]), (std::vector<std::string>{"/d/b.txt", "/d/a.txt"}));

    // A limit of 0 is taken literally, not as "no limit": both lists are empty while the folder's
    // own record is still given.
    auto limited = ok(tu::query({{"op", "folder"}, {"path", "/d"}, {"limit", 0}}));
    EXPECT_EQ(limited["files"], json::array());
    EXPECT_EQ(limited["folders"], json::array());
    EXPECT_EQ(limited["folder"]["path"], "/d");

    // The path is taken verbatim: a trailing slash is another folder.
    EXPECT_EQ(ok(tu::query({{"op", "folder"}, {"path", "/d/"}})),
              (json{{"files", json::array()}, {"folder", nullptr}, {"folders", json::array()}}));
}

TEST_F(Browse, FolderOfTheRootListsDirectChildren) {
    folder("/", 10);
    folder("/d", 5);
    file(1, "/top.txt", 7);
    file(2, "/d/inner.txt", 5);
    auto r = ok(tu::query({{"op", "folder"}, {"path", "/"}}));
    EXPECT_EQ(paths_of(r["files"]), std::vector<std::string>{"/top.txt"});
    EXPECT_EQ(paths_of(r["folders"]), std::vector<std::string>{"/d"});
}

TEST_F(Browse, FolderFallsBackToParentTextWithoutTheFolderKeyIndex) {
    // These rows have no `dir` value, so only the parent text can find them. The second row's path
    // is under /old but its parent column says otherwise, and it is left out: in this mode the
    // column decides, not the path.
    sql("DROP INDEX files_dir; INSERT INTO files(id, path, parent, name, size, logical) VALUES"
        "(1, '/old/a', '/old', 'a', 3, 3), (2, '/old/b', '/elsewhere', 'b', 4, 4)");
    auto r = ok(tu::query({{"op", "folder"}, {"path", "/old"}}));
    EXPECT_EQ(paths_of(r["files"]), std::vector<std::string>{"/old/a"});
}

TEST_F(Browse, FileRecordsReadColumnsStrictly) {
    folder("/p", 1);
    // An is_package of 2 marks a file inside a library, reported as inLibrary and not as
    // isPackage; the value 1 below gives the reverse.
    file(1, "/p/member.jpg", 0, ", is_package", ", 2");
    // With 0 allocated and 5000 logical bytes, the record of this library member must report 5000
    // as its size.
    sql("UPDATE files SET logical = 5000 WHERE id = 1");
    file(2, "/p/Some.app", 8192, ", is_package, use_count, last_used, dataless", ", 1, 3, 1700000000.5, 1");
    auto files = ok(tu::query({{"op", "folder"}, {"path", "/p"}}))["files"];
    ASSERT_EQ(files.size(), 2u);
    const json& app = files[0];
    EXPECT_EQ(app["isPackage"], true);
    EXPECT_EQ(app["inLibrary"], false);
    EXPECT_EQ(app["size"], 8192);
    EXPECT_EQ(app["useCount"], 3);
    EXPECT_EQ(app["lastUsed"], 1700000000.5);
    EXPECT_EQ(app["dataless"], true);
    const json& member = files[1];
    EXPECT_EQ(member["size"], 5000);
    EXPECT_EQ(member["logical"], 5000);
    EXPECT_EQ(member["inLibrary"], true);
    EXPECT_EQ(member["isPackage"], false);
    EXPECT_EQ(member["useCount"], nullptr);
    EXPECT_EQ(member["created"], nullptr);
    // Columns that are NULL still appear as keys with a null value, so the number of fields is
    // fixed for a file without other names. Adding a field to the record means changing this
    // count.
    EXPECT_EQ(member.size(), 15u);

    // A value of the wrong storage type fails the whole listing.
    sql("INSERT INTO files(id, path, dir, name, size, logical) VALUES(3, '/p/bad', " +
        std::to_string(db::fnv1a("/p")) + ", 'bad', 'big', 1)");
    // SQLite keeps 'big' as text even in an integer column, because it cannot be converted. The
    // answer is read without ok() since an error is expected here.
    auto bad = tu::query({{"op", "folder"}, {"path", "/p"}});
    ASSERT_TRUE(bad.contains("error")) << bad.dump();
    EXPECT_NE(bad["error"].get<std::string>().find("invalid column type Text"), std::string::npos);
}

// A node_modules hard-linked from a package store read "0 bytes · 8,000 files" with nothing
// saying why: the store's names hold the bytes. Each listed folder now says how many of its
// files have other names and how many of their bytes are counted at a name outside it; a file
// with other names carries its link count.
TEST_F(Browse, FoldersSayWhatTheirFilesShareWithOtherNames) {
    folder("/h", 0, 9);
    folder("/h/store", 300, 3);
    folder("/h/web", 0, 4);
    folder("/h/web/node_modules", 0, 3);
    folder("/h/pair", 100, 2);
    folder("/h/plain", 50, 1);
    // The store holds three files' bytes; node_modules has a second name of each.
    auto linked = [&](int64_t id, const std::string& p, int64_t size, int64_t ino) {
        // The device is always 7 and the link count 2, so two rows are names of one file exactly
        // when their inode numbers match.
        file(id, p, size, ", dev, ino, links", ", 7, " + std::to_string(ino) + ", 2");
    };
    linked(1, "/h/store/a", 100, 11);
    linked(2, "/h/store/b", 100, 12);
    linked(3, "/h/store/c", 100, 13);
    linked(4, "/h/web/node_modules/a", 0, 11);
    linked(5, "/h/web/node_modules/b", 0, 12);
    linked(6, "/h/web/node_modules/c", 0, 13);
    file(7, "/h/web/index.js", 0);
    // Both names of one file in one folder: its bytes are counted in it.
    linked(8, "/h/pair/x", 100, 21);
    linked(9, "/h/pair/y", 0, 21);
    file(10, "/h/plain/p", 50);
    // Another file system's file of the same number is another file.
    file(11, "/h/plain/q", 0, ", dev, ino, links", ", 8, 11, 1");

    auto r = ok(tu::query({{"op", "folder"}, {"path", "/h"}}));
    std::map<std::string, json> by_path;
    for (const json& f : r["folders"]) by_path[f["path"]] = f;
    // A missing key reads as a null json, so a pair of nulls means that neither field was written.
    auto shared = [&](const std::string& p) {
        const json& f = by_path[p];
        return std::pair(f.value("linkedFiles", json()), f.value("linkedElsewhere", json()));
    };
    // The three linked files sit one level down, in node_modules, so the counts cover the whole
    // subtree. Their 3 x 100 bytes are counted under /h/store, outside /h/web, which gives 300.
    EXPECT_EQ(shared("/h/web"), std::pair(json(3), json(300)));
    EXPECT_EQ(shared("/h/store"), std::pair(json(3), json(0)));
    // Names are counted, not distinct files: x and y are one file but give 2. By the same rule /h
    // has 3 + 3 + 2 = 8 below.
    EXPECT_EQ(shared("/h/pair"), std::pair(json(2), json(0)));
    EXPECT_EQ(shared("/h/plain"), std::pair(json(), json()));
    EXPECT_FALSE(by_path["/h/plain"].contains("linkedFiles"));
    // The listed folder itself: every name of each file lies inside it.
    EXPECT_EQ(r["folder"]["linkedFiles"], 8);
    EXPECT_EQ(r["folder"]["linkedElsewhere"], 0);

    auto inner = ok(tu::query({{"op", "folder"}, {"path", "/h/web/node_modules"}}));
    EXPECT_EQ(inner["folder"]["linkedFiles"], 3);
    EXPECT_EQ(inner["folder"]["linkedElsewhere"], 300);
    ASSERT_EQ(inner["files"].size(), 3u);
    for (const json& f : inner["files"]) EXPECT_EQ(f["links"], 2);
    // File q has a device, an inode and a link count of 1, and still gets no `links` field: it
    // appears only when there are other names.
    auto plain = ok(tu::query({{"op", "folder"}, {"path", "/h/plain"}}));
    for (const json& f : plain["files"]) EXPECT_FALSE(f.contains("links")) << f.dump();
}

TEST_F(Browse, GrewComparesTheTwoNewestHistoriesByAbsoluteChange) {
    EXPECT_EQ(ok(tu::query({{"op", "grew"}})), json::array());
    sql("INSERT INTO folder_history VALUES (1, '/a', 100), (1, '/b', 100), (1, '/c', 5), (1, '/gone', 1)");
    // A single history has nothing to be compared with, so the answer is empty rather than every
    // folder shown as new.
    EXPECT_EQ(ok(tu::query({{"op", "grew"}})), json::array());
    sql("INSERT INTO folder_history VALUES (2, '/a', 105), (2, '/b', 93), (2, '/c', 5), (2, '/new', 9)");
    auto g = ok(tu::query({{"op", "grew"}}));
    // /b comes first because 7 is greater than 5 once the sign is dropped. /c did not change, and
    // /gone and /new each exist in one history only, so none of them is listed.
    EXPECT_EQ(g, (json{{{"before", 100}, {"delta", -7}, {"path", "/b"}, {"size", 93}},
                       {{"before", 100}, {"delta", 5}, {"path", "/a"}, {"size", 105}}}));
    EXPECT_EQ(ok(tu::query({{"op", "grew"}, {"limit", 1}})).size(), 1u);
    // A third scan: only the two newest count.
    sql("INSERT INTO folder_history VALUES (3, '/a', 105)");
    // From scan 2 to scan 3, /a stays at 105. Had scan 1 still been used, it would show a change
    // of 5.
    EXPECT_EQ(ok(tu::query({{"op", "grew"}})), json::array());
}

TEST_F(Browse, ScansNewestFirstWithNullsAndAtMostThirty) {
    sql("INSERT INTO scans(id, root, started_at, state, file_count, total_bytes, error_count) VALUES"
        "(1, '/a', 10.5, 'done', 3, 300, 0)");
    sql("INSERT INTO scans(id, root, state, file_count, total_bytes, error_count) VALUES"
        "(2, '/b', 'interrupted', NULL, NULL, NULL)");
    auto s = ok(tu::query({{"op", "scans"}}));
    ASSERT_EQ(s.size(), 2u);
    // Scan 2 comes first although it has no start time. Unset columns are given as null rather
    // than 0 or left out, so an unknown count differs from a real zero, such as scan 1's error
    // count.
    EXPECT_EQ(s[0], (json{{"error", nullptr},
                          {"errorCount", nullptr},
                          {"fileCount", nullptr},
                          {"finishedAt", nullptr},
                          {"id", 2},
                          {"root", "/b"},
                          {"startedAt", nullptr},
                          {"state", "interrupted"},
                          {"totalBytes", nullptr}}));
    EXPECT_EQ(s[1]["startedAt"], 10.5);
    EXPECT_EQ(s[1]["totalBytes"], 300);
    // Adds ids 3 to 40, making 40 scans in all, ten more than the answer may hold.
    sql("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO scans(id, root) SELECT i, '/r' FROM n");
    auto many = ok(tu::query({{"op", "scans"}}));
    ASSERT_EQ(many.size(), 30u);
    EXPECT_EQ(many[0]["id"], 40);
}

TEST_F(Browse, ScoredFilesKeepHitOrderAndSkipUnknownPaths) {
    file(1, "/s/a", 1);
    file(2, "/s/c", 1);
    auto conn = db::Conn();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    conn.reset(raw);
    // The hits are deliberately not in id order, and /s/a appears twice: each hit gives its own
    // record, and only the unknown path is dropped, leaving 3 of 4. JSON has no infinity, so that
    // score becomes null.
    auto r = query::scored_files(raw, {{0.5f, "/s/c"},
                                       {0.4f, "/s/missing"},
                                       {0.1f, "/s/a"},
                                       {std::numeric_limits<float>::infinity(), "/s/a"}});
    ASSERT_TRUE(r.ok()) << r.message();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0]["path"], "/s/c");
    EXPECT_EQ((*r)[0]["score"], 0.5);
    EXPECT_EQ((*r)[1]["path"], "/s/a");
    EXPECT_EQ((*r)[1]["score"], 0.1);  // the float's own digits, not 0.10000000149011612
    EXPECT_EQ((*r)[2]["score"], nullptr);
}
