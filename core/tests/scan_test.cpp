// Whole scans through cv_scan_start on trees built by the tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "bulk/list.h"
#include "corvane.h"
#include "db/paths.h"
#include "db/sqlite.h"
#include "scan/opts.h"
#include "scan/run.h"
#include "scan/state.h"
#include "scan/walker.h"
#include "scan/writer.h"
#include "test_util.h"
#include "util/trace.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

// The build runs this program a second time with CV_TEST_FSTATAT set: every listing then
// reads its entries through the fstatat fallback.
[[maybe_unused]] const bool FSTATAT_PASS = [] {
    if (std::getenv("CV_TEST_FSTATAT")) bulk::set_status_call(bulk::StatusCall::fstatat);
    return true;
}();

class Scan : public tu::ScanFixture {
  protected:
    void TearDown() override {
        bulk::set_fail_hook({});
        bulk::set_entry_fail_hook({});
    }

    // Starts a scan and waits for its end; returns the final progress record.
    json scan(json opts) {
        if (!opts.contains("last_used")) opts["last_used"] = false;
        if (!opts.contains("dupes")) opts["dupes"] = false;
        return tu::scan_and_wait(opts);
    }
    json wait() { return tu::wait_for_scan(); }
    json rows(const std::string& sql) { return tu::rows(dbfile, sql); }
    static uint64_t blocks(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return static_cast<uint64_t>(st.st_blocks) * 512;
    }
};

}  // namespace

TEST(ScanOpts, InvalidOptionsTakeEveryDefault) {
    tu::ScopedEnv home("HOME", "/home/t");
    auto d = scan::Opts::parse(nullptr);
    EXPECT_EQ(d.roots, std::vector<std::string>{"/home/t"});
    EXPECT_TRUE(d.include_hidden && d.one_filesystem && d.last_used && d.dupes);
    EXPECT_EQ(d.dup_min_size, 4096u);
    for (const char* bad :
         {R"({"roots":null})", R"({"dup_min_size":-1})", R"({"dup_min_size":1.5})",
          R"({"dupes":"no","roots":["/x"]})", R"({"roots":["/x",3]})", R"({"roots":["/x"],"roots":["/y"]})",
          R"({"dup_min_size":18446744073709551616})", "[]", "not json", "{\"roots\":[\"\xff\"]}"}) {
        auto o = scan::Opts::parse(bad);
        EXPECT_EQ(o.roots, std::vector<std::string>{"/home/t"}) << bad;
        EXPECT_TRUE(o.dupes) << bad;
        EXPECT_EQ(o.dup_min_size, 4096u) << bad;
    }
    auto o =
        scan::Opts::parse(R"({"roots":["/x"],"dupes":false,"other":1,"dup_min_size":18446744073709551615})");
    EXPECT_EQ(o.roots, std::vector<std::string>{"/x"});
    EXPECT_FALSE(o.dupes);
    EXPECT_TRUE(o.last_used);
    EXPECT_EQ(o.dup_min_size, 18446744073709551615ull);
}

// The order of a listing is the byte order of the paths below it: a folder sorts as its
// name and a "/", so "a.b" (0x2E) comes before the folder "a" and "a0" after it.
TEST(ScanWalkOrder, FoldersSortAsTheirNameAndASlash) {
    struct Case {
        const char* a;
        bool a_dir;
        const char* b;
        bool b_dir;
        bool less;
    };
    for (const Case& c : std::vector<Case>{
             {"a.b", false, "a", true, true},        // "a.b" < "a/"
             {"a", true, "a0", false, true},         // "a/" < "a0"
             {"a", false, "a", true, true},          // "a" < "a/"
             {"a", true, "a", true, false},          // equal
             {"a-b", true, "a", true, true},         // "a-b/" < "a/"
             {"B", false, "a", false, true},         // bytes, not a locale: upper case first
             {"z", false, "\xc3\xa9", false, true},  // "é" is two bytes above any ASCII
             {"ab", true, "a", true, false},         // "ab/" > "a/"
             {"", true, "a", false, true},
         }) {
        EXPECT_EQ(scan::walk_order(c.a, c.a_dir, c.b, c.b_dir), c.less) << c.a << " " << c.b;
        if (c.less) EXPECT_FALSE(scan::walk_order(c.b, c.b_dir, c.a, c.a_dir)) << c.a << " " << c.b;
    }
}

