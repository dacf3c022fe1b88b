// "export": CSV files of all files, duplicate groups and clean-up proposals. Replies go
// through cv_query; the written files are read back with a strict CSV reader.
#include "query/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "corvane.h"
#include "db/generation.h"
#include "db/paths.h"
#include "test_util.h"

using nlohmann::json;
using testutil::ok;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

using Row = std::vector<std::string>;

// Binary mode keeps every carriage return and line feed as stored, which the raw comparisons below
// depend on. A file that cannot be opened reads as an empty string, so a missing export shows up
// as a mismatch with the expected text, not as an error of its own.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// RFC 4180 records, each ended by a line feed; fails the test on anything malformed.
std::vector<Row> parse_csv(const std::string& text) {
    std::vector<Row> out;
    Row row;
    std::string field;
    // quoted means the reader is inside quotes; was_quoted stays set until the field ends. The
    // second flag is what rejects "a"b and a quote that opens later in the same field.
    bool quoted = false, was_quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted) {
            if (ch != '"') {
                field += ch;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                // A doubled quote inside quotes is one literal quote. The extra step of i skips
                // its second half, which would otherwise be read as the closing quote.
                field += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (ch == '"') {
            EXPECT_TRUE(field.empty() && !was_quoted) << "stray quote at " << i;
            quoted = was_quoted = true;
        } else if (ch == ',' || ch == '\n') {
            // A moved-from string holds an unspecified value, so the field is cleared before the
            // next one is collected. The row is treated the same way at a line feed.
            row.push_back(std::move(field));
            field.clear();
            was_quoted = false;
            if (ch == '\n') out.push_back(std::move(row)), row.clear();
        } else {
            EXPECT_FALSE(was_quoted) << "text after a closing quote at " << i;
            EXPECT_NE(ch, '\r') << "unquoted carriage return at " << i;
            field += ch;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quote";
    // A record is only stored at its line feed, so leftovers here mean the last one was cut short.
    // These checks do not stop the function: it still returns the complete records, and callers
    // check the row count before indexing.
    EXPECT_TRUE(row.empty() && field.empty()) << "last line without a line feed";
    return out;
}

// Gives each test a fresh index in a temporary folder and an empty output folder beside it. Rows
// are inserted straight into the database file with sql(), while exports go through the query
// interface with run(), so a test sees the same replies as a caller.
class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("index.sqlite");
        ASSERT_EQ(cv_open(db.c_str()), 0);
        // The counter is shared by the whole process while every test opens another database.
        // Moving it keeps data cached for an earlier test's index from being used for this one.
        db::GENERATION.fetch_add(1);
        fs::create_directories(out_dir);
    }
    void sql(const std::string& s) { tu::sql(db, s); }
    json run(const json& args) {
        // Works on a copy, so the caller's arguments stay as they were and any "op" among them is
        // overwritten.
        json req = args;
        req["op"] = "export";
        return tu::query(req);
    }
    std::vector<std::string> names_in_out_dir() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(out_dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no defined order; sorting lets the result be compared with a
        // fixed list. Tests use it to spot temporary files left next to the target.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Must stay the first member: home, out_dir and target are initialised from it, and members
    // are built in the order they are declared.
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string db;
    fs::path out_dir = dir.path() / "out";
    std::string target = (out_dir / "files.csv").string();
};

}  // namespace

// Carriage returns were written bare, so a spreadsheet split the record at them.
TEST(CsvField, QuotesWhatWouldSplitAField) {
    const std::pair<const char*, const char*> cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
    };
    // A field without a special character, the empty one included, is left bare. Otherwise the
    // whole field is wrapped and each inner quote doubled.
    for (const auto& [in, want] : cases) EXPECT_EQ(query::csv_field(in), want) << in;
}

TEST_F(Export, FilesListsEveryRowBiggestFirst) {
    // The ids are deliberately not in size order. Times lose their fraction toward zero, so
    // 1700000000.9 becomes 1700000000 and -5.7 becomes -5, not -6. A NULL kind or time becomes an
    // empty field.
    sql("INSERT INTO files(id, path, name, kind, size, logical, created, modified, last_used) VALUES"
        "(1, '/d/a,b \"c\".txt', 'n', 'document', 4096, 10, 1700000000.9, 1700000001.2, NULL),"
        "(2, '/d/big.bin', 'n', NULL, 90000, 80000, NULL, -5.7, 1700000100.0),"
        "(3, '/d/cr\rname', 'n', 'other', 10, 10, NULL, NULL, NULL)");
    // An unknown "what" is no error: it gives the same file list as "files".
    for (const char* what : {"files", "anything else"}) {
        EXPECT_EQ(ok(run({{"path", target}, {"what", what}})), json({{"path", target}, {"rows", 3}}));
        EXPECT_EQ(
            parse_csv(slurp(target)),
            (std::vector<Row>{{"path", "kind", "size", "logical", "created", "modified", "last_used"},
                              {"/d/big.bin", "", "90000", "80000", "", "-5", "1700000100"},
                              {"/d/a,b \"c\".txt", "document", "4096", "10", "1700000000", "1700000001", ""},
                              {"/d/cr\rname", "other", "10", "10", "", "", ""}}))
            << what;
    }
}

