// A damaged index: truncated, with zeroed pages or with flipped bytes. It was never recovered:
// cv_open failed (-2) at every start, or the index opened and every overview, listing and scan
// then failed with "database disk image is malformed", until the user found and deleted the
// file, and the Trash and shrink history with it. Now the damaged file is kept beside the index
// under a dated name and a new index holds what could still be read.
#include "db/recover.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "corvane.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

constexpr int64_t PAGE = 16384;  // the page size of a new index

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes `bytes` over the file at `offset`.
void overwrite(const std::string& file, int64_t offset, const std::string& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class Recover : public ::testing::Test {
  protected:
    void SetUp() override {
        // An index with history, a rule, an analysis and enough files for many pages.
        ASSERT_EQ(cv_open(index.c_str()), 0);
        tu::ok(tu::query(
            {{"op", "trash_record"},
             {"batch", "b1"},
             {"items", {{{"original", "/d/old.iso"}, {"trashed", "/T/old.iso"}, {"size", 7000}}}}}));
        tu::ok(tu::query({{"op", "edit_record"},
                          {"batch", "e1"},
                          {"items",
                           {{{"action", "compress"},
                             {"original", "/d/a.png"},
                             {"output", "/d/a.webp"},
                             {"before", 900},
                             {"after", 300}}}}}));
        tu::ok(tu::query({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "/d/keep"}}));
        tu::ok(tu::query({{"op", "ilvo_set"}, {"items", {{{"path", "/d/a.png"}, {"key", "k"}}}}}));
        tu::sql(index,
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
                "INSERT INTO files(path, name, size, logical) SELECT '/d/files/' || printf('%08d', i) || "
                "'-with-a-longer-name.bin', 'f' || i, i, i FROM n");
        table_pages = tu::rows(index, "SELECT pageno FROM dbstat WHERE name = 'files' ORDER BY pageno");
        // Serving another index closes this one's connections; the log is folded into the file
        // by the last writer that closes (the core's read connection, closed last, cannot).
        ASSERT_EQ(cv_open(other.c_str()), 0);
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_FALSE(fs::exists(index + "-wal"));
        ASSERT_GT(table_pages.size(), 20u);
    }

    // The files in the index's folder whose names begin with the index's and a dated suffix.
    std::vector<std::string> kept_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (const std::string name = e.path().filename(); name.starts_with("index.sqlite.damaged-") &&
                                                              !name.ends_with("-wal") &&
                                                              !name.ends_with("-shm"))
                out.push_back(e.path());
        return out;
    }

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string index = dir.file("index.sqlite");
    std::string other = dir.file("other.sqlite");
    json table_pages;
};

}  // namespace