// Taken depth first, the walk's listings give every file once and in the byte order of the
// paths, whatever the number of workers and however little they may list ahead.
TEST_F(Scan, WalkHandsFilesOverInPathOrder) {
    std::vector<std::string> want;
    for (const char* rel :
         {"a/x", "a.b", "a-b/y", "a0", "a/a/a", "a/a.z", "B", "b/c/d/e", "\xc3\xa9t\xc3\xa9/f", "z",
          "zz/.hidden", "a/b/c/d/f", "a/b/c/d.e/f", "a/b/c/d-e"}) {
        tu::write_file(root / rel, 10);
        want.push_back((root / rel).string());
    }
    for (int i = 0; i < 60; ++i) {
        tu::write_file(root / "many" / std::to_string(i * 7919 % 1000) / "f", 1);
        want.push_back((root / "many" / std::to_string(i * 7919 % 1000) / "f").string());
    }
    std::sort(want.begin(), want.end());
    for (size_t threads : {size_t{1}, size_t{3}, size_t{16}})
        for (size_t hold : {size_t{0}, size_t{1}, size_t{100000}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, hold " + std::to_string(hold));
            scan::Ctx ctx;
            scan::Walk walk(ctx, root.string(), threads, hold);
            ASSERT_TRUE(walk.start());
            std::vector<std::string> got;
            std::function<void(uint32_t, const std::string&)> take = [&](uint32_t slot,
                                                                         const std::string& at) {
                auto listing = walk.take(slot);
                EXPECT_TRUE(listing->skips.empty());
                for (const auto& e : listing->entries) {
                    if (e.type == scan::WalkEntry::Type::file)
                        got.push_back(at + "/" + e.name);
                    else
                        take(e.slot, at + "/" + e.name);
                }
                walk.give_back(std::move(listing));
            };
            take(0, root.string());
            walk.stop();
            EXPECT_EQ(got, want);
        }
}

TEST_F(Scan, FixtureTreeIsIndexedToTheByte) {
    tu::write_file(root / "a.txt", 10000);
    tu::write_file(root / "sub/b.JPG", 70000);
    tu::write_file(root / "sub/deep/c", 5);
    tu::write_file(root / "empty", 0);
    tu::write_file(root / ".hidden/h.txt", 3000);
    fs::create_hard_link(root / "sub/b.JPG", root / "link.JPG");
    fs::create_directory_symlink(dir.path() / "home", root / "symlink");
    tu::write_file(root / "Tool.app/Contents/bin", 20000);
    tu::write_file(root / "Tool.app/Contents/Resources/r.png", 9000);
    tu::write_file(root / "Pics.photoslibrary/originals/A/x.heic", 40000);
    tu::write_file(root / "Pics.photoslibrary/originals/A/y.txt", 100);
    tu::write_file(root / "Pics.photoslibrary/database/photos.db", 8000);
    ASSERT_EQ(::chmod((root / "sub/deep/c").c_str(), 0755), 0);

    json p = scan({{"roots", {root.string() + "//"}}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    EXPECT_EQ(p["message"], "");
    EXPECT_EQ(p["root"], root.string());
    // Files: a.txt, b.JPG, link.JPG, c, empty, h.txt, Tool.app, Pics.photoslibrary.
    EXPECT_EQ(p["files"], 8);
    EXPECT_EQ(p["dirs"], 3);  // sub, sub/deep, .hidden
    EXPECT_EQ(p["errors"], 0);

    // The root's size is the sum of the blocks of every distinct inode below it.
    uint64_t want = blocks(root / "a.txt") + blocks(root / "sub/b.JPG") + blocks(root / "sub/deep/c") +
                    blocks(root / ".hidden/h.txt") + blocks(root / "Tool.app/Contents/bin") +
                    blocks(root / "Tool.app/Contents/Resources/r.png") +
                    blocks(root / "Pics.photoslibrary/originals/A/x.heic") +
                    blocks(root / "Pics.photoslibrary/originals/A/y.txt") +
                    blocks(root / "Pics.photoslibrary/database/photos.db");
    EXPECT_EQ(p["bytes"], want);
    auto r = tu::ok(tu::query({{"op", "roots"}}));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["size"], want);
    EXPECT_EQ(r[0]["fileCount"], 8);

    const std::string R = root.string();
    // One of the two hard links carries the space.
    auto links = rows("SELECT size FROM files WHERE ino = (SELECT ino FROM files WHERE path = '" + R +
                      "/sub/b.JPG') ORDER BY size");
    EXPECT_EQ(links, json::array({0, blocks(root / "sub/b.JPG")}));
    EXPECT_EQ(rows("SELECT kind, ext, exec, cat FROM files WHERE path = '" + R + "/sub/b.JPG'"),
              json::array({json::array({"image", "JPG", 0, 0})}));
    EXPECT_EQ(rows("SELECT exec, ext FROM files WHERE path = '" + R + "/sub/deep/c'"),
              json::array({json::array({1, ""})}));
    EXPECT_EQ(rows("SELECT is_package, kind, exec, logical FROM files WHERE path = '" + R + "/Tool.app'"),
              json::array({json::array({1, "app", 0, 29000})}));
    EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/Tool.app/%'"), json::array({0}));
    EXPECT_EQ(rows("SELECT count(*) FROM folders WHERE path LIKE '%.app%' OR path LIKE '%.photoslibrary%'"),
              json::array({0}));
    // Library members: pictures and videos only, size 0, their length kept.
    EXPECT_EQ(rows("SELECT path, size, logical, is_package FROM files WHERE is_package = 2"),
              json::array({json::array({R + "/Pics.photoslibrary/originals/A/x.heic", 0, 40000, 2})}));
    EXPECT_EQ(rows("SELECT kind FROM files WHERE path = '" + R + "/Pics.photoslibrary'"),
              json::array({"library"}));
    // The symbolic link adds nothing; folder rows and their totals.
    EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%symlink%'"), json::array({0}));
    // Whichever link the walk reached first holds the space; the folder totals follow the rows.
    const auto b_size = rows("SELECT size FROM files WHERE path = '" + R + "/sub/b.JPG'")[0].get<uint64_t>();
    EXPECT_EQ(rows("SELECT file_count, size FROM folders WHERE path = '" + R + "/sub'"),
              json::array({json::array({2, b_size + blocks(root / "sub/deep/c")})}));
    EXPECT_EQ(rows("SELECT parent, depth FROM folders WHERE path = '" + R + "/sub/deep'"),
              json::array({json::array(
                  {R + "/sub", static_cast<int64_t>(std::count(R.begin(), R.end(), '/')) + 2})}));
    // The folder listing finds files through the folder key.
    auto listing = tu::ok(tu::query({{"op", "folder"}, {"path", R + "/sub"}}));
    ASSERT_EQ(listing["files"].size(), 1u);
    EXPECT_EQ(listing["files"][0]["name"], "b.JPG");
    EXPECT_EQ(rows("SELECT state, file_count, total_bytes, error_count FROM scans"),
              json::array({json::array({"done", 8, want, 0})}));
    EXPECT_EQ(rows("SELECT path FROM folder_history"), json::array({R}));
}

TEST_F(Scan, HiddenNamesOffLeaveNoTrace) {
    tu::write_file(root / ".git/config", 100);
    tu::write_file(root / ".DS_Store", 100);
    tu::write_file(root / "seen", 100);
    json p = scan({{"roots", {root.string()}}, {"include_hidden", false}});
    ASSERT_EQ(p["state"], "done");
    EXPECT_EQ(p["files"], 1);
    EXPECT_EQ(p["errors"], 0);
    EXPECT_EQ(rows("SELECT count(*) FROM skipped"), json::array({0}));
}

TEST_F(Scan, UnreadableFolderAndBadNamesAreSkippedAndCounted) {
    tu::write_file(root / "locked/x", 100);
    tu::write_file(root / "ok/y", 100);
    std::string bad_name = "bad\xff\xfe.txt";
    tu::write_file(root / bad_name, 10);
    const std::string locked = (root / "locked").string();
    bulk::set_fail_hook([locked](std::string_view p) { return p == locked ? EACCES : 0; });
    json p = scan({{"roots", {root.string()}}});
    ASSERT_EQ(p["state"], "done");
    EXPECT_EQ(p["errors"], 2);
    auto skipped = tu::ok(tu::query({{"op", "skipped"}}));
    ASSERT_EQ(skipped.size(), 2u) << skipped.dump();
    EXPECT_EQ(skipped[0]["path"], root.string() + "/bad\\xFF\\xFE.txt");
    EXPECT_EQ(skipped[0]["reason"], "name is not valid UTF-8");
    EXPECT_EQ(skipped[1]["path"], locked);
    EXPECT_EQ(skipped[1]["reason"], "Permission denied (os error 13)");
    // The unreadable folder still has its row, with nothing in it.
    EXPECT_EQ(rows("SELECT size, file_count FROM folders WHERE path = '" + locked + "'"),
              json::array({json::array({0, 0})}));
    EXPECT_EQ(rows("SELECT count(*) FROM files"), json::array({1}));
}

TEST_F(Scan, NamesThatAreNotTextKeepTheirSpaceInTheTotals) {
    const std::string bad_file = "big\xff.bin", bad_dir = "d\xfe";
    tu::write_file(root / "sub/ok", 100);
    tu::write_file(root / "sub" / bad_file, 3 << 20);
    tu::write_file(root / "sub" / bad_dir / "inner", 200000);
    tu::write_file(root / "sub" / bad_dir / "deeper/x", 5000);
    // A second link to the unnamed file: its space is held once.
    fs::create_hard_link(root / "sub" / bad_file, root / "sub/zlink");
    const uint64_t want = blocks(root / "sub/ok") + blocks(root / "sub" / bad_file) +
                          blocks(root / "sub" / bad_dir / "inner") +
                          blocks(root / "sub" / bad_dir / "deeper/x");
    const std::string sub = (root / "sub").string();
    for (int pass = 0; pass < 2; ++pass) {  // the first scan, then a rescan over stored rows
        json p = scan({{"roots", {root.string()}}});
        ASSERT_EQ(p["state"], "done") << p.dump();
        EXPECT_EQ(p["errors"], 2);
        EXPECT_EQ(rows("SELECT size, file_count FROM folders WHERE path = '" + sub + "'"),
                  json::array({json::array({want, 2})}))
            << "pass " << pass;
        EXPECT_EQ(rows("SELECT total_bytes FROM scans ORDER BY id DESC LIMIT 1"), json::array({want}));
        EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%big%' OR path LIKE '%inner%'"),
                  json::array({0}));
    }
}

TEST_F(Scan, ExcludeRulesAndTheTrashAreNotEntered) {
    tu::write_file(root / "keep/a", 100);
    tu::write_file(root / "skipme/b", 100);
    tu::write_file(dir.path() / "home/.local/share/Trash/files/old", 100);
    tu::ok(tu::query({{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", root.string() + "/skipme"}}));
    json p = scan({{"roots", {root.string(), "~"}}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    EXPECT_EQ(rows("SELECT path, reason FROM skipped ORDER BY path"),
              json::array({json::array({dir.file("home/.local/share/Trash"), "excluded by rule"}),
                           json::array({root.string() + "/skipme", "excluded by rule"})}));
    // Scanning an excluded folder itself walks it, and applies no exclusion below it.
    json q = scan({{"roots", {root.string() + "/skipme"}}});
    ASSERT_EQ(q["state"], "done");
    EXPECT_EQ(q["files"], 1);
}

TEST_F(Scan, BadRootsEndTheScanWithTheirMessage) {
    tu::write_file(root / "f", 1);
    tu::write_file(root / "d/x", 1);
    json p = scan({{"roots", {(root / "d").string(), (root / "f").string(), (root / "d").string()}}});
    EXPECT_EQ(p["state"], "error");
    EXPECT_EQ(p["message"], (root / "f").string() + " is not a folder");
    EXPECT_EQ(rows("SELECT root, state FROM scans"),
              json::array({json::array({(root / "d").string(), "done"})}));
    json m = scan({{"roots", {(root / "missing").string()}}});
    EXPECT_EQ(m["state"], "error");
    EXPECT_EQ(m["message"], (root / "missing").string() + ": No such file or directory (os error 2)");
}

TEST_F(Scan, PartialRescanReplacesOnlyItsRangeAndFixesAncestors) {
    tu::write_file(root / "Music/song.mp3", 100000);
    tu::write_file(root / "Music2/other.mp3", 50000);
    tu::write_file(root / "top.txt", 4000);
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    auto before = rows("SELECT size, file_count FROM folders WHERE path = '" + root.string() + "'")[0];

    tu::write_file(root / "Music/new.mp3", 200000);
    const auto old_blocks = static_cast<int64_t>(blocks(root / "Music/song.mp3"));
    fs::remove(root / "Music/song.mp3");
    json p = scan({{"roots", {(root / "Music").string()}}});
    ASSERT_EQ(p["state"], "done");
    auto after = rows("SELECT size, file_count FROM folders WHERE path = '" + root.string() + "'")[0];
    EXPECT_EQ(after[0].get<int64_t>() - before[0].get<int64_t>(),
              static_cast<int64_t>(blocks(root / "Music/new.mp3")) - old_blocks);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(rows("SELECT name FROM files ORDER BY name"), json::array({"new.mp3", "other.mp3", "top.txt"}));
    // Two scans with history: the growth of Music shows.
    auto grew = tu::ok(tu::query({{"op", "grew"}}));
    EXPECT_TRUE(grew.is_array());
}

// Names that sort between a folder and its "/" ("Music.txt", "Music-old/") are not below it:
// a rescan of the folder alone leaves their rows.
TEST_F(Scan, PartialRescanKeepsTheRowsOfNamesThatSortBesideIt) {
    for (const char* rel : {"Music/song.mp3", "Music.txt", "Music-old/x", "Music old/y", "Music0", "Musi"})
        tu::write_file(root / rel, 100);
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    const json before = rows("SELECT path, id FROM files WHERE path NOT LIKE '%/Music/%' ORDER BY path");
    ASSERT_EQ(before.size(), 5u);
    fs::remove(root / "Music/song.mp3");
    tu::write_file(root / "Music/new.mp3", 100);
    ASSERT_EQ(scan({{"roots", {(root / "Music").string()}}})["state"], "done");
    EXPECT_EQ(rows("SELECT path, id FROM files WHERE path NOT LIKE '%/Music/%' ORDER BY path"), before);
    EXPECT_EQ(rows("SELECT name FROM files WHERE path LIKE '%/Music/%'"), json::array({"new.mp3"}));
    EXPECT_EQ(rows("SELECT count(*) FROM folders WHERE name IN ('Music-old', 'Music old')"),
              json::array({2}));
}

TEST_F(Scan, RescanDropsDuplicateMembershipsOfChangedAndRemovedRows) {
    tu::write_file(root / "d/a", 5000);
    tu::write_file(root / "d/a2", 5000);
    tu::write_file(root / "d/b", 5000);
    tu::write_file(root / "d/c", 5000);
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    auto id = [&](const char* name) {
        return rows("SELECT id FROM files WHERE name = '" + std::string(name) + "'")[0].get<int64_t>();
    };
    tu::sql(
        dbfile,
        "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 'h1', 8192, 2, 8192, " +
            std::to_string(id("a")) +
            ", 2, 8192),"
            "(2, 'h2', 8192, 2, 8192, " +
            std::to_string(id("b")) +
            ", 2, 8192);"
            "INSERT INTO dup_members(group_id, file_id) SELECT 1, id FROM files WHERE name IN ('a', 'a2');"
            "INSERT INTO dup_members(group_id, file_id) SELECT 2, id FROM files WHERE name IN ('b', 'c');");
    // b grows and c goes; the new file may take a freed id, and no membership may name it.
    tu::write_file(root / "d/b", 6000);
    fs::remove(root / "d/c");
    tu::write_file(root / "d/z", 5000);
    ASSERT_EQ(scan({{"roots", {(root / "d").string()}}})["state"], "done");
    EXPECT_EQ(rows("SELECT group_id, f.name FROM dup_members JOIN files f ON f.id = file_id ORDER BY f.name"),
              json::parse(R"([[1, "a"], [1, "a2"]])"));
    EXPECT_EQ(rows("SELECT id FROM dup_groups"), json::array({1}));
}

TEST_F(Scan, SeveralRootsEndWithTheTotalsOfAll) {
    tu::write_file(root / "one/a", 100);
    tu::write_file(root / "two/b", 100);
    tu::write_file(root / "two/c", 100);
    json p = scan({{"roots", {(root / "one").string(), (root / "two").string()}}});
    ASSERT_EQ(p["state"], "done");
    EXPECT_EQ(p["files"], 3);
    EXPECT_EQ(rows("SELECT file_count FROM scans ORDER BY id"), json::array({1, 2}));
}

TEST_F(Scan, CancelDuringTheSecondRootKeepsTheFirst) {
    for (auto r : {"r1", "r2", "r3"}) tu::write_file(root / r / "sub/f", 100);
    const std::string second_sub = (root / "r2/sub").string();
    bulk::set_fail_hook([second_sub](std::string_view p) {
        if (p == second_sub) cv_scan_cancel();
        return 0;
    });
    json p = scan({{"roots", {(root / "r1").string(), (root / "r2").string(), (root / "r3").string()}}});
    EXPECT_EQ(p["state"], "cancelled");
    EXPECT_EQ(p["message"], "");
    EXPECT_EQ(rows("SELECT root, state FROM scans ORDER BY id"),
              json::array({json::array({(root / "r1").string(), "done"}),
                           json::array({(root / "r2").string(), "cancelled"})}));
    EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/r2/%'"), json::array({0}));
    EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/r1/%'"), json::array({1}));
    // A cancel left over from a finished scan does not stop the next one.
    cv_scan_cancel();
    bulk::set_fail_hook({});
    EXPECT_EQ(scan({{"roots", {(root / "r3").string()}}})["state"], "done");
}

TEST_F(Scan, SecondStartWhileRunningReturnsOne) {
    tu::write_file(root / "a/b", 10);
    std::atomic<bool> release{false}, entered{false};
    const std::string a = (root / "a").string();
    bulk::set_fail_hook([&](std::string_view p) {
        if (p == a) {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    });
    ASSERT_EQ(cv_scan_start(json{{"roots", {root.string()}}, {"last_used", false}}.dump().c_str()), 0);
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cv_scan_start(json{{"roots", {"/"}}}.dump().c_str()), 1);
    EXPECT_EQ(tu::ok(tu::query({{"op", "progress"}}))["state"], "running");
    release = true;
    json p = wait();
    EXPECT_EQ(p["state"], "done");
    EXPECT_EQ(p["root"], root.string());
}

TEST_F(Scan, VolumeRootSkipsPseudoFileSystems) {
    // Only "/" itself is listed; every folder below it fails, so this stays cheap.
    bulk::set_fail_hook([](std::string_view p) { return p == "/" ? 0 : EACCES; });
    json p = scan({{"roots", {"///"}}, {"one_filesystem", true}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    EXPECT_EQ(p["root"], "/");
    auto skipped = rows("SELECT path FROM skipped WHERE reason = 'excluded by rule' ORDER BY path");
    for (const char* pseudo : {"/proc", "/sys", "/dev"})
        EXPECT_NE(std::find(skipped.begin(), skipped.end(), pseudo), skipped.end()) << pseudo;
    EXPECT_EQ(rows("SELECT parent FROM folders WHERE path = '/'"), json::array({""}));
    auto listing = tu::ok(tu::query({{"op", "folder"}, {"path", "/"}}));
    for (const auto& f : listing["folders"]) EXPECT_NE(f["path"], "/");
}

TEST_F(Scan, LastUsedFromTheRecentListAndFromAccessTimes) {
    tu::write_file(root / "listed.bin", 300000);
    tu::write_file(root / "read later.bin", 300000);
    tu::write_file(root / "untouched.bin", 300000);
    tu::write_file(root / "small.bin", 1000);
    fs::create_directories(dir.path() / "home/.local/share");
    std::ofstream(dir.path() / "home/.local/share/recently-used.xbel")
        << "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\" "
           "xmlns:bookmark=\"http://www.freedesktop.org/standards/"
           "desktop-bookmarks\">\n<bookmark href=\"file://"
        << root.string() << "/listed.bin\" added=\"2024-01-01T00:00:00Z\" modified=\"2024-02-01T00:00:00Z\" "
        << "visited=\"2024-03-01T00:00:00Z\"><info><metadata owner=\"http://freedesktop.org\">"
        << "<bookmark:applications><bookmark:application name=\"a\" exec=\"a\" "
           "modified=\"2024-03-01T00:00:00Z\" "
        << "count=\"2\"/><bookmark:application name=\"b\" exec=\"b\" modified=\"2024-03-01T00:00:00Z\" "
           "count=\"3\"/>"
        << "</bookmark:applications></metadata></info></bookmark>\n</xbel>\n";
    const fs::path later = root / "read later.bin", untouched = root / "untouched.bin";
    // Read after the last change, a day after the file's birth (an access time before the birth
    // would be that of the file it was copied from).
    const time_t read = ::time(nullptr) + 86400;
    struct timespec t1[2] = {{read, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, later.c_str(), t1, 0), 0);
    struct timespec t2[2] = {{1600000000, 0}, {1700000000, 0}};  // atime before mtime
    ASSERT_EQ(::utimensat(AT_FDCWD, untouched.c_str(), t2, 0), 0);

    json p = scan({{"roots", {root.string()}}, {"last_used", true}});
    ASSERT_EQ(p["state"], "done");
    EXPECT_EQ(p["phase"], "last-used");
    EXPECT_EQ(p["to_hash"], 3);
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(root.c_str(), &vfs), 0);
    const json later_used = (vfs.f_flag & ST_NOATIME) ? json(nullptr) : json(static_cast<double>(read));
    auto got = rows("SELECT name, last_used, use_count FROM files ORDER BY name");
    EXPECT_EQ(got, json::array({json::array({"listed.bin", 1709251200.0, 5}),
                                json::array({"read later.bin", later_used, nullptr}),
                                json::array({"small.bin", nullptr, nullptr}),
                                json::array({"untouched.bin", nullptr, nullptr})}))
        << "atime is only used where the mount records it";
}

TEST_F(Scan, RestoredFilesReadAsUnusedAndOlderIndexesAreMended) {
    // A home unpacked from a backup read as used on the day of the restore (tar leaves each
    // access time at the moment it writes the file), and indexes scanned so kept those uses.
    const fs::path backup = dir.path() / "backup";
    const std::vector<std::string> names = {"Downloads/setup.iso", "VMs/disk.img"};
    for (const std::string& name : names) {
        tu::write_file(backup / name, 300000);
        tu::set_times((backup / name).string(), 1500000000.0, 1500000000.0);
    }
    ASSERT_TRUE(tu::restore_with_tar(backup, root));
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(root.c_str(), &vfs), 0);
    if (vfs.f_flag & ST_NOATIME) GTEST_SKIP() << "the temp folder is mounted noatime";
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, (root / names[0]).c_str(), 0, STATX_BTIME, &sx), 0);
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the temp folder's file system keeps no birth time";

    const json unused =
        json::array({json::array({"disk.img", nullptr}), json::array({"setup.iso", nullptr})});
    const std::string used = "SELECT name, last_used FROM files WHERE size > 0 ORDER BY name";
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    EXPECT_EQ(rows(used), unused);

    // The rows as an index holds them that took each arrival for a use; the files are
    // unchanged, and the next scan reads their use again.
    tu::sql(dbfile, "UPDATE files SET last_used = accessed WHERE size > 0");
    ASSERT_EQ(rows("SELECT count(*) FROM files WHERE last_used IS NOT NULL"), json::array({2}));
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    EXPECT_EQ(rows(used), unused);
}

// A copy made with `cp -p` read as "Last opened 27 min. ago": it keeps its source's access time,
// from before its own birth, which is a use of the source, not of the copy. An index that took
// it for one is mended by the next scan; a read of the copy after it arrived still counts.
TEST_F(Scan, ACopyKeepingItsSourcesTimesIsUnusedAndOlderIndexesAreMended) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(root.c_str(), &vfs), 0);
    if (vfs.f_flag & ST_NOATIME) GTEST_SKIP() << "the temp folder is mounted noatime";
    const fs::path source = dir.path() / "elsewhere/DSC_0122.jpg", copy = root / "DSC_0122.jpg",
                   read = root / "DSC_0123.jpg";
    tu::write_file(source, 300000);
    tu::set_times(source.string(), 1500000000.0, 1500000000.0);
    // The source was read minutes ago.
    ASSERT_TRUE(tu::run_tool({"touch", "-a", "-d", "27 minutes ago", source.string()}));
    ASSERT_TRUE(tu::run_tool({"cp", "-p", source.string(), copy.string()}));
    ASSERT_TRUE(tu::run_tool({"cp", "-p", source.string(), read.string()}));
    struct statx sx;
    ASSERT_EQ(::statx(AT_FDCWD, copy.c_str(), 0, STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx), 0);
    if (!(sx.stx_mask & STATX_BTIME)) GTEST_SKIP() << "the temp folder's file system keeps no birth time";
    ASSERT_EQ(sx.stx_mtime.tv_sec, 1500000000);
    ASSERT_LT(sx.stx_atime.tv_sec + 20 * 60, sx.stx_btime.tv_sec) << "cp -p kept the source's access time";
    // The second copy opened two minutes after its birth.
    ASSERT_EQ(::statx(AT_FDCWD, read.c_str(), 0, STATX_BTIME, &sx), 0);
    const double opened = static_cast<double>(sx.stx_btime.tv_sec + 120);
    tu::set_times(read.string(), opened, 1500000000.0);

    const std::string used = "SELECT name, last_used FROM files WHERE size > 0 ORDER BY name";
    const json want =
        json::array({json::array({"DSC_0122.jpg", nullptr}), json::array({"DSC_0123.jpg", opened})});
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    EXPECT_EQ(rows(used), want);

    // The rows as an index holds them that took the carried-over time for a use.
    tu::sql(dbfile, "UPDATE files SET last_used = accessed WHERE name = 'DSC_0122.jpg'");
    ASSERT_EQ(rows("SELECT count(*) FROM files WHERE last_used IS NOT NULL"), json::array({2}));
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    EXPECT_EQ(rows(used), want);
}

namespace {

// A recently-used list naming each path with its visit time and one application's count.
void write_recent(const fs::path& file, const std::vector<std::tuple<fs::path, const char*, int>>& items) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file);
    out << "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/"
           "standards/desktop-bookmarks\">\n";
    for (const auto& [path, visited, count] : items)
        out << "<bookmark href=\"file://" << path.string() << "\" added=\"" << visited << "\" modified=\""
            << visited << "\" visited=\"" << visited << "\"><info><metadata owner=\"http://freedesktop.org\">"
            << "<bookmark:applications><bookmark:application name=\"a\" exec=\"a\" modified=\"" << visited
            << "\" count=\"" << count << "\"/></bookmark:applications></metadata></info></bookmark>\n";
    out << "</xbel>\n";
}

}  // namespace

TEST_F(Scan, LastUsedOnARescanFollowsTheRecentList) {
    const fs::path recent = dir.path() / "home/.local/share/recently-used.xbel";
    for (const char* name : {"kept.bin", "dropped.bin", "newly listed.bin", "grown.bin", "plain.bin"})
        tu::write_file(root / name, 300000);
    // Access times before the modification times: only the list gives a last use.
    for (const char* name : {"kept.bin", "dropped.bin", "newly listed.bin", "grown.bin", "plain.bin"})
        tu::set_times((root / name).string(), 1600000000, 1700000000);
    write_recent(recent, {{root / "kept.bin", "2024-03-01T00:00:00Z", 2},
                          {root / "dropped.bin", "2024-03-01T00:00:00Z", 4},
                          {root / "grown.bin", "2024-03-01T00:00:00Z", 6}});
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    const json first = rows("SELECT id FROM files WHERE name = 'kept.bin'");

    tu::write_file(root / "grown.bin", 400000);
    tu::set_times((root / "grown.bin").string(), 1600000000, 1700000500);
    tu::write_file(root / "new.bin", 300000);
    tu::set_times((root / "new.bin").string(), 1600000000, 1700000000);
    write_recent(recent, {{root / "kept.bin", "2024-03-01T00:00:00Z", 2},
                          {root / "newly listed.bin", "2024-04-01T00:00:00Z", 1},
                          {root / "grown.bin", "2024-05-01T00:00:00Z", 7},
                          {root / "new.bin", "2024-06-01T00:00:00Z", 3}});
    json p = scan({{"roots", {root.string()}}, {"last_used", true}});
    ASSERT_EQ(p["state"], "done");
    EXPECT_EQ(p["to_hash"], 6);
    EXPECT_EQ(
        rows("SELECT name, last_used, use_count FROM files ORDER BY name"),
        json::array({json::array({"dropped.bin", nullptr, nullptr}),
                     json::array({"grown.bin", 1714521600.0, 7}), json::array({"kept.bin", 1709251200.0, 2}),
                     json::array({"new.bin", 1717200000.0, 3}),
                     json::array({"newly listed.bin", 1711929600.0, 1}),
                     json::array({"plain.bin", nullptr, nullptr})}));
    EXPECT_EQ(rows("SELECT id FROM files WHERE name = 'kept.bin'"), first) << "an unchanged row stays";
}

// A first scan writes its file rows several to a statement: each row still gets the id of
// its place in path order, and the last-used phase writes each file's own values.
TEST_F(Scan, AFirstScanGivesEachFileItsOwnRowAndLastUse) {
    const fs::path recent = dir.path() / "home/.local/share/recently-used.xbel";
    std::vector<std::tuple<fs::path, const char*, int>> listed;
    json want = json::array();
    for (int i = 0; i < 37; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".bin";
        const bool big = i % 5 == 1;  // looked up by the last-used phase
        tu::write_file(root / (i % 2 ? "a" : "b") / name, big ? 300000 : 100);
        tu::set_times((root / (i % 2 ? "a" : "b") / name).string(), 1600000000, 1700000000);
        if (big) listed.emplace_back(root / (i % 2 ? "a" : "b") / name, "2024-03-01T00:00:00Z", i);
        want.push_back(json::array({name, big ? json(i) : json(nullptr)}));
    }
    write_recent(recent, listed);
    ASSERT_EQ(scan({{"roots", {root.string()}}, {"last_used", true}})["state"], "done");
    EXPECT_EQ(rows("SELECT name, use_count FROM files ORDER BY name"), want);
    const json ids = rows("SELECT id FROM files ORDER BY path");
    ASSERT_EQ(ids.size(), 37u);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], json(i + 1)) << i;
}

