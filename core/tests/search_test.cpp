// "files": filters, search texts, sort keys, paging and totals, on rows put in by SQL.
#include <sqlite3.h>

#include "corvane.h"
#include "db/paths.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

namespace {

// Fixture that gives each test its own index in a temporary folder. Rows go in as plain SQL
// through the database path, while results come back through the "files" query, so the tests check
// the filters without any scan. Ids and totals can be predicted because every test starts from an
// empty table.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("index.sqlite");
        // Must come before any insert: the tests add rows to the files table without ever creating
        // it. ASSERT stops the set-up here if opening fails.
        ASSERT_EQ(cv_open(db.c_str()), 0);
    }
    void sql(const std::string& s) { tu::sql(db, s); }

    // One files row; `cols`/`vals` add further columns (each starting with ", ").
    void file(const std::string& p, int64_t size, const std::string& kind = "document",
              const std::string& cols = "", const std::string& vals = "") {
        // A path without a slash makes rfind return npos, and npos + 1 wraps to 0, so the whole
        // text becomes the name.
        const std::string name = p.substr(p.rfind('/') + 1);
        // The same number goes into size and logical, so a row where they differ needs an UPDATE
        // afterwards. The text in vals is pasted in unquoted, which lets callers pass NULL or
        // numbers, and it must hold as many values as cols has columns.
        sql("INSERT INTO files(path, parent, dir, name, kind, size, logical" + cols + ") VALUES(" + quote(p) +
            ", '', " + std::to_string(db::fnv1a(db::parent_of(p))) + ", " + quote(name) + ", " + quote(kind) +
            ", " + std::to_string(size) + ", " + std::to_string(size) + vals + ")");
    }
    // Makes an SQL text literal by doubling single quotes: it's becomes 'it''s'. Backslashes pass
    // unchanged because SQLite gives them no special meaning inside a literal.
    static std::string quote(const std::string& s) {
        std::string out = "'";
        for (char ch : s) {
            if (ch == '\'') out += '\'';
            out += ch;
        }
        return out + "'";
    }

    json files(json args) {
        // Also works for files({}): args is then a JSON null, which turns into an object on this
        // first keyed write.
        args["op"] = "files";
        return tu::ok(tu::query(args));
    }
    std::vector<std::string> paths(json args) {
        std::vector<std::string> out;
        // The page needs a name of its own. Looping directly over files(...)["rows"] would hold a
        // reference into a temporary that may be gone before the first pass.
        const json page = files(std::move(args));
        for (const auto& r : page["rows"]) out.push_back(r["path"]);
        return out;
    }

    tu::TempDir dir;
    std::string db;
};

using Paths = std::vector<std::string>;

}  // namespace

TEST_F(Files, NoArgumentsGiveTheBiggestFilesWithoutLibraryMembers) {
    file("/u/small", 10);
    file("/u/big", 300);
    file("/u/Some.app", 200, "app", ", is_package", ", 1");
    file("/u/P.photoslibrary/originals/x.heic", 0, "image", ", is_package", ", 2");
    // The library member now has size 0 but logical 5000, so it can only come first below if its
    // length is what counts.
    sql("UPDATE files SET logical = 5000 WHERE name = 'x.heic'");

    auto r = files({});
    EXPECT_EQ(r["total"], 3);
    ASSERT_EQ(r["rows"].size(), 3u);
    EXPECT_EQ(r["rows"][0]["path"], "/u/big");
    EXPECT_EQ(r["rows"][1]["isPackage"], true);
    EXPECT_EQ(r["rows"][2]["path"], "/u/small");

    // With library members, which stand for their length, the default sort is by REAL_SIZE.
    auto lib = files({{"library", true}});
    EXPECT_EQ(lib["total"], 4);
    EXPECT_EQ(lib["rows"][0]["path"], "/u/P.photoslibrary/originals/x.heic");
    EXPECT_EQ(lib["rows"][0]["size"], 5000);
    // "library" given as a text is not the boolean true.
    EXPECT_EQ(files({{"library", "true"}})["total"], 3);
}

