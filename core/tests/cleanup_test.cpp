// The clean-up operations through cv_query: "candidates", "piles", "dups", "set_keeper" and
// "forget_root", on indexes built here.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "corvane.h"
#include "db/generation.h"
#include "db/paths.h"
#include "embed/index.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace tu = testutil;
namespace fs = std::filesystem;

namespace {

using tu::DAY;
using tu::HOME;

// The groups of "last_copies" for `paths`.
json last(std::vector<std::string> paths) {
    return ok(tu::query({{"op", "last_copies"}, {"paths", std::move(paths)}}))["groups"];
}

class Cleanup : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(path.c_str()), 0);
        embed::index_reset();
        changed();
    }
    void sql(const std::string& s) { tu::sql(path, s); }
    // Rows put in behind the core's back: make the next read rebuild what it caches.
    void changed() { db::GENERATION.fetch_add(1); }

    void file(int64_t id, const std::string& p, int64_t size, double idle_days,
              const std::string& kind = "binary", int64_t logical = -1) {
        // Whole seconds, so that a test can write the decision-model key in SQL.
        auto t = std::to_string(static_cast<int64_t>(db::now() - idle_days * DAY)) + ".0";
        sql("INSERT INTO files(id, path, name, kind, size, logical, modified, last_used) VALUES(" +
            std::to_string(id) + ", '" + p + "', '" + p.substr(p.rfind('/') + 1) + "', '" + kind + "', " +
            std::to_string(size) + ", " + std::to_string(logical < 0 ? size : logical) + ", " + t + ", " + t +
            ")");
    }

    tu::ScopedEnv home{"HOME", HOME};
    tu::TempDir dir;
    std::string path;
};

class ScannedTree : public tu::ScanFixture {
  protected:
    static int64_t blocks(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return static_cast<int64_t>(st.st_blocks) * 512;
    }
};

using tu::paths_of;

}  // namespace

TEST_F(Cleanup, CandidatesTalliesAndFilters) {
    const std::string h = HOME;
    file(1, "/data/Photos/big.bin", 300000000, 400);                 // review: no strong reason
    file(2, h + "/Downloads/setup.deb", 2000000, 800, "installer");  // trash, flagged by a seeded rule
    file(3, "/data/photo_small.jpg", 2000000, 200, "image", 40000);  // to do: too small for photo analysis
    file(4, "/data/photo.jpg", 3000000, 200, "image");               // waits for photo notes
    file(5, h + "/.config/app/a.bin", 60000000, 1);                  // protected: in no model tally
    file(6, "/data/recent.bin", 70000000, 1);
    changed();

    auto r = ok(tu::query({{"op", "candidates"}}));
    EXPECT_EQ(r["counts"], json::parse(R"({"keep":{"bytes":135000000,"count":4},
        "review":{"bytes":300000000,"count":1},"trash":{"bytes":2000000,"count":1}})"));
    EXPECT_EQ(r["ilvoDone"], 0);
    EXPECT_EQ(r["ilvoTodo"], 4);
    EXPECT_EQ(r["ilvoImageTodo"], 1);
    EXPECT_EQ(r["ilvoWaitVision"], 1);
    EXPECT_EQ(
        paths_of(r["rows"]),
        (std::vector<std::string>{h + "/Downloads/setup.deb", "/data/Photos/big.bin", "/data/recent.bin",
                                  h + "/.config/app/a.bin", "/data/photo.jpg", "/data/photo_small.jpg"}));

    auto none = ok(tu::query({{"op", "candidates"}, {"limit", 0}}));
    EXPECT_EQ(none["rows"], json::array());
    EXPECT_EQ(none["counts"], r["counts"]);
    EXPECT_EQ(ok(tu::query({{"op", "candidates"}, {"limit", -1}}))["rows"].size(), 6u);
    EXPECT_EQ(ok(tu::query({{"op", "candidates"}, {"limit", 2}}))["rows"].size(), 2u);

    EXPECT_EQ(paths_of(ok(tu::query({{"op", "candidates"}, {"q", "PHOTO"}}))["rows"]),
              (std::vector<std::string>{"/data/Photos/big.bin", "/data/photo.jpg", "/data/photo_small.jpg"}));
    EXPECT_EQ(ok(tu::query({{"op", "candidates"}, {"q", ""}}))["rows"].size(), 6u);
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "candidates"}, {"verdict", "trash"}}))["rows"]),
              std::vector<std::string>{h + "/Downloads/setup.deb"});
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "candidates"}, {"pile", "old_media"}, {"q", "small"}}))["rows"]),
              std::vector<std::string>{"/data/photo_small.jpg"});

    auto clustered = ok(tu::query({{"op", "candidates"}, {"cluster", "0123456789abcdef"}}));
    EXPECT_EQ(clustered["rows"], json::array());
    EXPECT_EQ(clustered["counts"], r["counts"]);

    // A row is the candidate record.
    const json& row = r["rows"][0];
    EXPECT_EQ(row["verdict"], "trash");
    EXPECT_EQ(row["pile"], "flagged");
    EXPECT_EQ(row["reasons"], json::parse(R"(["Not opened in 2 years","Sitting in Downloads",
        "Installer, not needed after installing","Matches one of your always-flag rules"])"));
    EXPECT_EQ(row.size(), 23u);
}