TEST_F(Scan, FailedRootProbeEndsTheScanAndChangesNothing) {
    // The probe that tells whether other roots have rows answered "no" on an SQL error, so
    // the writer took the root for the whole index and emptied every other root's rows and
    // every duplicate group.
    tu::write_file(root / "a/one", 5000, 'a');
    tu::write_file(root / "b/two", 5000, 'b');
    tu::write_file(root / "b/three", 5000, 'b');
    ASSERT_EQ(scan({{"roots", {(root / "a").string(), (root / "b").string()}}, {"dupes", true}})["state"],
              "done");
    const std::string everything =
        "SELECT path FROM files UNION ALL SELECT path FROM folders "
        "UNION ALL SELECT group_id || ':' || file_id FROM dup_members ORDER BY 1";
    const json before = rows(everything);
    const json scans = rows("SELECT id FROM scans");
    ASSERT_EQ(rows("SELECT count(*) FROM dup_groups"), json::array({1}));

    scan::set_outside_probe(
        [](sqlite3*, const scan::RootRange&) -> util::Result<bool> { return util::err("disk I/O error"); });
    json p = scan({{"roots", {(root / "a").string()}}, {"dupes", true}});
    scan::set_outside_probe(nullptr);
    EXPECT_EQ(p["state"], "error");
    EXPECT_EQ(p["message"], "disk I/O error");
    EXPECT_EQ(rows(everything), before);
    EXPECT_EQ(rows("SELECT id FROM scans"), scans);
}