TEST_F(Files, SearchTextMatchesPercentUnderscoreAndBackslashLiterally) {
    // Each special name has a near twin that an unescaped LIKE pattern would also match: a_b would
    // find axb, and 0%_d would find 100abcdone.txt.
    for (const char* p : {"/t/100%_done.txt", "/t/100abcdone.txt", "/t/a_b", "/t/axb", "/t/back\\slash",
                          "/t/backxslash", "/t/UPPER.TXT"})
        file(p, 1);
    struct Case {
        const char* q;
        Paths want;
    } cases[] = {
        {"%", {"/t/100%_done.txt"}},            // short form
        {"_", {"/t/100%_done.txt", "/t/a_b"}},  // short form
        {"\\", {"/t/back\\slash"}},             // short form
        {"0%_d", {"/t/100%_done.txt"}},         // long form
        {"a_b", {"/t/a_b"}},                    // long form
        {"k\\s", {"/t/back\\slash"}},           // long form
        {"upper", {"/t/UPPER.TXT"}},            // ASCII case is ignored
    };
    for (const auto& c : cases) {
        // All rows have size 1, so the default sort could not fix their order; sorting by path
        // makes the comparison exact.
        auto r = files({{"q", c.q}, {"sort", "path"}, {"asc", true}});
        Paths got;
        for (const auto& row : r["rows"]) got.push_back(row["path"]);
        EXPECT_EQ(got, c.want) << c.q;
        EXPECT_EQ(r["total"], c.want.size()) << c.q;
    }
}

TEST_F(Files, ShortAndLongNameSearchesCountTheirMatches) {
    // "ab" (pattern "%ab%", four characters) takes the short form, "abc" the long one.
    for (int i = 0; i < 7; ++i) file("/n/abc" + std::to_string(i), 100 + i);
    file("/n/ab-only", 1);
    file("/n/other", 1);
    file("/n/L.photoslibrary/originals/abc.jpg", 0, "image", ", is_package", ", 2");

    auto short_all = files({{"q", "ab"}, {"library", true}});  // counted through the name index alone
    // Seven abc files, ab-only and the library member abc.jpg make 9. Without library members it
    // is 8, and minSize 100 then drops ab-only, leaving 7.
    EXPECT_EQ(short_all["total"], 9);
    EXPECT_EQ(files({{"q", "ab"}})["total"], 8);
    EXPECT_EQ(files({{"q", "ab"}, {"minSize", 100}})["total"], 7);

    auto long_page = files({{"q", "abc"}, {"limit", 3}, {"offset", 2}});
    EXPECT_EQ(long_page["total"], 7);
    EXPECT_EQ(long_page["rows"].size(), 3u);
    // Sizes run from 100 to 106 and the biggest comes first, so offset 2 skips abc6 and abc5.
    EXPECT_EQ(long_page["rows"][0]["path"], "/n/abc4");
    EXPECT_EQ(files({{"q", "abc"}, {"library", true}})["total"], 8);
    // A non-ASCII search text is measured in characters: "é" alone is a short search.
    file("/n/café", 1);
    EXPECT_EQ(files({{"q", "é"}})["total"], 1);
    EXPECT_EQ(files({{"q", "afé"}})["total"], 1);
}

TEST_F(Files, LongNameSearchPastTheEndStillReportsTheTotal) {
    // An empty page of the long form has no row to carry the window count; the total
    // used to come back as 0 although seven files matched.
    for (int i = 0; i < 7; ++i) file("/n/abc" + std::to_string(i), 1);
    auto past = files({{"q", "abc"}, {"offset", 50}});
    EXPECT_EQ(past["rows"], json::array());
    EXPECT_EQ(past["total"], 7);
    auto none = files({{"q", "abc"}, {"limit", 0}});
    EXPECT_EQ(none["rows"], json::array());
    EXPECT_EQ(none["total"], 7);
    // A search that matches nothing must still give 0, unlike the two empty pages above.
    EXPECT_EQ(files({{"q", "zzz"}})["total"], 0);
}