TEST_F(Cleanup, CandidatesErrorWhenTheListCannotBeBuilt) {
    sql("DROP TABLE vision");
    changed();
    auto r = tu::query({{"op", "candidates"}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("vision"), std::string::npos);
    EXPECT_TRUE(tu::query({{"op", "piles"}}).contains("error"));
}

TEST_F(Cleanup, Piles) {
    // Six old logs (one pile), an installer (flagged by a seeded rule), a kept file and a
    // duplicate copy.
    for (int i = 0; i < 6; ++i)
        file(10 + i, "/data/l" + std::to_string(i) + ".log", 2000000 + i * 1000, 400, "log");
    file(1, std::string(HOME) + "/Downloads/big.deb", 900000000, 800, "installer");
    file(2, "/data/keep.bin", 70000000, 1);
    file(3, "/data/copy.bin", 2000000, 800);
    file(4, "/data/orig.bin", 2000000, 800);
    sql("INSERT INTO dup_groups(id, size, count, keeper, user_count) VALUES(1, 2000000, 2, 4, 2);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 3), (1, 4);"
        // Two answers that would keep the file and one unsure, all under the files' keys.
        "INSERT INTO ilvo(path, cache_key, raw) SELECT path, logical || ':' || CAST(modified AS INTEGER), "
        "'{\"memory\":0,\"p_keep\":0.3,\"p_review\":0.7,\"p_trash\":0}' FROM files WHERE id IN (10, 11);"
        "INSERT INTO ilvo(path, cache_key, raw) SELECT path, logical || ':' || CAST(modified AS INTEGER), "
        "'{\"memory\":0,\"p_keep\":0,\"p_review\":0.65,\"p_trash\":0.35}' FROM files WHERE id = 12;");
    changed();
    auto piles = ok(tu::query({{"op", "piles"}}));
    ASSERT_EQ(piles.size(), 3u) << piles.dump();
    EXPECT_EQ(piles[0]["pile"], "flagged");
    EXPECT_EQ(piles[0]["verdict"], "trash");
    // Then the six logs (trash, "logs") and the keeper orig.bin (review, "old_files").
    EXPECT_EQ(piles[1]["pile"], "logs");
    EXPECT_EQ(piles[1]["count"], 6);
    EXPECT_EQ(piles[1]["bytes"], 6 * 2000000 + 15000);
    EXPECT_EQ(piles[1]["sample"],
              json::parse(R"(["/data/l5.log","/data/l4.log","/data/l3.log","/data/l2.log"])"));
    EXPECT_EQ(piles[1]["ilvoKeep"], 2);
    EXPECT_EQ(piles[1]["ilvoUnsure"], 1);
    EXPECT_EQ(piles[1]["ilvoRemove"], 0);
    EXPECT_EQ(piles[2]["pile"], "old_files");
    for (const auto& p : piles) {
        EXPECT_NE(p["verdict"], "keep");
        EXPECT_NE(p["pile"], "copies");
    }
}

TEST_F(Cleanup, Dups) {
    const std::string h = HOME;
    // Group 1: three user copies, one protected (~/.config is protected by a seeded rule).
    file(1, "/data/a1", 1000, 1);
    file(2, "/data/a2", 1000, 1);
    file(3, h + "/.config/a3", 1000, 1);
    // Group 2: one user copy and two copies an application owns.
    file(4, "/data/b1", 500, 1);
    file(5, "/opt/app/b2", 500, 1);
    file(6, "/opt/app/b3", 500, 1);
    sql("INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 1000, 3, 2000, 2, 3, 2000), (2, 500, 3, 1000, 4, 1, 0);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(1, 1, NULL), (1, 2, NULL), (1, 3, "
        "NULL),"
        "(2, 6, 'System or app install'), (2, 4, NULL), (2, 5, 'System or app install');");
    changed();

    auto user = ok(tu::query({{"op", "dups"}}));
    EXPECT_EQ(user["totalGroups"], 1);
    EXPECT_EQ(user["totalWasted"], 2000);
    EXPECT_EQ(user["hiddenAppGroups"], 1);
    EXPECT_EQ(user["trashableBytes"], 1000);  // a1 only: a2 is the keeper, a3 protected
    ASSERT_EQ(user["groups"].size(), 1u);
    const json& g = user["groups"][0];
    EXPECT_EQ(g["keeper"], 2);
    EXPECT_EQ(g["wasted"], 2000);
    EXPECT_EQ(paths_of(g["members"]), (std::vector<std::string>{"/data/a1", "/data/a2", h + "/.config/a3"}));
    EXPECT_EQ(g["members"][1]["keeper"], true);
    EXPECT_EQ(g["members"][0]["keeper"], false);
    EXPECT_EQ(g["members"][2]["protected"], true);
    EXPECT_EQ(g["members"][0]["protected"], false);
    EXPECT_EQ(g["members"][0]["appOwned"], nullptr);

    // "All" is not "all": still the user scope.
    EXPECT_EQ(ok(tu::query({{"op", "dups"}, {"scope", "All"}})), user);

    auto all = ok(tu::query({{"op", "dups"}, {"scope", "all"}}));
    EXPECT_EQ(all["totalGroups"], 2);
    EXPECT_EQ(all["totalWasted"], 3000);
    EXPECT_EQ(all["hiddenAppGroups"], 0);
    EXPECT_EQ(all["trashableBytes"], 1000);
    ASSERT_EQ(all["groups"].size(), 2u);
    // User copies first, then the application's, each by path.
    EXPECT_EQ(paths_of(all["groups"][1]["members"]),
              (std::vector<std::string>{"/data/b1", "/opt/app/b2", "/opt/app/b3"}));
    EXPECT_EQ(all["groups"][1]["members"][1]["appOwned"], "System or app install");

    auto limited = ok(tu::query({{"op", "dups"}, {"scope", "all"}, {"limit", 1}}));
    EXPECT_EQ(limited["groups"].size(), 1u);
    EXPECT_EQ(limited["totalGroups"], 2);
}

// The copies row counted "totalGroups" beside "trashableBytes": with app files shown the
// count took in every application's group while the size stayed the user's trashable copies.
// "trashableGroups" counts the groups those bytes come from, in either scope.
TEST_F(Cleanup, TheTrashableGroupsGoWithTheTrashableBytes) {
    const std::string h = HOME;
    // 1: a trashable copy beside its keeper. 2: the only copy besides the keeper is protected.
    // 3: an application owns every copy. 4: two trashable copies, one of them hard-linked
    // (it frees nothing, but it is moved all the same).
    file(1, "/data/a1", 1000, 1);
    file(2, "/data/a2", 1000, 1);
    file(3, "/data/b1", 700, 1);
    file(4, h + "/.config/b2", 700, 1);
    file(5, "/opt/app/c1", 300, 1);
    file(6, "/opt/app/c2", 300, 1);
    file(7, "/data/d1", 200, 1);
    file(8, "/data/d2", 200, 1);
    file(9, "/data/d3", 200, 1);
    sql("UPDATE files SET links = 2 WHERE id = 9;"
        "INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 1000, 2, 1000, 2, 2, 1000), (2, 700, 2, 700, 3, 2, 700), (3, 300, 2, 300, 5, 0, 0),"
        "(4, 200, 3, 400, 7, 3, 400);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(1, 1, NULL), (1, 2, NULL),"
        "(2, 3, NULL), (2, 4, NULL), (3, 5, 'System or app install'), (3, 6, 'System or app install'),"
        "(4, 7, NULL), (4, 8, NULL), (4, 9, NULL);");
    changed();

    struct Case {
        const char* scope;
        int64_t total_groups;
    };
    for (const Case& c : {Case{"user", 3}, Case{"all", 4}}) {
        SCOPED_TRACE(c.scope);
        auto page = ok(tu::query({{"op", "dups"}, {"scope", c.scope}}));
        EXPECT_EQ(page["totalGroups"], c.total_groups);
        EXPECT_EQ(page["trashableBytes"], 1000 + 200);  // a1 and d2; d3 has another link
        EXPECT_EQ(page["trashableGroups"], 2);          // groups 1 and 4
    }
}

TEST_F(Cleanup, SetKeeper) {
    file(1, "/data/a1", 1000, 1);
    file(2, "/data/a2", 1000, 1);
    file(3, "/data/other", 1000, 1);
    sql("INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 1000, 2, 1000, 1, 2, 1000);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 1), (1, 2);");
    auto keeper = [&] { return ok(tu::query({{"op", "dups"}}))["groups"][0]["keeper"]; };

    EXPECT_EQ(ok(tu::query({{"op", "set_keeper"}, {"group", 1}, {"file", 2}})), json({{"ok", true}}));
    EXPECT_EQ(keeper(), 2);
    EXPECT_EQ(ok(tu::query({{"op", "set_keeper"}, {"group", 1.9}, {"file", 1.2}})), json({{"ok", true}}));
    EXPECT_EQ(keeper(), 1);

    // A file from outside the group would make every real copy look trashable: refused, and
    // nothing changes.
    EXPECT_EQ(tu::query({{"op", "set_keeper"}, {"group", 1}, {"file", 3}}),
              json({{"error", "file not in group"}}));
    EXPECT_EQ(tu::query({{"op", "set_keeper"}, {"group", 9}, {"file", 1}}),
              json({{"error", "file not in group"}}));
    EXPECT_EQ(keeper(), 1);
    EXPECT_EQ(ok(tu::query({{"op", "dups"}}))["trashableBytes"], 1000);

    EXPECT_EQ(tu::query({{"op", "set_keeper"}, {"file", 1}}), json({{"error", "group required"}}));
    EXPECT_EQ(tu::query({{"op", "set_keeper"}, {"group", "1"}, {"file", 1}}),
              json({{"error", "group required"}}));
    EXPECT_EQ(tu::query({{"op", "set_keeper"}, {"group", 1}}), json({{"error", "file required"}}));
}

TEST_F(Cleanup, ForgetRoot) {
    file(1, "/a/b", 10, 1);
    file(2, "/a", 10, 1);
    file(3, "/ab/c", 10, 1);
    file(4, "/a/x/y", 10, 1);
    sql("INSERT INTO folders(path, parent, name, size, file_count) VALUES('/a/x', '/a', 'x', 10, 1),"
        "('/ab', '/', 'ab', 10, 1);"
        "INSERT INTO skipped(path, reason) VALUES('/a/q', 'r'), ('/ab/q', 'r');"
        "INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 10, 2, 10, 1, 2, 10), (2, 10, 3, 20, 3, 3, 20);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 1), (1, 3), (2, 3), (2, 2), (2, 4);");
    auto before = db::GENERATION.load();
    EXPECT_EQ(ok(tu::query({{"op", "forget_root"}, {"path", "/a"}})), json({{"ok", true}}));
    EXPECT_GT(db::GENERATION.load(), before);

    auto left = ok(tu::query({{"op", "files"}}));
    std::vector<std::string> files;
    for (const auto& f : left["rows"]) files.push_back(f["path"]);
    EXPECT_EQ(files, std::vector<std::string>{"/ab/c"});
    auto dups = ok(tu::query({{"op", "dups"}, {"scope", "all"}}));
    EXPECT_EQ(dups["totalGroups"], 0);  // both groups lost all but one copy
    EXPECT_EQ(ok(tu::query({{"op", "skipped"}})), json::parse(R"([{"path":"/ab/q","reason":"r"}])"));

    EXPECT_EQ(tu::query({{"op", "forget_root"}}), json({{"error", "path required"}}));
}

TEST_F(Cleanup, ForgetRootIsOneTransaction) {
    file(1, "/a/b", 10, 1);
    // The third deletion fails: the first two must not stay.
    sql("DROP TABLE skipped");
    auto r = tu::query({{"op", "forget_root"}, {"path", "/a"}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_EQ(ok(tu::query({{"op", "files"}}))["total"], 1);
}

TEST_F(Cleanup, CandidatesQueryFoldsUnicodeCase) {
    file(1, "/data/\u00c9T\u00c9/a.bin", 60000000, 1);
    file(2, "/data/ete/b.bin", 60000000, 1);
    changed();
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "candidates"}, {"q", "\u00e9t\u00e9"}}))["rows"]),
              std::vector<std::string>{"/data/\u00c9T\u00c9/a.bin"});
    EXPECT_EQ(paths_of(ok(tu::query({{"op", "candidates"}, {"q", "\u00c9T\u00c9/A"}}))["rows"]),
              std::vector<std::string>{"/data/\u00c9T\u00c9/a.bin"});
}