TEST_F(Scan, AFailedRootClosesItsRowAsFailed) {
    // A scan that failed once its row was written left the row "running" (the next open
    // calls it "interrupted"): the history never showed that it failed.
    for (int i = 0; i < 400; ++i) tu::write_file(root / "a" / (std::string(120, 'n') + std::to_string(i)), 1);
    // The probe runs on the scan's connection: it lets the file grow by one page, so the
    // writer runs out of room as a full disk would stop it.
    scan::set_outside_probe([](sqlite3* c, const scan::RootRange&) -> util::Result<bool> {
        db::Stmt pages(c, "PRAGMA page_count");
        if (!pages.ok()) return util::err(pages.error());
        if (auto r = pages.step(); !r || !*r) return util::err("no page count");
        if (auto s = db::exec(c, "PRAGMA max_page_count=" + std::to_string(pages.as_i64(0) + 1)); !s)
            return util::err(s.message());
        return false;
    });
    json p = scan({{"roots", {(root / "a").string()}}});
    scan::set_outside_probe(nullptr);
    EXPECT_EQ(p["state"], "error");
    EXPECT_EQ(p["message"], "database or disk is full");
    EXPECT_EQ(rows("SELECT root, state, finished_at >= started_at, file_count, error FROM scans"),
              json::array({json::array({(root / "a").string(), "error", 1, 0, "database or disk is full"})}));
    const json history = tu::ok(tu::query({{"op", "scans"}}));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["state"], "error");
    EXPECT_EQ(history[0]["error"], "database or disk is full");
    EXPECT_EQ(rows("SELECT count(*) FROM files"), json::array({0}));

    ASSERT_EQ(scan({{"roots", {(root / "a").string()}}})["state"], "done");
    EXPECT_EQ(rows("SELECT state, file_count FROM scans ORDER BY id"),
              json::array({json::array({"error", 0}), json::array({"done", 400})}));
}