TEST_F(Files, SlashOrMissingNameIndexSearchesWholePaths) {
    file("/docs/report/a.txt", 1);
    file("/docs/b-report.txt", 2);
    // The slash makes the search cover the whole path, where "s/rep" spans two folder names.
    // Without a slash, "report" is compared with names only and misses a.txt inside the report
    // folder.
    EXPECT_EQ(paths({{"q", "s/rep"}}), Paths{"/docs/report/a.txt"});
    EXPECT_EQ(paths({{"q", "report"}}), Paths{"/docs/b-report.txt"});
    // With the index gone the same text is looked for in whole paths, so the file inside the
    // report folder now matches too.
    sql("DROP INDEX files_name");
    EXPECT_EQ(paths({{"q", "report"}, {"sort", "path"}, {"asc", true}}),
              (Paths{"/docs/b-report.txt", "/docs/report/a.txt"}));
    EXPECT_EQ(files({{"q", "report"}})["total"], 2);
}

TEST_F(Files, UnderSelectsStrictlyInsideTheFolderWithOrWithoutSlash) {
    // The folder's own row, which "under" must leave out.
    sql("INSERT INTO files(path, name, size, logical) VALUES('/Users/a', 'a', 1, 1)");
    file("/Users/a/x", 5);
    file("/Users/a/sub/y", 4);
    file("/Users/ab/z", 3);
    // '0' is the character right after '/' in ASCII, so this path sorts just behind everything
    // that starts with "/Users/a/". It would slip in if an upper bound there were inclusive.
    file("/Users/a0", 2);
    const Paths want{"/Users/a/x", "/Users/a/sub/y"};
    EXPECT_EQ(paths({{"under", "/Users/a"}}), want);
    EXPECT_EQ(paths({{"under", "/Users/a/"}}), want);
    EXPECT_EQ(files({{"under", "/Users/a/"}})["total"], 2);
    // An empty folder text sets no filter, so all five rows count.
    EXPECT_EQ(files({{"under", ""}})["total"], 5);
}

TEST_F(Files, LimitIsClampedAndOffsetSkips) {
    // Makes 5003 rows, three more than the largest page, with size equal to the row number.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
        "INSERT INTO files(path, name, size, logical) SELECT '/m/f' || i, 'f' || i, i, i FROM n");
    auto big = files({{"limit", 10000}});
    EXPECT_EQ(big["rows"].size(), 5000u);
    EXPECT_EQ(big["total"], 5003);
    EXPECT_EQ(files({})["rows"].size(), 500u);
    auto negative = files({{"limit", -1}});
    EXPECT_EQ(negative["rows"], json::array());
    EXPECT_EQ(negative["total"], 5003);
    // The limit 2.9 is cut to 2, not rounded to 3; offset 1 skips f5003.
    EXPECT_EQ(paths({{"limit", 2.9}, {"offset", 1}}), (Paths{"/m/f5002", "/m/f5001"}));
}

