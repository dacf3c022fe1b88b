// The loaded rule set, and the operations "rules", "rule_add", "rule_delete", "rule_test"
// and "skipped" driven through cv_query.
#include "rules/rules.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "corvane.h"
#include "db/paths.h"
#include "db/schema.h"
#include "embed/f16.h"
#include "query/rules_ops.h"
#include "test_util.h"

using nlohmann::json;
namespace tu = testutil;

// Eight threads ask for the same cell at once. The callback has to run in just one of them while
// the others get the value it produced, so a costly cutoff is not computed again for each caller.
TEST(Rules, CutoffIsComputedOnceAcrossThreads) {
    rules::Cutoffs cells;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    std::atomic<float> seen{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // The threads all store into one atomic, and which of them stores last is left open.
            // That does not matter, because each get() must return the same 0.25.
            seen = cells.get(1, [&] {
                ++calls;
                return 0.25f;
            });
        });
    for (auto& t : threads) t.join();
    // The count is read only after the joins, when no callback can still be running.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen.load(), 0.25f);
    // Modalities above 2 share the last cell.
    EXPECT_EQ(cells.get(7, [] { return 0.5f; }), 0.5f);
    // get(7) has just filled the cell that 2 also uses, so this callback's 0.9 must be ignored and
    // the stored 0.5 returned.
    EXPECT_EQ(cells.get(2, [] { return 0.9f; }), 0.5f);
}

namespace {

// Gives each test an index file of its own in a temporary folder, with HOME pointing into that
// folder so that "~" patterns resolve the same on any machine. Requests go through cv_query on the
// open index, while sql() and value() work on the file by its path, so a test can plant rows and
// check what was really stored.
class RuleOps : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(cv_open(path.c_str()), 0); }
    void sql(const std::string& s) { tu::sql(path, s); }
    json test(const std::string& p) { return tu::ok(tu::query({{"op", "rule_test"}, {"path", p}})); }
    // Builds the whole reply of "rule_test", so comparing with it also catches a missing or an
    // extra key.
    static json flags(bool excluded, bool flagged, bool prot) {
        return {{"excluded", excluded}, {"flagged", flagged}, {"protected", prot}};
    }
    // Returns the reply as it came, error or not: callers that expect success unwrap it with
    // tu::ok, the others compare the error object. The request is taken by value, so the caller's
    // copy does not gain an "op".
    json add(json req) {
        req["op"] = "rule_add";
        return tu::query(req);
    }
    // One column of one row, read on a connection of the test's own.
    json value(const std::string& q) {
        auto c = db::open(path);
        EXPECT_TRUE(c.ok());
        db::Stmt st(c->get(), q);
        EXPECT_TRUE(st.ok()) << st.error();
        auto r = st.step();
        // A failed step, no row and an SQL NULL all come back as JSON null. An expected null
        // therefore does not prove that the row exists.
        if (!r || !*r || st.is_null(0)) return nullptr;
        if (st.type(0) == SQLITE_INTEGER) return st.as_i64(0);
        if (st.type(0) == SQLITE_FLOAT) return sqlite3_column_double(st.raw(), 0);
        return st.as_text(0);
    }

    // The order of these members matters, since they are initialised from top to bottom: path and
    // home_dir are built from dir, and home from home_dir. HOME is thus already replaced when
    // SetUp opens the index.
    tu::TempDir dir;
    std::string path = dir.file("index.sqlite");
    std::string home_dir = dir.str() + "/home";
    tu::ScopedEnv home{"HOME", home_dir};
};

}  // namespace