TEST_F(Scan, TraceLinesHaveTwoDecimalsAndTheWalk) {
    ::setenv("CV_TRACE", "", 1);
    testing::internal::CaptureStderr();
    util::trace("walk", std::chrono::milliseconds(12344));
    const std::string line = testing::internal::GetCapturedStderr();
    tu::write_file(root / "d/f", 10);
    testing::internal::CaptureStderr();
    const json p = scan({{"roots", {root.string()}}});
    const std::string scan_trace = testing::internal::GetCapturedStderr();
    ::unsetenv("CV_TRACE");
    EXPECT_EQ(line, "[trace] walk: 12.34s\n");
    ASSERT_EQ(p["state"], "done");
    EXPECT_TRUE(std::regex_search(scan_trace, std::regex(R"((^|\n)\[trace\] walk: \d+\.\d\ds\n)")))
        << scan_trace;
    testing::internal::CaptureStderr();
    util::trace("walk", std::chrono::milliseconds(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Scan, ScanningAnExcludedFolderKeepsItsSubFolders) {
    tu::write_file(root / "skipme/b", 100);
    tu::write_file(root / "skipme/sub/c", 100);
    tu::write_file(root / "skipme/sub/deeper/d", 100);
    tu::ok(tu::query({{"op", "rule_add"}, {"kind", "exclude"}, {"pattern", root.string() + "/skipme"}}));
    json p = scan({{"roots", {root.string() + "/skipme"}}});
    ASSERT_EQ(p["state"], "done") << p.dump();
    EXPECT_EQ(p["files"], 3);
    EXPECT_EQ(rows("SELECT path FROM folders WHERE path LIKE '%/sub%' ORDER BY path"),
              json::array({root.string() + "/skipme/sub", root.string() + "/skipme/sub/deeper"}));
    EXPECT_EQ(rows("SELECT count(*) FROM skipped"), json::array({0}));
}

TEST_F(Scan, OtherVolumesAreSkippedOnlyWhenAskedTo) {
    // /dev holds other mounts on most systems (shm, pts); it is small and cheap to list.
    struct stat top {};
    ASSERT_EQ(::stat("/dev", &top), 0);
    std::vector<std::string> mounts;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/dev", ec)) {
        struct stat st {};
        if (e.is_directory(ec) && !e.is_symlink(ec) && ::lstat(e.path().c_str(), &st) == 0 &&
            st.st_dev != top.st_dev)
            mounts.push_back(e.path().string());
    }
    if (mounts.empty()) GTEST_SKIP() << "no other volume below /dev here";
    std::sort(mounts.begin(), mounts.end());

    ASSERT_EQ(scan({{"roots", {"/dev"}}, {"one_filesystem", true}})["state"], "done");
    json others = rows("SELECT path FROM skipped WHERE reason = 'other volume' ORDER BY path");
    for (const auto& m : mounts) EXPECT_NE(std::find(others.begin(), others.end(), m), others.end()) << m;

    json q = scan({{"roots", {"/dev"}}, {"one_filesystem", false}});
    ASSERT_NE(q["state"], "running");
    EXPECT_EQ(rows("SELECT count(*) FROM skipped WHERE reason = 'other volume'"), json::array({0}));
}

namespace {

// The index as a fresh scan of the same tree would write it: every value but row ids and
// scan ids, duplicate groups by their members' paths.
json index_dump(const std::string& db) {
    json out;
    out["files"] =
        tu::rows(db,
                 "SELECT path, parent, dir, name, ext, kind, size, logical, created, modified, "
                 "accessed, last_used, use_count, is_package, dataless, dev, ino, full_hash, exec, "
                 "cat, links FROM files ORDER BY path");
    out["folders"] =
        tu::rows(db, "SELECT path, parent, name, size, file_count, depth FROM folders ORDER BY path");
    out["skipped"] = tu::rows(db, "SELECT path, reason FROM skipped ORDER BY path");
    out["history"] = tu::rows(db,
                              "SELECT path, size FROM folder_history WHERE scan_id = (SELECT max(id) FROM "
                              "scans) ORDER BY path");
    out["scan"] = tu::rows(db,
                           "SELECT root, state, file_count, total_bytes, error_count FROM scans "
                           "WHERE id = (SELECT max(id) FROM scans)");
    out["groups"] = tu::rows(db,
                             "SELECT g.hash, g.size, g.count, g.wasted, k.path, g.user_count, g.user_wasted, "
                             "(SELECT group_concat(p, '|') FROM (SELECT f.path AS p FROM dup_members m JOIN "
                             "files f ON f.id = m.file_id WHERE m.group_id = g.id ORDER BY f.path)) "
                             "FROM dup_groups g JOIN files k ON k.id = g.keeper ORDER BY g.hash");
    return out;
}

// path -> (id, the row's values, group id or null)
std::map<std::string, std::tuple<int64_t, json, json>> ids_of(const std::string& db) {
    std::map<std::string, std::tuple<int64_t, json, json>> out;
    for (const auto& r :
         tu::rows(db,
                  "SELECT f.path, f.id, json_array(f.size, f.logical, f.created, f.modified, "
                  "f.accessed, f.dev, f.ino), m.group_id FROM files f LEFT JOIN dup_members m "
                  "ON m.file_id = f.id"))
        out[r[0].get<std::string>()] = {r[1].get<int64_t>(), r[2], r[3]};
    return out;
}

}  // namespace

TEST_F(Scan, RescanByDifferenceEqualsAFreshScan) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        bool exclude_music = false;
        bool ids_apart = false;  // the stored rows are read in parts by id
    };
    const std::vector<Case> cases = {
        {"file added", [](const fs::path& t) { tu::write_file(t / "docs/new.txt", 100); }},
        {"file removed", [](const fs::path& t) { fs::remove(t / "docs/a.txt"); }},
        {"file grown", [](const fs::path& t) { tu::write_file(t / "music/g2", 9000, 'g'); }},
        {"touched only in atime",
         [](const fs::path& t) {
             struct stat st {};
             ASSERT_EQ(::stat((t / "docs/a.txt").c_str(), &st), 0);
             tu::set_times((t / "docs/a.txt").string(), tu::noon_utc(2021, 3, 4),
                           static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
         }},
        {"renamed", [](const fs::path& t) { fs::rename(t / "docs/g1", t / "docs/g1-renamed"); }},
        {"replaced by a folder",
         [](const fs::path& t) {
             fs::remove(t / "plain");
             tu::write_file(t / "plain/inside", 300);
         }},
        {"folder removed with its contents", [](const fs::path& t) { fs::remove_all(t / "music/deep"); }},
        {"new hard link", [](const fs::path& t) { fs::create_hard_link(t / "target", t / "target-2"); }},
        {"excluded folder added to the rules", [](const fs::path&) {}, true},
        // The stored rows are met in the byte order of their paths: changes where a folder's
        // rows begin or end, and names that a locale would order otherwise.
        {"names beside a folder that sort around its contents",
         [](const fs::path& t) {
             tu::write_file(t / "docs.txt", 900);  // "docs.txt" < "docs/"
             fs::remove(t / "docs0");              // "docs/" < "docs0"
             tu::write_file(t / "docs-x/w", 20);   // "docs-x/" < "docs/"
             tu::write_file(t / "docs/zz", 40);    // the folder's last row
         }},
        {"upper case, accents and a folder's last row removed",
         [](const fs::path& t) {
             tu::write_file(t / "docs/C.txt", 10);
             fs::remove(t / "docs/b.txt");
             tu::write_file(t / "docs/\xc3\xa9t\xc3\xa9", 300);
             fs::remove(t / "target");
         }},
        {"folder renamed to sort before its old place",
         [](const fs::path& t) { fs::rename(t / "music/deep", t / "music/deep.0"); }},
        {"folder replaced by a file",
         [](const fs::path& t) {
             fs::remove_all(t / "music/deep");
             tu::write_file(t / "music/deep", 700);
         }},
        {"file added and another removed, ids far apart",
         [](const fs::path& t) {
             tu::write_file(t / "docs/new.txt", 100);
             fs::remove(t / "docs/a.txt");
         },
         false, true},
    };
    const json opts = {{"roots", {root.string()}}, {"dupes", true}};
    const std::string rule = "INSERT INTO rules(kind, pattern, note, created) VALUES('exclude', " +
                             tu::sql_quote((root / "music").string()) + ", '', 0)";
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        tu::write_file(root / "docs/a.txt", 3000);
        tu::write_file(root / "docs/keep/k1", 6000, 'k');
        tu::write_file(root / "other/k2", 6000, 'k');
        tu::write_file(root / "docs/g1", 7000, 'g');
        tu::write_file(root / "music/g2", 7000, 'g');
        tu::write_file(root / "music/song.mp3", 20000);
        tu::write_file(root / "music/deep/x/y.bin", 9000);
        tu::write_file(root / "plain", 500);
        tu::write_file(root / "target", 8000, 't');
        // Names whose byte order differs from a locale's and from the order of their folders.
        for (const char* rel :
             {"docs.txt", "docs-x/z", "docs0", "docs/B.txt", "docs/b.txt", "docs/\xc3\xa9t\xc3\xa9"})
            tu::write_file(root / rel, 50);

        const std::string by_diff = dir.file("diff" + std::to_string(n) + ".sqlite");
        const std::string fresh = dir.file("fresh" + std::to_string(n) + ".sqlite");
        ASSERT_EQ(cv_open(by_diff.c_str()), 0);
        ASSERT_EQ(scan(opts)["state"], "done");
        if (c.ids_apart)
            tu::sql(by_diff,
                    "UPDATE files SET id = id * 20011; UPDATE dup_members SET file_id = file_id * 20011");
        const auto before = ids_of(by_diff);
        c.change(root);
        if (c.exclude_music) tu::sql(by_diff, rule);
        ASSERT_EQ(scan(opts)["state"], "done");
        const json got = index_dump(by_diff);

        ASSERT_EQ(cv_open(fresh.c_str()), 0);
        if (c.exclude_music) tu::sql(fresh, rule);
        ASSERT_EQ(scan(opts)["state"], "done");
        const json want = index_dump(fresh);
        for (const char* part : {"files", "folders", "skipped", "history", "scan", "groups"})
            EXPECT_EQ(got[part], want[part]) << part;
        EXPECT_FALSE(want["groups"].empty());

        // Files the change left alone keep their rows, and the untouched pair its group.
        const auto after = ids_of(by_diff);
        for (const auto& [path, was] : before) {
            auto it = after.find(path);
            if (it == after.end() || std::get<1>(it->second) != std::get<1>(was)) continue;
            EXPECT_EQ(std::get<0>(it->second), std::get<0>(was)) << path;
        }
        for (const char* k : {"docs/keep/k1", "other/k2"}) {
            const std::string p = (root / k).string();
            EXPECT_EQ(std::get<2>(after.at(p)), std::get<2>(before.at(p))) << k;
        }
    }
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
}