TEST_F(Export, EmptyIndexWritesOnlyTheHeader) {
    const std::pair<const char*, const char*> cases[] = {
        {"files", "path,kind,size,logical,created,modified,last_used\n"},
        {"dups", "group,size,keeper,path\n"},
        {"candidates", "verdict,score,size,idle_days,path,reasons\n"},
    };
    for (const auto& [what, header] : cases) {
        EXPECT_EQ(ok(run({{"path", target}, {"what", what}}))["rows"], 0) << what;
        EXPECT_EQ(slurp(target), header) << what;
    }
}

TEST_F(Export, DupsListGroupsWithTheirKeeper) {
    // Group 1 wastes 7 * (3 - 1) = 14 bytes and group 2 wastes 50 * (2 - 1) = 50, so group 2 comes
    // first despite its higher id. It has no keeper, and its first row must then say "false".
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(1, '/d/a', 'a', 7, 7), (2, '/d/b', 'b', 7, "
        "7),"
        "(3, '/d/c', 'c', 7, 7), (4, '/d/x', 'x', 50, 50), (5, '/d/y', 'y', 50, 50);"
        "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper) VALUES(1, 'h1', 7, 3, 14, 2),"
        "(2, 'h2', 50, 2, 50, NULL);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 1), (1, 2), (1, 3), (2, 4), (2, 5)");
    EXPECT_EQ(ok(run({{"path", target}, {"what", "dups"}}))["rows"], 5);
    auto rows = parse_csv(slurp(target));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], (Row{"group", "size", "keeper", "path"}));
    EXPECT_EQ(rows[1][0], "2");  // the most wasted bytes first
    EXPECT_EQ(rows[2][0], "2");
    int keepers = 0;
    // The order of members within a group is not fixed by this test, so it counts the keepers and
    // checks that the one marked is file 2.
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(rows[i][0], "1");
        EXPECT_EQ(rows[i][1], "7");
        keepers += rows[i][2] == "true";
        if (rows[i][2] == "true") EXPECT_EQ(rows[i][3], "/d/b");
    }
    EXPECT_EQ(keepers, 1);
    EXPECT_EQ(rows[1][2], "false");
}

TEST_F(Export, CandidatesFollowTheProposalList) {
    const double old = db::now() - 400 * 86400;
    sql("INSERT INTO files(id, path, name, kind, size, logical, modified) VALUES"
        "(1, '/d/old, \"quoted\".log', 'n', 'log', 3000000, 3000000, " +
        std::to_string(old) +
        "),"
        "(2, '/d/other.log', 'n', 'log', 2000000, 2000000, " +
        std::to_string(old) + ")");
    // The expected rows come from the "candidates" query, not from fixed values, so the test holds
    // the export to the same content and order even if scoring changes.
    json listed = ok(tu::query({{"op", "candidates"}}))["rows"];
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(ok(run({{"path", target}, {"what", "candidates"}}))["rows"], 2);
    auto rows = parse_csv(slurp(target));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"verdict", "score", "size", "idle_days", "path", "reasons"}));
    for (size_t i = 0; i < 2; ++i) {
        const json& k = listed[i];
        std::string reasons;
        for (const auto& r : k["reasons"]) reasons += (reasons.empty() ? "" : "; ") + r.get<std::string>();
        ASSERT_EQ(rows[i + 1].size(), 6u);
        EXPECT_EQ(rows[i + 1][0], k["verdict"]);
        // Compared as exact doubles, so the score must be written with enough digits to read back
        // unchanged.
        EXPECT_EQ(std::stod(rows[i + 1][1]), k["score"].get<double>());
        EXPECT_EQ(rows[i + 1][2], std::to_string(k["size"].get<int64_t>()));
        // Idle days are cut to whole days, not rounded: 400.7 would be written as 400.
        EXPECT_EQ(rows[i + 1][3], std::to_string(static_cast<int64_t>(k["idle_days"].get<double>())));
        EXPECT_EQ(rows[i + 1][4], k["path"]);
        EXPECT_EQ(rows[i + 1][5], reasons);
    }
}

TEST_F(Export, ArgumentAndFolderErrors) {
    for (const json& bad : {json(nullptr), json(""), json(5)}) {
        // The null entry stands for a request with no "path" key at all; it is not sent as a null
        // value.
        json req = bad.is_null() ? json::object() : json({{"path", bad}});
        EXPECT_EQ(run(req), json({{"error", "path required"}})) << bad;
    }
    // The export does not create missing folders; the system's own error text has to reach the
    // caller.
    json reply = run({{"path", (out_dir / "missing" / "f.csv").string()}});
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_NE(reply["error"].get<std::string>().find("No such file or directory"), std::string::npos)
        << reply;
    EXPECT_TRUE(names_in_out_dir().empty());
}