// The sums of what the proposals free used to add each hard-linked file at its full size,
// credited to its first link in path order, although trashing it frees nothing while another
// link stays: one outside the scanned folders, or one inside that holds no bytes in the index
// and so is never proposed itself.
TEST_F(ScannedTree, FilesWithOtherLinksFreeNothingInTheSums) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    const size_t mb = 2 * 1024 * 1024;
    tu::write_file(root / "old/alone.bin", mb, 'a');
    tu::write_file(root / "old/linked-out.bin", mb, 'b');
    fs::create_hard_link(root / "old/linked-out.bin", elsewhere / "linked-out.bin");
    tu::write_file(root / "old/pair-a.bin", mb, 'p');
    fs::create_hard_link(root / "old/pair-a.bin", root / "old/pair-b.bin");
    // Two groups of copies: in one the copy that would go has a link outside.
    for (const char* name : {"c1.bin", "c2.bin"}) tu::write_file(root / "dup" / name, mb, 'c');
    fs::create_hard_link(root / "dup/c2.bin", elsewhere / "c2.bin");
    for (const char* name : {"d1.bin", "d2.bin"}) tu::write_file(root / "dup" / name, mb, 'd');
    // Last read 400 days ago, after their last change; a rule proposes those in old/.
    const double old = db::now() - 400 * DAY;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) tu::set_times(e.path().string(), old + 10, old);
    tu::sql(dbfile, "INSERT INTO rules(kind, pattern, note, created) VALUES('flag', " +
                        tu::sql_quote((root / "old" / "*").string()) + ", 'test', 0)");
    ASSERT_EQ(tu::scan_and_wait({{"roots", {root.string()}}, {"last_used", true}, {"dupes", true}})["state"],
              "done");

    EXPECT_EQ(tu::rows(dbfile, "SELECT name, links, size > 0 FROM files ORDER BY path"),
              (json{{"c1.bin", 1, 1},
                    {"c2.bin", 2, 1},
                    {"d1.bin", 1, 1},
                    {"d2.bin", 1, 1},
                    {"alone.bin", 1, 1},
                    {"linked-out.bin", 2, 1},
                    {"pair-a.bin", 2, 1},
                    {"pair-b.bin", 2, 0}}));
    const int64_t each = blocks(root / "old/alone.bin");

    // Proposed are the three files in old/ with bytes in the index; only one of them frees any.
    const json piles = ok(tu::query({{"op", "piles"}}));
    int64_t count = 0, bytes = 0;
    for (const json& p : piles) {
        count += p["count"].get<int64_t>();
        bytes += p["bytes"].get<int64_t>();
    }
    EXPECT_EQ(count, 3) << piles.dump();
    EXPECT_EQ(bytes, each) << piles.dump();
    // The tallies of every candidate: the copies (but c2) and alone.bin.
    const json counts = ok(tu::query({{"op", "candidates"}, {"limit", 0}}))["counts"];
    int64_t tallied = 0;
    for (const char* v : {"keep", "review", "trash"}) tallied += counts[v]["bytes"].get<int64_t>();
    EXPECT_EQ(tallied, 4 * each) << counts.dump();
    // Home's figures of what is proposed sum the same way.
    const json overview = ok(tu::query({{"op", "overview"}}));
    EXPECT_EQ(overview["trashBytes"].get<int64_t>() + overview["reviewBytes"].get<int64_t>(),
              counts["trash"]["bytes"].get<int64_t>() + counts["review"]["bytes"].get<int64_t>())
        << overview.dump();
    // Of the copies that would go, c2.bin and d2.bin, only d2.bin frees its bytes.
    const json dups = ok(tu::query({{"op", "dups"}}));
    EXPECT_EQ(dups["totalGroups"], 2);
    EXPECT_EQ(dups["trashableBytes"], each);
}