// Rows written before link counts were kept have none; a file whose row is otherwise as the
// disk has it would keep that gap for good if a rescan took the row as unchanged.
TEST_F(Scan, ARescanGivesRowsWithoutALinkCountTheirCount) {
    tu::write_file(root / "one", 3000);
    tu::write_file(root / "two", 5000);
    fs::create_hard_link(root / "two", root / "two-again");
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    const std::string select = "SELECT path, id, links FROM files ORDER BY path";
    const json scanned = rows(select);
    tu::sql(dbfile, "UPDATE files SET links = NULL");
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    EXPECT_EQ(rows(select), scanned);
    EXPECT_EQ(rows("SELECT links FROM files ORDER BY path"), (json{1, 2, 2}));
}

// A row another writer left in another shape (a NULL, a stored parent, a name or extension
// that is not the path's) is written again by a rescan, never taken as unchanged.
TEST_F(Scan, ARescanRewritesRowsInAnotherShape) {
    tu::write_file(root / "one.txt", 3000);
    tu::write_file(root / "sub/two.jpg", 5000);
    const std::string select =
        "SELECT path, id, parent, dir, name, ext, kind, size, logical, created, modified, accessed, "
        "is_package, dataless, dev, ino, exec, cat, links FROM files ORDER BY path";
    // Each change on an index of its own, so that no case is mended by the rewrite another
    // one caused.
    const char* const changes[] = {
        "UPDATE files SET kind = NULL", "UPDATE files SET ext = NULL", "UPDATE files SET cat = NULL",
        "UPDATE files SET dir = NULL", "UPDATE files SET parent = NULL", "UPDATE files SET created = NULL",
        "UPDATE files SET exec = NULL", "UPDATE files SET parent = '/x'", "UPDATE files SET name = 'other'",
        "UPDATE files SET ext = 'png'", "UPDATE files SET kind = 'video'",
        "UPDATE files SET name = 'xxx.txt' WHERE name = 'one.txt'",
        // The same value in another storage class, or one that only a narrowing read takes
        // for the written one.
        "UPDATE files SET size = size + 0.5", "UPDATE files SET name = CAST(name AS BLOB)",
        "UPDATE files SET kind = CAST(kind AS BLOB)", "UPDATE files SET ext = CAST(ext AS BLOB)",
        "UPDATE files SET cat = cat + 4294967296", "UPDATE files SET is_package = 256",
        "UPDATE files SET dataless = 256", "UPDATE files SET links = CAST(links AS TEXT) || 'x'"};
    for (size_t i = 0; i < std::size(changes); ++i) {
        const char* change = changes[i];
        SCOPED_TRACE(change);
        const std::string index = dir.file("index-" + std::to_string(i) + ".sqlite");
        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
        const json scanned = tu::rows(index, select);
        tu::sql(index, change);
        ASSERT_NE(tu::rows(index, select), scanned) << "the change changed nothing";
        ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
        EXPECT_EQ(tu::rows(index, select), scanned);
    }
}