TEST_F(Files, SortKeysAndDirection) {
    file("/s/b.txt", 30, "document", ", created, modified, last_used", ", 3, 10, NULL");
    file("/s/A.png", 10, "image", ", created, modified, last_used", ", 1, 30, 5");
    file("/s/c.zip", 20, "archive", ", created, modified, last_used", ", 2, 20, 9");
    struct Case {
        const char* sort;
        Paths asc;
    } cases[] = {
        {"modified", {"/s/b.txt", "/s/c.zip", "/s/A.png"}},
        {"lastUsed", {"/s/b.txt", "/s/A.png", "/s/c.zip"}},
        {"created", {"/s/A.png", "/s/c.zip", "/s/b.txt"}},
        {"name", {"/s/A.png", "/s/b.txt", "/s/c.zip"}},  // case ignored
        {"kind", {"/s/c.zip", "/s/b.txt", "/s/A.png"}},
        {"path", {"/s/A.png", "/s/b.txt", "/s/c.zip"}},
        {"size", {"/s/A.png", "/s/c.zip", "/s/b.txt"}},
        {"bogus", {"/s/A.png", "/s/c.zip", "/s/b.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths({{"sort", c.sort}, {"asc", true}}), c.asc) << c.sort;
        // Plain reversal is valid only because no two rows share a value in any sorted column; a
        // new row with a tie would break it.
        Paths desc(c.asc.rbegin(), c.asc.rend());
        EXPECT_EQ(paths({{"sort", c.sort}}), desc) << c.sort;
        // "asc" as a text is not the boolean true: descending.
        EXPECT_EQ(paths({{"sort", c.sort}, {"asc", "true"}}), desc) << c.sort;
    }
}

TEST_F(Files, KindSizeIdleAndDuplicateFilters) {
    const double now = db::now();
    file("/f/old.jpg", 500, "image", ", created, modified", ", 0, NULL");
    // Dates are relative to now, at 1 and 40 days ago, to fall on either side of the 30-day limit
    // used below.
    file("/f/recent.jpg", 400, "image", ", last_used", ", " + std::to_string(now - 86400));
    file("/f/notes.txt", 300, "document", ", last_used", ", " + std::to_string(now - 40 * 86400.0));
    file("/f/blank", 200, "");
    // The members are named by file id, 3 for notes.txt and 4 for blank, so the order of the
    // inserts above matters.
    sql("INSERT INTO dup_groups(id, hash, size, count, wasted, keeper) VALUES(1, 'h', 300, 2, 300, 3);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 3), (1, 4)");

    EXPECT_EQ(paths({{"kind", "image"}}), (Paths{"/f/old.jpg", "/f/recent.jpg"}));
    // The entry 5 is not a text and acts as the empty kind, which is why blank is found along with
    // the images.
    EXPECT_EQ(paths({{"kinds", {"image", 5}}}), (Paths{"/f/old.jpg", "/f/recent.jpg", "/f/blank"}));
    EXPECT_EQ(paths({{"kinds", {"document"}}, {"kind", "document"}}), Paths{"/f/notes.txt"});
    EXPECT_EQ(paths({{"minSize", 400}}), (Paths{"/f/old.jpg", "/f/recent.jpg"}));
    // Files without any date always pass; one used yesterday does not.
    EXPECT_EQ(paths({{"minIdleDays", 30}}), (Paths{"/f/old.jpg", "/f/notes.txt", "/f/blank"}));
    EXPECT_EQ(paths({{"minIdleDays", 30}, {"minSize", 400}}), Paths{"/f/old.jpg"});
    EXPECT_EQ(paths({{"dupesOnly", true}}), (Paths{"/f/notes.txt", "/f/blank"}));
    EXPECT_EQ(files({{"dupesOnly", true}, {"kind", "document"}})["total"], 1);

    // Members of the wrong type are ignored, not reported.
    for (json bad : {json{{"kind", 5}}, json{{"kinds", "image"}}, json{{"kinds", json::array()}},
                     json{{"minSize", "400"}}, json{{"minIdleDays", nullptr}}, json{{"under", 3}},
                     json{{"dupesOnly", 1}}, json{{"q", true}}, json{{"sort", 7}}, json{{"limit", "2"}},
                     json{{"offset", "1"}}}) {
        // All four rows must come back. A minSize of "400" read as a number would leave two, and a
        // limit of "2" would shorten the page.
        auto r = files(bad);
        EXPECT_EQ(r["total"], 4) << bad.dump();
        EXPECT_EQ(r["rows"].size(), 4u) << bad.dump();
    }
}

TEST_F(Files, DatabaseErrorsFailTheRequest) {
    file("/e/ok", 1);
    // SQLite stores text that is not a number as it is, even in a numeric column, so this row has
    // a size that cannot be read as one.
    sql("INSERT INTO files(path, name, size, logical) VALUES('/e/bad', 'bad', 'big', 1)");
    // Calls the query directly because an error reply is expected here. One bad row fails the
    // whole request, although /e/ok is readable.
    auto r = tu::query({{"op", "files"}, {"sort", "path"}});
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_FALSE(r.contains("ok"));
}