// One rule, one answer: what a flag rule flags is proposed by every query that lists or
// counts, whatever its kind and however new it is.
TEST_F(ScannedTree, FlaggedFilesAreProposedInEveryList) {
    const fs::path home = dir.path() / "home";
    const std::vector<std::string> flagged = {(home / "Downloads/NVIDIA-Linux-x86_64-390.run").string(),
                                              (home / "Downloads/firmware.blob").string(),
                                              (home / "Downloads/tool.rpm").string()};
    char fill = 'a';
    for (const auto& p : flagged) tu::write_file(p, 200000, fill++);
    ok(tu::query({{"op", "rule_add"}, {"kind", "flag"}, {"pattern", "~/Downloads/*.run"}}));
    ok(tu::query({{"op", "rule_add"}, {"kind", "flag"}, {"pattern", "~/Downloads/firmware*"}}));
    ASSERT_EQ(tu::scan_and_wait({{"roots", {home.string()}}})["state"], "done");
    EXPECT_EQ(tu::rows(dbfile, "SELECT kind FROM files ORDER BY path"),
              (json{"installer", "other", "installer"}));

    const json got = ok(tu::query({{"op", "candidates"}}));
    std::vector<std::string> in_pile;
    std::map<std::string, int64_t> per_verdict;
    for (const json& r : got["rows"]) {
        per_verdict[r["verdict"]] += 1;
        if (r["pile"] != "flagged") continue;
        in_pile.push_back(r["path"]);
        EXPECT_NE(r["verdict"], "keep") << r.dump();
        const json& reasons = r["reasons"];
        EXPECT_TRUE(std::find(reasons.begin(), reasons.end(), "Matches one of your always-flag rules") !=
                    reasons.end())
            << "no always-flag reason among " << reasons.dump() << " in " << r.dump();
    }
    std::sort(in_pile.begin(), in_pile.end());
    EXPECT_EQ(in_pile, flagged);
    for (const char* v : {"keep", "review", "trash"})
        EXPECT_EQ(got["counts"][v]["count"], per_verdict[v]) << v;

    // The piles count and show the same files.
    int64_t count = 0;
    std::vector<std::string> shown;
    for (const json& p : ok(tu::query({{"op", "piles"}}))) {
        if (p["pile"] != "flagged") continue;
        count += p["count"].get<int64_t>();
        for (const json& s : p["sample"]) shown.push_back(s);
    }
    EXPECT_EQ(count, 3);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, flagged);
    const json overview = ok(tu::query({{"op", "overview"}}));
    EXPECT_EQ(
        overview["trashBytes"].get<int64_t>() + overview["reviewBytes"].get<int64_t>(),
        got["counts"]["trash"]["bytes"].get<int64_t>() + got["counts"]["review"]["bytes"].get<int64_t>())
        << overview.dump();
}