// The table fixes how patterns match. A folder rule covers what lies below it but stops at a whole
// name, so /etc takes /etc/passwd and not /etcetera/x. A wildcard stays within one folder:
// Downloads/a.deb is flagged and Downloads/sub/a.deb is not, yet Downloads/a.deb/inner is, being
// below a match. The three answers are independent: a path in the Trash is both excluded and
// protected.
TEST_F(RuleOps, SeededAndBuiltInRulesDecideTheTest) {
    const std::string H = home_dir;
    struct T {
        std::string path;
        json want;
    } cases[] = {
        {H + "/.config/app/settings.ini", flags(false, false, true)},
        {"~/.config/app/settings.ini", flags(false, false, true)},
        {H + "/.local/share/app/data.db", flags(false, false, true)},
        {H + "/.cache/app/x", flags(false, false, false)},
        {H + "/.configs/x", flags(false, false, false)},
        // Folders of another system are no protections here.
        {H + "/Library/Preferences/x", flags(false, false, false)},
        {"/Library/Caches/x", flags(false, false, false)},
        {"/System/x", flags(false, false, false)},
        {H + "/code/p/.git/objects/ab", flags(false, false, true)},
        {H + "/Pictures/P.photoslibrary/database/x", flags(false, false, true)},
        {H + "/Downloads/a.deb", flags(false, true, false)},
        {"~/Downloads/a.rpm", flags(false, true, false)},
        {H + "/Downloads/setup.run", flags(false, true, false)},
        {H + "/Downloads/org.app.flatpakref", flags(false, true, false)},
        {H + "/Downloads/sub/a.deb", flags(false, false, false)},
        {H + "/Downloads/a.deb/inner", flags(false, true, false)},
        // Installers of another system are not flagged here.
        {H + "/Downloads/a.dmg", flags(false, false, false)},
        {H + "/Downloads/a.pkg", flags(false, false, false)},
        // An AppImage is the program itself, not its installer.
        {H + "/Downloads/Tool-x86_64.AppImage", flags(false, false, false)},
        {H + "/.local/share/Trash/files/x", flags(true, false, true)},
        {H + "/notes.txt", flags(false, false, false)},
        // The Linux system locations, as built-ins.
        {"/etc/passwd", flags(false, false, true)},
        {"/var/lib/x", flags(false, false, true)},
        {"/run", flags(false, false, true)},
        {"/lib64/ld.so", flags(false, false, true)},
        {"/usr/share/doc/x", flags(false, false, true)},
        {"/etcetera/x", flags(false, false, false)},
        {"/tmp/x", flags(false, false, false)},
        {"/media/disk/x", flags(false, false, false)},
    };
    for (const auto& c : cases) EXPECT_EQ(test(c.path), c.want) << c.path;

    // A missing path, an empty one and one that is not a string are refused with the same message.
    for (json req : {json{{"op", "rule_test"}}, json{{"op", "rule_test"}, {"path", ""}},
                     json{{"op", "rule_test"}, {"path", 3}}})
        EXPECT_EQ(tu::query(req), (json{{"error", "path required"}}));
}

TEST_F(RuleOps, ListingHasStoredRulesThenTheBuiltIns) {
    auto list = tu::ok(tu::query({{"op", "rules"}}));
    // Nine rules are seeded into the table of a new index, and eighteen built-ins follow them.
    // Changing either set means changing this sum, and the seeded nine are counted again in the
    // tests below.
    ASSERT_EQ(list.size(), 9u + 18u);
    // The id is taken from the reply itself, so this comparison leaves its value open while still
    // requiring the key.
    EXPECT_EQ(list[0], (json{{"builtin", false},
                             {"id", list[0]["id"]},
                             {"kind", "exclude"},
                             {"mode", "glob"},
                             {"note", "Trash is managed by the file manager"},
                             {"pattern", "~/.local/share/Trash"},
                             {"threshold", nullptr}}));
    std::vector<std::string> kinds;
    for (size_t i = 0; i < 9; ++i) kinds.push_back(list[i]["kind"]);
    // The stored rules come grouped by kind in alphabetical order: exclude, flag, protect.
    EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
    std::vector<std::string> builtins;
    for (size_t i = 9; i < list.size(); ++i) {
        // Built-ins have no row in the table, so they all carry id 0.
        EXPECT_EQ(list[i]["id"], 0);
        EXPECT_EQ(list[i]["builtin"], true);
        EXPECT_EQ(list[i]["kind"], "protect");
        EXPECT_EQ(list[i]["note"], "System location (built in)");
        builtins.push_back(list[i]["pattern"]);
    }
    EXPECT_EQ(builtins, (std::vector<std::string>{"/bin", "/sbin", "/usr", "/etc", "/boot", "/var", "/opt",
                                                  "/srv", "/root", "/lib", "/lib32", "/lib64", "/libx32",
                                                  "/snap", "/proc", "/sys", "/dev", "/run"}));
}