// One stored row of another shape outside the scanned folder (a NULL device, as another writer
// or a recovery may leave) failed every scan with "invalid column type Null at index 5, name
// dev": the duplicate finder reads every row of the index, as do its cache and group readers and
// the upgrade after a scan. Each passes over a row it cannot read, or rewrites it, and the scan
// ends as it would have without it.
TEST_F(Scan, AStoredRowOfAnotherShapeStopsNoScan) {
    tu::write_file(root / "a/copy", 5000, 'c');
    tu::write_file(root / "b/copy", 5000, 'c');
    tu::write_file(root / "one.txt", 3000);
    const std::string r = tu::sql_quote(root.string());
    const std::string under = "substr(path, 1, " + std::to_string(root.string().size() + 1) +
                              ") = " + tu::sql_quote(root.string() + "/");
    const auto elsewhere = [](const std::string& columns, const std::string& values) {
        return "INSERT INTO files(path, name, size, logical, dev, ino, " + columns +
               ") VALUES('/elsewhere/f', 'f', 5000, 5000, 1, 1, " + values + ")";
    };
    const std::string changes[] = {
        // Files the duplicate finder reads, outside the scanned folder.
        elsewhere("modified", "1") + "; UPDATE files SET dev = NULL WHERE path = '/elsewhere/f'",
        elsewhere("modified", "1") + "; UPDATE files SET ino = NULL WHERE path = '/elsewhere/f'",
        elsewhere("modified", "'yesterday'"),
        elsewhere("ext", "x'00'"),
        elsewhere("exec", "'x'"),
        elsewhere("modified", "1") + "; UPDATE files SET logical = 'x' WHERE path = '/elsewhere/f'",
        elsewhere("modified", "1") + "; UPDATE files SET logical = 5000.5 WHERE path = '/elsewhere/f'",
        elsewhere("modified", "1") +
            "; UPDATE files SET path = CAST(path AS BLOB) WHERE path = '/elsewhere/f'",
        // Its cache and the groups it wrote.
        "INSERT INTO hash_cache(path, logical, modified, hash) VALUES(x'2f78', 1, 1, 'h')",
        "UPDATE hash_cache SET logical = 'x'",
        "UPDATE hash_cache SET hash = x'01'",
        "UPDATE dup_members SET app_owned = x'05'",
        "INSERT INTO dup_members(group_id, file_id) VALUES(NULL, 1)",
        "INSERT INTO dup_members(group_id, file_id) SELECT group_id, NULL FROM dup_members LIMIT 1",
        // The scanned folder's own row, and rows the upgrade after a scan reads.
        "UPDATE folders SET size = 'x' WHERE path = " + r,
        elsewhere("parent, cat, dir", "x'2f', NULL, NULL"),
        elsewhere("kind, cat", "x'00', NULL"),
    };
    const auto state = [&](const std::string& index) {
        return json{
            tu::rows(index, "SELECT path, size, logical, dev, ino, kind, cat, dir FROM files WHERE " + under +
                                " ORDER BY path"),
            tu::rows(index, "SELECT path, size, file_count FROM folders WHERE path = " + r + " OR " + under +
                                " ORDER BY path"),
            tu::rows(index, "SELECT path, typeof(hash) FROM hash_cache WHERE " + under + " ORDER BY path"),
            tu::rows(index,
                     "SELECT group_concat(f.path, ' ') FROM dup_groups g JOIN dup_members m "
                     "ON m.group_id = g.id JOIN files f ON f.id = m.file_id GROUP BY g.id"),
            // Every member row by the types it holds, those of no group or file too, which the
            // join above leaves out.
            tu::rows(index,
                     "SELECT typeof(group_id), typeof(file_id), typeof(app_owned), count(*) FROM dup_members "
                     "GROUP BY 1, 2, 3 ORDER BY 1, 2, 3")};
    };
    const json opts = {{"roots", {root.string()}}, {"dupes", true}};
    // Each change on an index of its own, so that no case is mended by the rescan of another.
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(changes[i]);
        const std::string index = dir.file("index-" + std::to_string(i) + ".sqlite");
        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_EQ(scan(opts)["state"], "done");
        const json scanned = state(index);
        ASSERT_EQ(scanned[3].size(), 1u) << "the copies make one group";
        tu::sql(index, changes[i]);
        const json again = scan(opts);
        EXPECT_EQ(again["state"], "done") << again.dump();
        EXPECT_EQ(state(index), scanned);
    }
}