// A removal of the extra copies of a group together with a pile that proposes the group's
// keeper (an old installer kept in ~/VMs, a flagged package in Downloads) moved every copy: the
// extra copies were listed as "one copy stays" while the keeper went with its own pile.
// "last_copies" names each group such a removal would empty, and the copy to give back.
TEST_F(Cleanup, LastCopiesNamesTheGroupsARemovalWouldEmpty) {
    const std::string h = HOME;
    // Group 1: an old disk image, its keeper in ~/VMs, the extra copy in Downloads.
    file(1, h + "/Downloads/netinst.iso", 600000000, 800, "installer");
    file(2, h + "/VMs/netinst.iso", 600000000, 800, "installer");
    // Group 2: a package twice in Downloads (flagged there by a seeded rule); the keeper is the
    // name without "(1)".
    file(3, h + "/Downloads/tool.deb", 3000000, 800, "installer");
    file(4, h + "/Downloads/tool (1).deb", 3000000, 800, "installer");
    // Group 3: three copies, two of them in one folder.
    file(5, "/data/set/a", 2000000, 800);
    file(6, "/data/set/b", 2000000, 800);
    file(7, "/data/other/c", 2000000, 800);
    // Group 4: one user copy and one an application holds: no promise to keep.
    file(8, "/data/lone", 2000000, 800);
    file(9, "/opt/app/lone", 2000000, 800);
    // Group 5: the keeper in one folder, the other copy in another.
    file(10, "/pair/F/a", 2000000, 800);
    file(11, "/pair/G/b", 2000000, 800);
    sql("INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 600000000, 2, 600000000, 2, 2, 600000000), (2, 3000000, 2, 3000000, 3, 2, 3000000),"
        "(3, 2000000, 3, 4000000, 7, 3, 4000000), (4, 2000000, 2, 2000000, 8, 1, 0),"
        "(5, 2000000, 2, 2000000, 10, 2, 2000000);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(1, 1, NULL), (1, 2, NULL),"
        "(2, 3, NULL), (2, 4, NULL), (3, 5, NULL), (3, 6, NULL), (3, 7, NULL), (4, 8, NULL),"
        "(4, 9, 'System or app install'), (5, 10, NULL), (5, 11, NULL);");
    changed();

    // The fault's fixture: each keeper is proposed by a pile of its own.
    auto rows = ok(tu::query({{"op", "candidates"}, {"limit", 100}}))["rows"];
    std::map<std::string, std::string> pile_of;
    for (const auto& r : rows)
        pile_of[r["path"]] = r["verdict"].get<std::string>() + "/" + r["pile"].get<std::string>();
    EXPECT_EQ(pile_of[h + "/VMs/netinst.iso"], "trash/installers");
    EXPECT_EQ(pile_of[h + "/Downloads/tool.deb"], "trash/flagged");
    EXPECT_EQ(pile_of[h + "/Downloads/netinst.iso"], "trash/copies");

    // The extra copies and both keepers: both groups, each giving its keeper back.
    auto both = last({h + "/Downloads/netinst.iso", h + "/VMs/netinst.iso", h + "/Downloads/tool (1).deb",
                      h + "/Downloads/tool.deb"});
    ASSERT_EQ(both.size(), 2u) << both.dump();
    EXPECT_EQ(both[0]["id"], 1);
    EXPECT_EQ(both[0]["stays"], h + "/VMs/netinst.iso");
    EXPECT_EQ(both[0]["keeper"], h + "/VMs/netinst.iso");
    EXPECT_EQ(both[0]["holders"], json::array({h + "/VMs/netinst.iso"}));
    EXPECT_EQ(both[0]["copies"], json::array({h + "/Downloads/netinst.iso", h + "/VMs/netinst.iso"}));
    EXPECT_EQ(both[0]["size"], 600000000);
    EXPECT_EQ(both[1]["stays"], h + "/Downloads/tool.deb");

    struct Case {
        const char* what;
        std::vector<std::string> paths;
        std::vector<int64_t> groups;
        std::string stays;  // of the first group named
        std::vector<std::string> holders;
    };
    const std::vector<Case> cases = {
        {"the extra copies alone", {h + "/Downloads/netinst.iso", h + "/Downloads/tool (1).deb"}, {}, "", {}},
        {"every copy by its folder: the keeper stays with it",
         {h + "/Downloads", h + "/VMs"},
         {1, 2},
         h + "/VMs/netinst.iso",
         {h + "/VMs"}},
        {"a copy listed itself stays rather than the keeper inside a listed folder",
         {"/data/other/", "/data/set/b", "/data/set/a"},
         {3},
         "/data/set/a",
         {"/data/set/a"}},
        {"the folder and a file inside it are both listed: both hold the keeper",
         {"/data", "/data/other/c", "/data/set/a"},
         {3},
         "/data/other/c",
         {"/data/other/c", "/data"}},
        {"a copy listed itself and inside a listed folder is not listed alone: the other copy stays",
         {"/pair/F", "/pair/F/a", "/pair/G/b"},
         {5},
         "/pair/G/b",
         {"/pair/G/b"}},
        {"two of three copies", {"/data/set"}, {}, "", {}},
        {"a user copy whose other copy an application holds", {"/data/lone"}, {}, "", {}},
        {"the root takes everything", {"/"}, {1, 2, 3, 5}, h + "/VMs/netinst.iso", {"/"}},
        {"nothing listed", {}, {}, "", {}},
    };
    for (const Case& c : cases) {
        auto got = last(c.paths);
        std::vector<int64_t> ids;
        for (const auto& g : got) ids.push_back(g["id"]);
        EXPECT_EQ(ids, c.groups) << c.what << ": " << got.dump();
        if (c.groups.empty() || got.empty()) continue;
        EXPECT_EQ(got[0]["stays"], c.stays) << c.what;
        EXPECT_EQ(got[0]["holders"], json(c.holders)) << c.what;
    }

    EXPECT_EQ(tu::query({{"op", "last_copies"}})["error"], "paths required");
    EXPECT_EQ(tu::query({{"op", "last_copies"}, {"paths", "/data"}})["error"], "paths required");
}