// Several requests are wrong in more than one way, and the error shows which check comes first:
// kind, then pattern, then mode. {"kind": "Exclude", "mode": "bad"} is refused for its kind, which
// also shows that case counts. A bad glob is quoted back as it was sent, with the spaces around
// it.
TEST_F(RuleOps, AddValidatesInOrderAndStoresNothingWhenRejected) {
    struct T {
        json req;
        std::string error;
    } cases[] = {
        {{{"pattern", "/x"}}, "kind required"},
        {{{"kind", ""}, {"pattern", "/x"}}, "kind required"},
        {{{"kind", "Exclude"}, {"mode", "bad"}}, "kind must be exclude, protect or flag"},
        {{{"kind", "protect"}}, "pattern required"},
        {{{"kind", "protect"}, {"pattern", 5}}, "pattern required"},
        {{{"kind", "protect"}, {"pattern", "/x"}, {"mode", "Glob"}}, "mode must be glob or semantic"},
        {{{"kind", "flag"}, {"pattern", " /x/[ab "}}, "invalid pattern:  /x/[ab "},
        {{{"kind", "flag"}, {"pattern", "~/{a,b"}}, "invalid pattern: ~/{a,b"},
        {{{"kind", "exclude"}, {"pattern", "big old files"}, {"mode", "semantic"}},
         "semantic rules can only protect or flag"},
    };
    for (const auto& c : cases) EXPECT_EQ(add(c.req), (json{{"error", c.error}})) << c.req.dump();
    EXPECT_EQ(value("SELECT count(*) FROM rules"), 9);

    // JSON text cannot carry a non-finite number; a request built in memory can.
    auto c = db::open(path);
    ASSERT_TRUE(c.ok());
    // These go straight to op_rule_add on the test's own connection. NaN and infinity are refused,
    // unlike finite values outside 0 to 1, which are clamped.
    for (double t : {std::nan(""), HUGE_VAL})
        EXPECT_EQ(
            query::op_rule_add(
                c->get(), {{"kind", "protect"}, {"pattern", "p"}, {"mode", "semantic"}, {"threshold", t}})
                .message(),
            "invalid threshold");
    EXPECT_EQ(value("SELECT count(*) FROM rules"), 9);
}