TEST_F(Recover, DamagedIndexIsKeptAndWhatItHoldsComesBack) {
    const auto size = static_cast<int64_t>(fs::file_size(index));
    const int64_t last = table_pages.back().get<int64_t>(), middle = table_pages[table_pages.size() / 2];
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool history_kept;  // whether the pages of the history tables are left whole
        bool at_open;       // whether opening finds the damage (else the first use that meets it)
    } cases[] = {
        {"truncated", [&] { fs::resize_file(index, size / 2); }, true, true},
        {"zeroed header page", [&] { overwrite(index, 0, std::string(PAGE, '\0')); }, true, true},
        {"zeroed file", [&] { overwrite(index, 0, std::string(static_cast<size_t>(size), '\0')); }, false,
         true},
        {"zeroed table pages",
         [&] {
             for (int64_t p = middle; p < middle + 3; ++p)
                 overwrite(index, (p - 1) * PAGE, std::string(PAGE, '\0'));
         },
         true, false},
        {"flipped bytes",
         [&] {
             for (int64_t p : {middle, last}) overwrite(index, (p - 1) * PAGE + 8, std::string(24, '\xa5'));
         },
         true, false},
    };
    const std::string pristine = slurp(index);
    uint64_t serial = db::last_recovery() ? db::last_recovery()->first : 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& f : kept_files())
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f + suffix);
        { std::ofstream(index, std::ios::binary | std::ios::trunc) << pristine; }
        k.damage();
        const std::string damaged = slurp(index);

        // It opens. Damage that opening does not meet fails the first request that meets it,
        // which recovers the index: sent again, the request answers from the new index.
        ASSERT_EQ(cv_open(index.c_str()), 0);
        EXPECT_EQ(db::last_recovery() && db::last_recovery()->first > serial, k.at_open);
        const json first = tu::query({{"op", "overview"}});
        if (k.at_open)
            EXPECT_TRUE(first.contains("ok")) << first.dump();
        else
            EXPECT_EQ(first, (json{{"error", "database disk image is malformed"}}));
        const json overview = tu::query({{"op", "overview"}});
        EXPECT_TRUE(overview.contains("ok")) << overview.dump();
        const json files = tu::query({{"op", "files"}});
        EXPECT_EQ(files, (json{{"ok", {{"rows", json::array()}, {"total", 0}}}}))
            << files.dump().substr(0, 300);

        // The damaged file is kept as it was, under a dated name.
        const auto kept = kept_files();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(slurp(kept[0]), damaged);
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        EXPECT_EQ(report["kept"], kept[0]);
        EXPECT_EQ(report["serial"], ++serial);

        // The history, the rule and the stored answer came back where their pages were whole.
        const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
        const json edits = tu::ok(tu::query({{"op", "edit_batches"}}));
        const json rules = tu::rows(index, "SELECT pattern FROM rules WHERE pattern = '/d/keep'");
        if (k.history_kept) {
            ASSERT_EQ(batches.size(), 1u);
            EXPECT_EQ(batches[0]["batch"], "b1");
            ASSERT_EQ(edits.size(), 1u);
            EXPECT_EQ(edits[0]["batch"], "e1");
            EXPECT_EQ(rules, json::array({"/d/keep"}));
            EXPECT_EQ(report["rows"]["trash_log"], 1);
            EXPECT_EQ(report["rows"]["edit_log"], 1);
            EXPECT_EQ(report["rows"]["ilvo"], 1);
        } else {
            EXPECT_TRUE(batches.empty());
            for (const auto& [table, count] : report["rows"].items()) EXPECT_EQ(count, 0) << table;
            EXPECT_FALSE(report["incomplete"].empty());
            // A new index starts with the built-in rules.
            EXPECT_GT(tu::rows(index, "SELECT count(*) FROM rules")[0].get<int>(), 0);
        }
        // The scan's tables are left for the next scan, which the new index takes whole.
        EXPECT_EQ(tu::rows(index, "SELECT count(*) FROM files"), json::array({0}));
        EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
        ASSERT_EQ(cv_open(other.c_str()), 0);
        tu::sql(index, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

// A damaged page in the middle of a table loses the rows on it, not the rows after it; the new
// index then takes a scan.
TEST_F(Recover, RowsOnBothSidesOfADamagedPageComeBack) {
    tu::sql(index,
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
            "INSERT INTO trash_log(id, batch, original, trashed, size, at) SELECT i, 'b' || (i / 100), "
            "'/d/trashed/' || printf('%08d', i) || '-with-a-longer-name.bin', '/T/' || i, i, i FROM n");
    const json pages = tu::rows(
        index, "SELECT pageno FROM dbstat WHERE name = 'trash_log' AND pagetype = 'leaf' ORDER BY pageno");
    ASSERT_GT(pages.size(), 4u);
    const int64_t page = pages[pages.size() / 2];
    overwrite(index, (page - 1) * PAGE, std::string(PAGE, '\0'));

    ASSERT_EQ(cv_open(index.c_str()), 0);
    (void)tu::query({{"op", "trash_batches"}});
    tu::ok(tu::query({{"op", "trash_batches"}}));
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(report["incomplete"], json::array({"trash_log"}));
    const int64_t kept = report["rows"]["trash_log"];
    EXPECT_GT(kept, 6000 - 2 * 6000 / static_cast<int64_t>(pages.size()));
    EXPECT_LT(kept, 6000);
    EXPECT_EQ(tu::rows(index, "SELECT count(*) FROM trash_log"), json::array({kept}));
    EXPECT_EQ(tu::rows(index, "SELECT min(id), max(id) FROM trash_log"),
              json::array({json::array({1, 6000})}));
    EXPECT_EQ(report["rows"]["edit_log"], 1);

    const fs::path tree = dir.path() / "tree";
    tu::write_file(tree / "a.bin", 5000);
    const json done = tu::scan_and_wait({{"roots", {tree.string()}}, {"last_used", false}, {"dupes", false}});
    EXPECT_EQ(done["state"], "done") << done.dump();
    EXPECT_EQ(tu::rows(index, "SELECT name FROM files"), json::array({"a.bin"}));
}

TEST_F(Recover, AWholeIndexIsNeverSetAside) {
    ASSERT_EQ(cv_open(index.c_str()), 0);
    const auto before = db::last_recovery();
    EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), 1u);
    EXPECT_FALSE(db::confirm_damage(index));
    EXPECT_TRUE(kept_files().empty());
    const auto after = db::last_recovery();
    EXPECT_EQ(after.has_value(), before.has_value());
    if (after) EXPECT_EQ(after->first, before->first);
}

TEST(RecoverText, OnlySqlitesDamageReportsCount) {
    for (const char* t : {"database disk image is malformed", "file is not a database",
                          "malformed database schema (files) - near \"x\": syntax error"})
        EXPECT_TRUE(db::is_damage(t)) << t;
    for (const char* t :
         {"disk I/O error", "database is locked", "no such table: files", "unable to open database file"})
        EXPECT_FALSE(db::is_damage(t)) << t;
}