// A listed path spelt otherwise than the index spells it ("//", ".", "..", a linked folder, the
// link to the folder itself) named no group, and every copy moved. Each spelling is looked for
// in the index's spelling, plainly written and where the file system leads, and the reply names
// the listed path as it was given.
TEST_F(Cleanup, LastCopiesFindsTheGroupHoweverAListedPathIsSpelt) {
    // In real paths, as the index spells what a scan walked.
    const fs::path top = fs::canonical(dir.path()), home = top / "home";
    for (const char* folder : {"a", "b", "c", "real"}) fs::create_directories(home / folder);
    tu::write_file(home / "a/x.bin", 10);
    tu::write_file(home / "c/x.bin", 10);
    fs::create_directory_symlink("a", home / "link");
    fs::create_directory_symlink(home / "real", top / "linked-root");
    tu::write_file(home / "real/y.bin", 10);
    const std::string h = home.string(), a = h + "/a/x.bin", c = h + "/c/x.bin";
    // Group 1 in the home's own spelling, the keeper in a/; group 2 under a root that was
    // scanned through a link, which the index spells as the link.
    const std::string via = (top / "linked-root").string();
    file(1, a, 2000000, 800);
    file(2, c, 2000000, 800);
    file(3, via + "/y.bin", 2000000, 800);
    file(4, via + "/z.bin", 2000000, 800);
    sql("INSERT INTO scans(root, state) VALUES('" + via +
        "', 'done');"
        "INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 2000000, 2, 2000000, 1, 2, 2000000), (2, 2000000, 2, 2000000, 3, 2, 2000000);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(1, 1, NULL), (1, 2, NULL),"
        "(2, 3, NULL), (2, 4, NULL);");
    changed();

    // Each listed with c's folder: the group is named, a's copy stays, and what holds it is the
    // path as listed.
    const std::vector<std::string> spellings = {
        a,           h + "//a/x.bin", h + "/./a/x.bin", h + "/b/../a/x.bin", h + "/link/x.bin",
        h + "/link", h + "/link/",    h + "/a/",        h + "/./a/.",        h + "/c/../link/./x.bin",
    };
    for (const std::string& s : spellings) {
        const json got = last({s, h + "/c"});
        ASSERT_EQ(got.size(), 1u) << s << ": " << got.dump();
        EXPECT_EQ(got[0]["id"], 1) << s;
        EXPECT_EQ(got[0]["stays"], a) << s;
        EXPECT_EQ(got[0]["holders"], json::array({s})) << s;
        EXPECT_EQ(got[0]["copies"], json::array({a, c})) << s;
    }
    // Two spellings of one file listed side by side: both hold it.
    const json twice = last({a, h + "/link/x.bin", c});
    ASSERT_EQ(twice.size(), 1u) << twice.dump();
    EXPECT_EQ(twice[0]["stays"], a);
    EXPECT_EQ(twice[0]["holders"], json::array({a, h + "/link/x.bin"}));
    // Spellings that lead elsewhere name nothing.
    for (const std::vector<std::string>& paths : {std::vector<std::string>{h + "/b/../c/x.bin", h + "/c"},
                                                  {h + "/link/../c/x.bin", c},
                                                  {h + "/ab/x.bin", c}}) {
        EXPECT_EQ(last(paths), json::array()) << paths[0];
    }
    // The real place of what the index spells through a link.
    const json real = last({h + "/real/y.bin", via + "/z.bin"});
    ASSERT_EQ(real.size(), 1u) << real.dump();
    EXPECT_EQ(real[0]["id"], 2);
    EXPECT_EQ(real[0]["stays"], via + "/y.bin");
    EXPECT_EQ(real[0]["holders"], json::array({h + "/real/y.bin"}));
}