// An export truncated the target before writing, so one that failed halfway destroyed the
// user's earlier file.
TEST_F(Export, FailedExportKeepsTheOldFile) {
    { std::ofstream(target) << "precious\n"; }
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // A path stored as a blob cannot be read as text: the export fails after its first rows.
    sql("INSERT INTO files(id, path, name, size, logical) VALUES(1, '/d/fine', 'n', 500, 500),"
        "(2, X'2F642F626C6F62', 'n', 1, 1)");
    json reply = run({{"path", target}});
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_EQ(slurp(target), "precious\n");
    EXPECT_EQ(names_in_out_dir(), std::vector<std::string>{"files.csv"});  // no temporary file left

    // The candidate list cannot be built without the answers table.
    sql("DROP TABLE ilvo");
    // The table was dropped behind the program's back. Without moving this counter, answers loaded
    // earlier could still be used and the export might succeed.
    db::AI_GENERATION.fetch_add(1);
    reply = run({{"path", target}, {"what", "candidates"}});
    ASSERT_TRUE(reply.contains("error")) << reply;
    EXPECT_EQ(slurp(target), "precious\n");
    EXPECT_EQ(names_in_out_dir(), std::vector<std::string>{"files.csv"});

    // A successful export replaces the file and keeps its permission bits.
    sql("DELETE FROM files WHERE id = 2");
    // The ilvo table is still gone, so this also shows that the file list does not need it.
    EXPECT_EQ(ok(run({{"path", target}}))["rows"], 1);
    EXPECT_EQ(parse_csv(slurp(target)).size(), 2u);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in_out_dir(), std::vector<std::string>{"files.csv"});
}

// A new export file was made 0644 whatever the umask, so a user whose umask lets the group
// write got a file the group could not write.
TEST_F(Export, NewFileTakesItsModeFromTheUmask) {
    struct RestoreUmask {
        // The umask can only be read by setting it, hence the 022 passed here. It belongs to the
        // whole process, and the destructor puts it back even when an ASSERT leaves the test
        // early.
        mode_t old = ::umask(022);
        ~RestoreUmask() { ::umask(old); }
    } restore;
    for (const mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{077}}) {
        ::umask(mask);
        // An existing target would keep its old permission bits, so each round has to start
        // without one.
        fs::remove(target);
        ok(run({{"path", target}}));
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // For example, mask 002 gives 0664 and mask 077 gives 0600.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask;
    }
}

TEST_F(Export, WritesThroughASymbolicLink) {
    const fs::path real = out_dir / "real.csv", link = out_dir / "link.csv";
    { std::ofstream(real) << "old\n"; }
    fs::create_symlink(real, link);
    // The reply repeats the path as it was asked for, not the file the link points to.
    EXPECT_EQ(ok(run({{"path", link.string()}})), json({{"path", link.string()}, {"rows", 0}}));
    // Renaming a finished file over the link itself would leave a regular file here and the old
    // text in real.csv.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(slurp(real.string()), "path,kind,size,logical,created,modified,last_used\n");
}

TEST_F(Export, CommasInPathsAndReasonsAreQuoted) {
    // A comma in a duplicate's path, or in a reason (here the keeper's path in "Identical
    // copy of ..."), must not split the field.
    const double old = db::now() - 400 * 86400;
    sql("INSERT INTO files(id, path, name, kind, size, logical, modified) VALUES"
        "(1, '/d/a, b.log', 'n', 'log', 3000000, 3000000, " +
        std::to_string(old) +
        "),"
        "(2, '/d/c.log', 'n', 'log', 3000000, 3000000, " +
        std::to_string(old) +
        ");"
        "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) "
        "VALUES(1, 'h', 3000000, 2, 3000000, 1, 2, 3000000);"
        "INSERT INTO dup_members(group_id, file_id) VALUES(1, 1), (1, 2)");
    ASSERT_EQ(ok(run({{"path", target}, {"what", "dups"}}))["rows"], 2);
    auto dups = parse_csv(slurp(target));
    ASSERT_EQ(dups.size(), 3u);
    // A set, because the order of the two members does not matter. The loop also covers the
    // header, which is why "path" is among the expected values.
    std::set<std::string> paths;
    for (const auto& r : dups) {
        ASSERT_EQ(r.size(), 4u);
        paths.insert(r[3]);
    }
    EXPECT_EQ(paths, (std::set<std::string>{"path", "/d/a, b.log", "/d/c.log"}));

    ASSERT_EQ(ok(run({{"path", target}, {"what", "candidates"}}))["rows"], 2);
    auto cands = parse_csv(slurp(target));
    ASSERT_EQ(cands.size(), 3u);
    // Stays false if no row for /d/c.log turns up, so a missing row fails the test as well as a
    // wrong reason.
    bool copy = false;
    for (const auto& r : cands) {
        ASSERT_EQ(r.size(), 6u);
        if (r[4] == "/d/c.log") copy = r[5].find("Identical copy of /d/a, b.log") != std::string::npos;
    }
    EXPECT_TRUE(copy) << slurp(target);
}