// A member row of no group (its group gone, or none given, as another writer or a recovery may
// leave) was passed over by every reading of the groups and stayed for good. The duplicate pass
// of a rescan removes it, and keeps the members of the groups it found.
TEST_F(Scan, ARescanLeavesNoMemberRowOfNoGroup) {
    tu::write_file(root / "a/copy", 5000, 'c');
    tu::write_file(root / "b/copy", 5000, 'c');
    const json opts = {{"roots", {root.string()}}, {"dupes", true}};
    ASSERT_EQ(scan(opts)["state"], "done");
    const std::string orphans =
        "SELECT count(*) FROM dup_members WHERE group_id IS NULL OR group_id NOT IN (SELECT id FROM "
        "dup_groups)";
    ASSERT_EQ(tu::rows(dbfile, "SELECT count(*) FROM dup_members"), json({2}));
    tu::sql(
        dbfile,
        "INSERT INTO dup_members(group_id, file_id) SELECT NULL, file_id FROM dup_members LIMIT 1;"
        "INSERT INTO dup_members(group_id, file_id) SELECT max(group_id) + 1000, file_id FROM dup_members");
    ASSERT_EQ(tu::rows(dbfile, orphans), json({2}));
    ASSERT_EQ(scan(opts)["state"], "done");
    EXPECT_EQ(tu::rows(dbfile, orphans), json({0})) << "a member row of no group survived";
    EXPECT_EQ(tu::rows(dbfile, "SELECT count(*) FROM dup_members"), json({2}))
        << "the group lost its members";
}

TEST_F(Scan, CancelledRescanLeavesTheStoredRows) {
    tu::write_file(root / "a/one", 100);
    tu::write_file(root / "b/two", 100);
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    const json before = index_dump(dbfile)["files"];
    fs::remove(root / "a/one");
    tu::write_file(root / "b/three", 100);
    const std::string b = (root / "b").string();
    bulk::set_fail_hook([b](std::string_view p) {
        if (p == b) cv_scan_cancel();
        return 0;
    });
    EXPECT_EQ(scan({{"roots", {root.string()}}})["state"], "cancelled");
    EXPECT_EQ(index_dump(dbfile)["files"], before);
}

// A home copied or restored onto a new disk: every file is born on the day of the copy and
// keeps the modification time of its content. Clean Up reads its age from the content.
TEST_F(Scan, ACopiedFileIsAsOldAsItsContent) {
    const fs::path home = dir.path() / "home";
    const double changed = tu::noon_utc(2019, 1, 1);
    tu::write_file(home / "Downloads/old.bin", 1536 * 1024, 'o');
    tu::set_times((home / "Downloads/old.bin").string(), changed, changed);
    tu::write_file(home / "Downloads/new.bin", 1536 * 1024, 'n');
    ASSERT_EQ(scan({{"roots", {home.string()}}})["state"], "done");
    const std::string old_path = (home / "Downloads/old.bin").string();
    EXPECT_EQ(rows("SELECT created, modified FROM files WHERE path = " + tu::sql_quote(old_path)),
              json::array({json::array({changed, changed})}));

    // Offered as an old file of at least 1 MiB is, for the years since its last change; the
    // new one, too small to be offered for its size, is not.
    const json listed = tu::ok(tu::query({{"op", "candidates"}}))["rows"];
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    const json& c = listed[0];
    EXPECT_EQ(c["path"], old_path);
    EXPECT_GT(c["idle_days"].get<double>(), 2000) << c.dump();
    EXPECT_EQ(c["verdict"], "review") << c.dump();
    EXPECT_EQ(c["pile"], "downloads") << c.dump();
    const int years = static_cast<int>((db::now() - changed) / tu::DAY / 365);
    EXPECT_EQ(c["reasons"],
              json::array({"Not touched in " + std::to_string(years) + " years", "Sitting in Downloads"}));
    const json piles = tu::ok(tu::query({{"op", "piles"}}));
    ASSERT_EQ(piles.size(), 1u) << piles.dump();
    EXPECT_EQ(piles[0]["sample"], json::array({old_path}));

    // The files query's idle time reads the same age.
    const json idle = tu::ok(tu::query({{"op", "files"}, {"minIdleDays", 365}}));
    EXPECT_EQ(tu::paths_of(idle["rows"]), std::vector<std::string>{old_path});
}

// Scans before the creation time became the earlier of birth and change stored the birth
// time: the index is mended at its next open, once.
TEST_F(Scan, AnIndexOfTheBirthTimeRuleIsMendedAtOpen) {
    const double changed = tu::noon_utc(2019, 1, 1), born = tu::noon_utc(2018, 6, 1);
    tu::write_file(root / "copied.bin", 1536 * 1024, 'c');
    tu::set_times((root / "copied.bin").string(), changed, changed);
    tu::write_file(root / "kept.bin", 1536 * 1024, 'k');
    ASSERT_EQ(scan({{"roots", {root.string()}}})["state"], "done");
    const std::string copied = (root / "copied.bin").string(), kept = (root / "kept.bin").string();
    // As the old rule left them: a copy born today, a file born before its last change.
    const double today = std::floor(db::now());
    tu::sql(dbfile, "UPDATE files SET created = " + std::to_string(today) + " WHERE path = " +
                        tu::sql_quote(copied) + "; UPDATE files SET created = " + std::to_string(born) +
                        ", modified = " + std::to_string(changed) + " WHERE path = " + tu::sql_quote(kept) +
                        "; DELETE FROM meta WHERE k = 'created_not_after_modified_v1'");
    const std::string select = "SELECT path, created, modified FROM files ORDER BY path";

    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    EXPECT_EQ(rows(select), (json{{copied, changed, changed}, {kept, born, changed}}));
    const json listed = tu::ok(tu::query({{"op", "candidates"}}))["rows"];
    std::vector<std::string> offered = tu::paths_of(listed);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{copied, kept})) << listed.dump();

    // Once: a row written after the mend is left as it is by later opens.
    tu::sql(dbfile,
            "UPDATE files SET created = " + std::to_string(today) + " WHERE path = " + tu::sql_quote(copied));
    ASSERT_EQ(cv_open(dbfile.c_str()), 0);
    EXPECT_EQ(rows(select)[0], (json{copied, today, changed}));
}

// A scan of a home that holds the index gave the index and the files beside it rows among the
// user's files, which Home then offered as its biggest files and Browse to be moved to the
// Trash. They get no rows now, and a re-index of their paths adds none; their space still counts
// in their folder.
TEST_F(Scan, TheIndexsOwnFilesGetNoRowsAndKeepTheirSpace) {
    const fs::path data = root / ".local/share/Plenko";
    fs::create_directories(data);
    const std::string idx = (data / "index.sqlite").string();
    ASSERT_EQ(cv_open(idx.c_str()), 0);
    uint64_t others = 0;
    for (const char* beside : {".foreign-2026-12-01-101010-wal", ".damaged-2026-12-01-101010"}) {
        tu::write_file(idx + beside, 50000);
        others += blocks(idx + beside);
    }
    tu::write_file(data / "notes.txt", 100);
    others += blocks(data / "notes.txt");
    tu::write_file(root / "mine/index.sqlite", 100);  // a user's file of the same name
    ASSERT_TRUE(fs::exists(idx + ".lock"));
    for (int pass = 0; pass < 2; ++pass) {  // the first scan, then a rescan over stored rows
        json p = scan({{"roots", {root.string()}}});
        ASSERT_EQ(p["state"], "done") << p.dump();
        EXPECT_EQ(tu::rows(idx, "SELECT path FROM files ORDER BY path"),
                  json::array({(data / "notes.txt").string(), (root / "mine/index.sqlite").string()}))
            << "pass " << pass;
        const json size =
            tu::rows(idx, "SELECT size FROM folders WHERE path = " + tu::sql_quote(data.string()));
        ASSERT_EQ(size.size(), 1u);
        EXPECT_GT(size[0].get<uint64_t>(), others) << "the index's own space is not counted";
    }
    // A re-index of the index's paths (after a move that named them) gives them no row either.
    tu::ok(
        tu::query({{"op", "reindex"},
                   {"paths", {idx, idx + "-wal", idx + ".lock", idx + ".foreign-2026-12-01-101010-wal"}}}));
    EXPECT_EQ(tu::rows(idx, "SELECT count(*) FROM files"), json::array({2}));
}