// Only the user's own copies count: a group of two of them and a third that an application
// holds is emptied when the two go, whatever becomes of the application's copy.
TEST_F(Cleanup, LastCopiesLeavesOutTheCopyAnApplicationHolds) {
    file(1, "/data/one/x.bin", 2000000, 800);
    file(2, "/data/two/x.bin", 2000000, 800);
    file(3, "/opt/app/x.bin", 2000000, 800);
    sql("INSERT INTO dup_groups(id, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 2000000, 3, 4000000, 1, 2, 2000000);"
        "INSERT INTO dup_members(group_id, file_id, app_owned) VALUES(1, 1, NULL), (1, 2, NULL),"
        "(1, 3, 'System or app install');");
    changed();
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{"/data/one/x.bin", "/data/two/x.bin"},
          {"/data"},
          {"/data", "/opt/app/x.bin"}}) {
        const json got = last(paths);
        ASSERT_EQ(got.size(), 1u) << paths[0] << ": " << got.dump();
        EXPECT_EQ(got[0]["copies"], json::array({"/data/one/x.bin", "/data/two/x.bin"}));
        EXPECT_EQ(got[0]["stays"], "/data/one/x.bin");
    }
    EXPECT_EQ(last({"/data/one/x.bin", "/opt/app/x.bin"}), json::array());
}