// A threshold is kept for semantic rules only: 0.7 on a glob rule is stored as NULL. For semantic
// rules 7 becomes 1.0, -3 becomes 0.0, and the string "0.9" is not parsed but replaced by the
// default 0.5. An empty note is stored as NULL. An empty pattern is accepted, although a missing
// one is refused.
TEST_F(RuleOps, AddStoresTrimmedPatternsAndClampedThresholds) {
    struct T {
        json req;
        json pattern, mode, threshold, note;
    } cases[] = {
        {{{"kind", "protect"}, {"pattern", "  ~/Work \t"}, {"note", "mine"}},
         "~/Work",
         "glob",
         nullptr,
         "mine"},
        {{{"kind", "protect"}, {"pattern", "/w"}, {"threshold", 0.7}}, "/w", "glob", nullptr, nullptr},
        {{{"kind", "protect"}, {"pattern", "old tax papers"}, {"mode", "semantic"}, {"threshold", 7}},
         "old tax papers",
         "semantic",
         1.0,
         nullptr},
        {{{"kind", "flag"}, {"pattern", "blurry shots"}, {"mode", "semantic"}, {"threshold", -3}},
         "blurry shots",
         "semantic",
         0.0,
         nullptr},
        {{{"kind", "flag"}, {"pattern", "memes"}, {"mode", "semantic"}, {"threshold", "0.9"}},
         "memes",
         "semantic",
         0.5,
         nullptr},
        {{{"kind", "flag"}, {"pattern", "scans"}, {"mode", "semantic"}, {"threshold", 0.25}, {"note", ""}},
         "scans",
         "semantic",
         0.25,
         nullptr},
        {{{"kind", "flag"}, {"pattern", ""}}, "", "glob", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto reply = tu::ok(add(c.req));
        ASSERT_TRUE(reply.contains("id")) << c.req.dump();
        // The row is read back by the id from the reply, which also proves that this id belongs to
        // the new row.
        std::string where = " FROM rules WHERE id = " + std::to_string(reply["id"].get<int64_t>());
        EXPECT_EQ(value("SELECT pattern" + where), c.pattern);
        EXPECT_EQ(value("SELECT mode" + where), c.mode);
        EXPECT_EQ(value("SELECT threshold" + where), c.threshold) << c.req.dump();
        EXPECT_EQ(value("SELECT note" + where), c.note);
        // SQL yields 1 only if all three conditions hold: a new rule has no vector and no
        // signature yet, and its creation time is set.
        EXPECT_EQ(value("SELECT vec IS NULL AND vec_sig IS NULL AND created > 0" + where), 1);
    }
    // The stored, trimmed rule takes effect at the next request.
    EXPECT_EQ(test("~/Work/a"), flags(false, false, true));
    // Semantic rules play no part in the glob test.
    EXPECT_EQ(test("/x/old tax papers"), flags(false, false, false));
}

// Deleting is idempotent: an id without a row still answers ok, so a repeated request does no
// harm. Only an id of the wrong type, such as the string "1", is an error.
TEST_F(RuleOps, DeleteRemovesTheRowAndIgnoresUnknownIds) {
    auto id = tu::ok(add({{"kind", "flag"}, {"pattern", "/big"}}))["id"];
    EXPECT_EQ(test("/big/x"), flags(false, true, false));
    EXPECT_EQ(tu::ok(tu::query({{"op", "rule_delete"}, {"id", id}})), (json{{"ok", true}}));
    EXPECT_EQ(test("/big/x"), flags(false, false, false));
    EXPECT_EQ(tu::ok(tu::query({{"op", "rule_delete"}, {"id", 98765}})), (json{{"ok", true}}));
    EXPECT_EQ(tu::ok(tu::query({{"op", "rule_delete"}, {"id", 0}})), (json{{"ok", true}}));
    EXPECT_EQ(tu::query({{"op", "rule_delete"}, {"id", "1"}}), (json{{"error", "id required"}}));
    // Only the rule added above is gone; the nine seeded ones remain.
    EXPECT_EQ(value("SELECT count(*) FROM rules"), 9);
    // The built-ins are not rows: deleting id 0 leaves them in force.
    EXPECT_EQ(test("/etc/x"), flags(false, false, true));
}

TEST_F(RuleOps, ExcludeRuleTakesMatchingRowsOutAndFixesTotals) {
    // The planted totals have to agree with the files, because the checks below rely on the
    // differences: keep holds 10 + 5 + 5 = 20 bytes in 3 files, drop holds 65 of its own plus 100
    // in sub, 165 in 4 files, and both ancestors hold 185 in 7.
    sql("INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES"
        "('/', '', '', 185, 7, 0), ('/r', '/', 'r', 185, 7, 1), ('/r/keep', '/r', 'keep', 20, 3, 2),"
        "('/r/drop', '/r', 'drop', 165, 4, 2), ('/r/drop/sub', '/r/drop', 'sub', 100, 1, 3),"
        "('/r/drop/empty', '/r/drop', 'empty', 0, 0, 3);"
        "INSERT INTO files(id, path, name, size, logical) VALUES"
        "(1, '/r/keep/k', 'k', 10, 10), (2, '/r/keep/t.tmp', 't.tmp', 5, 5), (6, '/r/keep/u', 'u', 5, 5),"
        "(3, '/r/drop/a', 'a', 10, 10), (4, '/r/drop/b', 'b', 50, 50), (7, '/r/drop/d', 'd', 5, 5),"
        "(5, '/r/drop/sub/c', 'c', 100, 100);"
        // Group 1 loses one of its two copies and goes; group 2 loses its keeper.
        "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) VALUES"
        "(1, 'h1', 10, 2, 10, 1, 2, 10), (2, 'h2', 5, 3, 10, 7, 3, 10);"
        "INSERT INTO dup_members(group_id, file_id) VALUES (1, 1), (1, 3), (2, 7), (2, 6), (2, 2);");
    // Adding an exclude rule cleans the index within the same request, so the checks can follow at
    // once without a scan.
    auto id = tu::ok(add({{"kind", "exclude"}, {"pattern", "/r/drop"}}))["id"];
    EXPECT_TRUE(id.is_number_integer());

    auto paths = [&](const char* table) {
        // The inner query sorts before group_concat joins the paths, which gives one string in a
        // known order to compare.
        return value(std::string("SELECT group_concat(path) FROM (SELECT path FROM ") + table +
                     " ORDER BY path)");
    };
    EXPECT_EQ(paths("files"), "/r/keep/k,/r/keep/t.tmp,/r/keep/u");
    // The excluded folder's own rows go too, the empty one included.
    EXPECT_EQ(paths("folders"), "/,/r,/r/keep");
    // The removal must reach each ancestor: 185 - 165 = 20 bytes and 7 - 4 = 3 files, here and in
    // "/" below.
    EXPECT_EQ(value("SELECT size || ' ' || file_count FROM folders WHERE path = '/r'"), "20 3");
    EXPECT_EQ(value("SELECT size || ' ' || file_count FROM folders WHERE path = '/'"), "20 3");
    EXPECT_EQ(value("SELECT count(*) FROM dup_groups WHERE id = 1"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM dup_members WHERE group_id = 1"), 0);
    // Group 2 had files 7, 6 and 2 of 5 bytes each. File 7 lay in the excluded folder, so two
    // copies remain, one of them wasted: 5 * (2 - 1) = 5. The keeper passes from the removed file
    // 7 to file 2.
    EXPECT_EQ(value("SELECT count || ' ' || wasted || ' ' || keeper || ' ' || user_count FROM dup_groups "
                    "WHERE id = 2"),
              "2 5 2 2");

    // A name pattern removes matching files wherever they are.
    tu::ok(add({{"kind", "exclude"}, {"pattern", "*.tmp"}}));
    // t.tmp takes 5 bytes and one file out of keep, leaving 15 and 2.
    EXPECT_EQ(paths("files"), "/r/keep/k,/r/keep/u");
    EXPECT_EQ(value("SELECT size || ' ' || file_count FROM folders WHERE path = '/r/keep'"), "15 2");
    EXPECT_EQ(value("SELECT size || ' ' || file_count FROM folders WHERE path = '/'"), "15 2");
    // Group 2 is down to file 6 alone. A single copy is no duplicate, so the group goes together
    // with its member row.
    EXPECT_EQ(value("SELECT count(*) FROM dup_groups"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM dup_members"), 0);

    // Deleting the rule does not bring the rows back: only the next scan does.
    tu::ok(tu::query({{"op", "rule_delete"}, {"id", id}}));
    EXPECT_EQ(paths("files"), "/r/keep/k,/r/keep/u");
    // The rule no longer excludes the path even though its rows are still absent: the rule set and
    // the indexed rows change separately.
    EXPECT_EQ(test("/r/drop/a"), flags(false, false, false));
}

// When the excluded rows could not be taken out, "rule_add" deleted the rule it had just
// stored: the user saw an error and lost the rule, so the next scan indexed the folder again.
TEST_F(RuleOps, ExcludeRuleStaysWhenItsRowsCannotBeRemoved) {
    // The trigger makes any delete from files fail with a known text, which stands for a removal
    // that cannot be carried out.
    sql("INSERT INTO folders(path, parent, name, size, file_count, depth) VALUES"
        "('/r', '/', 'r', 10, 1, 1), ('/r/drop', '/r', 'drop', 10, 1, 2);"
        "INSERT INTO files(id, path, name, size, logical) VALUES (1, '/r/drop/a', 'a', 10, 10);"
        "CREATE TRIGGER files_locked BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'files locked'); END;");
    EXPECT_EQ(add({{"kind", "exclude"}, {"pattern", "/r/drop"}}), (json{{"error", "files locked"}}));
    // The filter on '/r%' keeps the seeded rules out of the result.
    EXPECT_EQ(value("SELECT group_concat(kind || ' ' || pattern) FROM rules WHERE pattern LIKE '/r%'"),
              "exclude /r/drop");
    // The rule is in force although the request answered with an error, so a caller must not take
    // that error to mean that nothing was stored.
    EXPECT_EQ(test("/r/drop/a"), flags(true, false, false));
    // The removal ran in one transaction: nothing of it is left half done.
    EXPECT_EQ(value("SELECT count(*) FROM files"), 1);
    EXPECT_EQ(value("SELECT size || ' ' || file_count FROM folders WHERE path = '/r'"), "10 1");
}

// With /a there are 1006 rows, six more than a request without a limit returns. They go in with
// the highest number first, so the order of the reply cannot come from the order of insertion.
// Adding 10000 keeps the numbers at five digits, which makes text order equal to numeric order.
TEST_F(RuleOps, SkippedIsBoundedAndInPathOrder) {
    std::string rows;
    for (int i = 1004; i >= 0; --i)
        rows += std::string(rows.empty() ? "" : ",") + "('/s/" + std::to_string(10000 + i) +
                "', 'other volume', 1)";
    sql("INSERT INTO skipped(path, reason, scan_id) VALUES" + rows +
        "; INSERT INTO skipped(path) VALUES('/a')");

    auto all = tu::ok(tu::query({{"op", "skipped"}}));
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all[0], (json{{"path", "/a"}, {"reason", nullptr}}));
    EXPECT_EQ(all[1], (json{{"path", "/s/10000"}, {"reason", "other volume"}}));
    // /a takes index 0, so index 999 is the row with i = 998.
    EXPECT_EQ(all[999]["path"], "/s/10998");

    // A fraction is cut off, so 2.9 gives 2. A negative limit means no limit, and 1e30 is far
    // beyond the integer range but must still return all 1006 rows. A limit that is not a number
    // falls back to the default of 1000.
    struct T {
        json limit;
        size_t count;
    } cases[] = {{5, 5}, {2.9, 2}, {0, 0}, {-1, 1006}, {"5", 1000}, {1e30, 1006}};
    for (const auto& c : cases) {
        auto got = tu::ok(tu::query({{"op", "skipped"}, {"limit", c.limit}}));
        EXPECT_EQ(got.size(), c.count) << c.limit.dump();
    }
    auto five = tu::ok(tu::query({{"op", "skipped"}, {"limit", 5}}));
    EXPECT_EQ(five[4]["path"], "/s/10003");
}

TEST_F(RuleOps, LoadReadsSemanticRulesWithTheCurrentSignature) {
    // Halves: 1.0, -2.0, the smallest subnormal, -0.0, +inf, 65504, then a stray byte.
    sql("INSERT INTO meta(k, v) VALUES('embed_sig', 'm1');"
        "INSERT INTO rules(id, kind, pattern, mode, threshold, vec, vec_sig) VALUES"
        "(100, 'protect', 'tax papers', 'semantic', NULL, X'003C00C001000080007CFF7B01', 'm1'),"
        "(101, 'flag', 'memes', 'semantic', 0.8, X'003C', 'm1'),"
        "(102, 'flag', 'stale', 'semantic', 0.8, X'003C', 'm0'),"
        "(103, 'protect', 'no sig', 'semantic', 0.8, X'003C', NULL),"
        "(104, 'exclude', 'never', 'semantic', 0.8, X'003C', 'm1'),"
        "(105, 'protect', 'waiting', 'semantic', 0.8, NULL, NULL),"
        "(106, 'protect', '/sem/path', 'semantic', 0.8, X'003C', 'm1');");
    auto c = db::open(path);
    ASSERT_TRUE(c.ok());
    auto read = rules::Rules::load(c->get());
    ASSERT_TRUE(read.ok()) << read.message();
    rules::Rules& loaded = *read;
    // Rules 100, 101 and 106 remain. 102 has the signature of another model, 103 has none, 104 is
    // an exclude rule, which cannot be semantic, and 105 has no vector yet.
    ASSERT_EQ(loaded.sem.size(), 3u);
    // Sorted by id, so the test does not depend on the order in which load() returns the rules.
    std::sort(loaded.sem.begin(), loaded.sem.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    const auto& r = loaded.sem[0];
    EXPECT_EQ(r.id, 100);
    EXPECT_EQ(r.kind, "protect");
    EXPECT_EQ(r.pattern, "tax papers");
    // A NULL threshold is read as the default 0.5.
    EXPECT_EQ(r.threshold, 0.5f);
    // The blob has 13 bytes: twelve make six halves, low byte first (00 3C is 0x3C00, or 1.0), and
    // the odd last byte is dropped.
    ASSERT_EQ(r.vec.size(), 6u);
    EXPECT_EQ(r.vec[0], 1.0f);
    EXPECT_EQ(r.vec[1], -2.0f);
    EXPECT_EQ(r.vec[2], std::ldexp(1.0f, -24));
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign survived.
    EXPECT_TRUE(r.vec[3] == 0.0f && std::signbit(r.vec[3]));
    // Rule vectors are read like every stored vector, so they compare alike with the index's.
    EXPECT_EQ(r.vec[4], embed::half_to_float(0x7C00));
    EXPECT_EQ(r.vec[5], 65504.0f);
    EXPECT_EQ(loaded.sem[1].id, 101);
    EXPECT_EQ(loaded.sem[1].threshold, 0.8f);
    EXPECT_EQ(loaded.sem[2].id, 106);
    // Semantic rules never join the glob sets.
    EXPECT_FALSE(loaded.is_protected("/sem/path"));

    // Without a signature only the rules stored without one load.
    sql("DELETE FROM meta WHERE k = 'embed_sig'");
    auto unsigned_rules = rules::Rules::load(c->get()).value();
    // A missing signature matches a NULL one here, which a plain SQL "=" would not do. Rule 105
    // has no signature either but stays out, as it has no vector.
    ASSERT_EQ(unsigned_rules.sem.size(), 1u);
    EXPECT_EQ(unsigned_rules.sem[0].id, 103);
}

// A database that cannot be read must not look like one without rules: falling back to an empty
// set or to the built-ins alone would silently drop the user's own exclusions and protections.
TEST(RulesLoad, AFailedReadIsAnError) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db::Conn c(raw);
    // No rules table: the read fails, and no rule set stands in for the user's.
    auto loaded = rules::Rules::load(c.get());
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.message().find("rules"), std::string::npos) << loaded.message();
    // Listing fails as well, rather than answering with just the built-ins.
    EXPECT_FALSE(rules::list(c.get()).ok());
}
