// A damaged index: truncated, with zeroed pages or with flipped bytes. It was never recovered:
// cv_open failed (-2) at every start, or the index opened and every overview, listing and scan
// then failed with "database disk image is malformed", until the user found and deleted the
// file, and the Trash and shrink history with it. Now the damaged file is kept beside the index
// under a dated name and a new index holds what could still be read.
#include "db/recover.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "corvane.h"
#include "db/schema.h"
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

// `n` bytes that look like nothing, the same at every run.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Ends the test program when it is not destroyed within `limit`: a hang (here one that fills
// the disk with a sort file) is reported rather than waited out.
class Watchdog {
  public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : m_thread([this, limit, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "%s within %lld s\n", what.c_str(),
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;  // guarded by m_mutex
    std::thread m_thread;
};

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

    // Sends requests that read every kept table and the scan's, so that damage anywhere in them is
    // met and recovered (at the latest by the last); true when a recovery came of it.
    bool meet_damage() {
        const uint64_t before = db::last_recovery() ? db::last_recovery()->first : 0;
        for (const char* op : {"overview", "files", "trash_batches", "edit_batches", "rules"})
            (void)tu::query({{"op", op}});
        return db::last_recovery() && db::last_recovery()->first > before;
    }

    // Puts the index back as the fixture made it, with nothing beside it.
    void restore(const std::string& pristine) {
        for (const auto& f : kept_files())
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(f + suffix);
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(index + suffix);
        std::ofstream(index, std::ios::binary | std::ios::trunc) << pristine;
    }

    int64_t root_of(const std::string& table) {
        return tu::rows(index, "SELECT rootpage FROM sqlite_master WHERE name = " + tu::sql_quote(table))[0];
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

// A kept table that the damaged file has as a view (here one that never ends) is not read:
// recovery read it for ever while SQLite's sort file grew by gigabytes.
TEST_F(Recover, AViewInPlaceOfAKeptTableIsNeverRead) {
    const int64_t meta = root_of("meta");
    tu::sql(index,
            "DROP TABLE trash_log; CREATE VIEW trash_log(id, batch, original, trashed, size, at, restored, "
            "source) AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
            "SELECT i, 'b' || i, '/d/' || i, '/T/' || i, i, i, 0, 'manual' FROM n");
    overwrite(index, (meta - 1) * PAGE, std::string(PAGE, '\0'));
    {
        Watchdog dog(std::chrono::seconds(60), "recovery of an index with an endless view did not end");
        ASSERT_EQ(cv_open(index.c_str()), 0);
        meet_damage();
    }
    ASSERT_EQ(kept_files().size(), 1u);
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(report["rows"]["trash_log"], 0);
    EXPECT_EQ(report["rows"]["edit_log"], 1);
    EXPECT_NE(std::find(report["incomplete"].begin(), report["incomplete"].end(), "trash_log"),
              report["incomplete"].end())
        << report.dump();
    // The new index has its own table, which takes the Trash history from here on.
    EXPECT_EQ(tu::rows(index, "SELECT type FROM sqlite_master WHERE name = 'trash_log'"),
              json::array({"table"}));
    tu::ok(tu::query({{"op", "trash_record"},
                      {"batch", "b2"},
                      {"items", {{{"original", "/d/new.iso"}, {"trashed", "/T/new.iso"}, {"size", 5}}}}}));
    const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["batch"], "b2");
    EXPECT_EQ(tu::rows(index, "SELECT pattern FROM rules WHERE pattern = '/d/keep'"),
              json::array({"/d/keep"}));
    EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
}

// Damage that makes a table read rows out of their key order: a leaf page that the file's end
// cuts short reads as rows of key 0 without values, and a leaf whose keys damage made one key
// reads as that row again and again. Neither is kept, and the notice counts the rows the new
// table holds.
TEST_F(Recover, RowsOutOfKeyOrderAreNotKeptAndTheCountIsOfTheRowsKept) {
    const std::string pristine = slurp(index);
    struct Case {
        const char* name;
        int64_t last_id;  // trash rows 2 .. last_id are added to the fixture's one
        std::function<void()> damage;
        int64_t want_min, want_max;  // the trash rows the new index keeps
    } cases[] = {
        {"leaf cut by the file's end", 2000,
         [&] {
             const json leaves = tu::rows(index,
                                          "SELECT max(pageno), (SELECT max(pageno) FROM dbstat) FROM dbstat "
                                          "WHERE name = 'trash_log' AND pagetype = 'leaf'");
             ASSERT_EQ(leaves[0][0], leaves[0][1]) << "the last page is a leaf of the history";
             fs::resize_file(index, (leaves[0][0].get<int64_t>() - 1) * PAGE + PAGE / 2);
         },
         1500, 1999},
        {"one key for every row of a leaf", 100,
         [&] {
             // Every cell of the one leaf: a one-byte payload size, then a one-byte rowid.
             const int64_t page = root_of("trash_log");
             std::string bytes = slurp(index).substr((page - 1) * PAGE, PAGE);
             ASSERT_EQ(bytes[0], '\x0d');
             const int cells =
                 static_cast<unsigned char>(bytes[3]) << 8 | static_cast<unsigned char>(bytes[4]);
             ASSERT_EQ(cells, 100);
             for (int i = 0; i < cells; ++i) {
                 const size_t at = static_cast<unsigned char>(bytes[8 + 2 * i]) << 8 |
                                   static_cast<unsigned char>(bytes[9 + 2 * i]);
                 ASSERT_LT(static_cast<unsigned char>(bytes[at]), 0x80);
                 ASSERT_LT(static_cast<unsigned char>(bytes[at + 1]), 0x80);
                 bytes[at + 1] = 5;
             }
             overwrite(index, (page - 1) * PAGE, bytes);
         },
         1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restore(pristine);
        tu::sql(index, "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(k.last_id) +
                           ") INSERT INTO trash_log(id, batch, original, trashed, size, at) "
                           "SELECT i, 'b' || (i / 100), '/d/t/' || i, '/T/' || i, i, i FROM n");
        // Neither reads as damage: a page of the scan's table is lost too, which a request meets.
        overwrite(index, (table_pages[table_pages.size() / 2].get<int64_t>() - 1) * PAGE,
                  std::string(PAGE, '\0'));
        k.damage();
        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_TRUE(meet_damage());
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        const int64_t kept = tu::rows(index, "SELECT count(*) FROM trash_log")[0];
        EXPECT_EQ(report["rows"]["trash_log"], kept);
        EXPECT_GE(kept, k.want_min);
        EXPECT_LE(kept, k.want_max);
        EXPECT_EQ(
            tu::rows(index,
                     "SELECT count(*) FROM trash_log WHERE id < 1 OR batch IS NULL OR original IS NULL"),
            json::array({0}));
        EXPECT_TRUE(tu::query({{"op", "trash_batches"}}).contains("ok"));
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
}

// The notice counts the rows the new index holds, not the rows written into it: an id that the
// damaged file gives twice (its history table declared without its key, so rows may share one)
// is one row of the new index, written twice.
TEST_F(Recover, AnIdTheDamagedFileGivesTwiceCountsOnce) {
    tu::sql(index,
            "PRAGMA writable_schema = ON;"
            "UPDATE sqlite_master SET sql = replace(sql, 'id INTEGER PRIMARY KEY', 'id INTEGER') "
            "WHERE name = 'trash_log';");
    ASSERT_EQ(tu::rows(index, "SELECT count(*) FROM pragma_table_info('trash_log') WHERE pk > 0"),
              json::array({0}));
    tu::sql(index,
            "UPDATE trash_log SET id = 5;"
            "INSERT INTO trash_log(id, batch, original, trashed, size, at) VALUES"
            "(5, 'b2', '/d/two', '/T/two', 2, 2), (6, 'b3', '/d/three', '/T/three', 3, 3);");
    ASSERT_EQ(tu::rows(index, "SELECT count(*), count(DISTINCT id) FROM trash_log")[0], json::array({3, 2}));
    overwrite(index, (table_pages[table_pages.size() / 2].get<int64_t>() - 1) * PAGE,
              std::string(PAGE, '\0'));

    ASSERT_EQ(cv_open(index.c_str()), 0);
    ASSERT_TRUE(meet_damage());
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(report["rows"]["trash_log"], 2) << report.dump();
    EXPECT_EQ(tu::rows(index, "SELECT id, batch FROM trash_log ORDER BY id"), (json{{5, "b2"}, {6, "b3"}}));
}

// A table b-tree page of interior cells that all lead to `child`: `cells` cells, and `child`
// again on the right.
std::string interior_page(uint32_t child, int cells) {
    std::string page(PAGE, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) page[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    const size_t content = PAGE - 6 * static_cast<size_t>(cells);
    page[0] = '\x05';
    page[3] = static_cast<char>(cells >> 8);
    page[4] = static_cast<char>(cells & 0xff);
    page[5] = static_cast<char>(content >> 8);
    page[6] = static_cast<char>(content & 0xff);
    put32(8, child);
    for (int i = 0; i < cells; ++i) {
        const size_t at = content + 6 * static_cast<size_t>(i);
        page[12 + 2 * i] = static_cast<char>(at >> 8);
        page[13 + 2 * i] = static_cast<char>(at & 0xff);
        put32(at, child);
        // The key, a two-byte varint (128 and up).
        const int key = 128 + i;
        page[at + 4] = static_cast<char>(0x80 | (key >> 7));
        page[at + 5] = static_cast<char>(key & 0x7f);
    }
    return page;
}

// A tree whose interior pages lead again and again to the same pages gives the rows of one
// leaf a million times over: reading stops at the bound of what the file can hold, and the
// rows of the table come back once each, from the table's leaf pages.
TEST_F(Recover, ATreeThatLeadsToTheSamePagesOverAndOverIsReadWithinBounds) {
    tu::sql(index,
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
            "INSERT INTO trash_log(id, batch, original, trashed, size, at) "
            "SELECT i, 'b' || (i / 100), '/d/trashed/' || printf('%08d', i), '/T/' || i, i, i FROM n;"
            "CREATE TABLE spare(x); INSERT INTO spare VALUES(1);");
    const int64_t spare = root_of("spare");
    tu::sql(index, "DROP TABLE spare");
    const json leaves = tu::rows(
        index, "SELECT pageno FROM dbstat WHERE name = 'trash_log' AND pagetype = 'leaf' ORDER BY pageno");
    ASSERT_GT(leaves.size(), 1u);
    // The root leads to the spare page a thousand times, and it to one leaf a thousand times.
    overwrite(index, (root_of("trash_log") - 1) * PAGE, interior_page(static_cast<uint32_t>(spare), 1000));
    overwrite(index, (spare - 1) * PAGE, interior_page(leaves[0].get<uint32_t>(), 1000));
    // A page of the scan's table is lost too, which a request meets.
    overwrite(index, (table_pages[table_pages.size() / 2].get<int64_t>() - 1) * PAGE,
              std::string(PAGE, '\0'));
    {
        Watchdog dog(std::chrono::seconds(60), "recovery of a tree that repeats its pages did not end");
        ASSERT_EQ(cv_open(index.c_str()), 0);
        (void)tu::query({{"op", "files"}});
    }
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(tu::rows(index, "SELECT count(*), min(id), max(id) FROM trash_log"),
              json::array({json::array({400, 1, 400})}));
    EXPECT_EQ(report["rows"]["trash_log"], 400);
}

// A table whose root page is lost keeps its rows on its leaf pages, which are whole: they come
// back, the long rows that go on in overflow pages too. Rows deleted before the damage stay
// deleted, although the pages they were on still hold them.
TEST_F(Recover, RowsOfATableWhoseRootIsLostComeBackFromItsLeafPages) {
    tu::sql(index,
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO trash_log(id, batch, original, trashed, size, at, restored, source) "
            "SELECT i, 'b' || (i / 100), '/d/trashed/' || printf('%08d', i) || "
            "CASE WHEN i % 500 = 0 THEN '/' || hex(zeroblob(20000)) ELSE '' END, "
            "CASE WHEN i % 7 THEN '/T/' || i END, i * 4096, i + 0.25, i % 2, 'manual' FROM n;"
            "DELETE FROM trash_log WHERE id BETWEEN 1000 AND 1999;");
    const json leaves =
        tu::rows(index, "SELECT count(*) FROM dbstat WHERE name = 'trash_log' AND pagetype = 'leaf'");
    ASSERT_GT(leaves[0].get<int>(), 10);
    ASSERT_GT(tu::rows(index, "PRAGMA freelist_count")[0].get<int>(), 3);
    const std::string select =
        "SELECT id, batch, original, trashed, size, at, restored, source FROM trash_log ORDER BY id";
    const json before = tu::rows(index, select);
    ASSERT_EQ(before.size(), 2000u);
    const json batches = tu::rows(index, "SELECT count(DISTINCT batch) FROM trash_log");
    overwrite(index, (root_of("trash_log") - 1) * PAGE, std::string(PAGE, '\0'));

    ASSERT_EQ(cv_open(index.c_str()), 0);
    ASSERT_TRUE(meet_damage());
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(report["rows"]["trash_log"], 2000);
    EXPECT_EQ(report["rows"]["edit_log"], 1);
    EXPECT_TRUE(tu::rows(index, select) == before) << "the rows differ";
    EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), batches[0]);
}

// Damage that opening could never get past: a first page of random bytes, and files cut shorter
// than a database's header. The file is set aside as it was and the new index keeps what its
// other pages still hold.
TEST_F(Recover, AFileOpeningCouldNeverGetPastIsSetAside) {
    const std::string pristine = slurp(index);
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool history_kept;
    } cases[] = {
        {"random first page", [&] { overwrite(index, 0, random_bytes(PAGE, 7)); }, true},
        {"ten bytes", [&] { fs::resize_file(index, 10); }, false},
        {"one byte", [&] { fs::resize_file(index, 1); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        restore(pristine);
        k.damage();
        const std::string damaged = slurp(index);
        ASSERT_EQ(cv_open(index.c_str()), 0);
        const auto kept = kept_files();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(slurp(kept[0]), damaged);
        const json batches = tu::ok(tu::query({{"op", "trash_batches"}}));
        const json edits = tu::ok(tu::query({{"op", "edit_batches"}}));
        if (k.history_kept) {
            ASSERT_EQ(batches.size(), 1u);
            EXPECT_EQ(batches[0]["batch"], "b1");
            ASSERT_EQ(edits.size(), 1u);
            EXPECT_EQ(tu::rows(index, "SELECT pattern FROM rules WHERE pattern = '/d/keep'"),
                      json::array({"/d/keep"}));
        } else {
            EXPECT_TRUE(batches.empty());
            EXPECT_TRUE(edits.empty());
        }
        tu::ok(tu::query({{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "/d/after"}}));
        EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
        ASSERT_EQ(cv_open(other.c_str()), 0);
    }
}

// Another program's file named as the index is refused, and left as it was: no table, log,
// lock or set-aside copy is made of it.
TEST(RecoverForeign, AnotherProgramsFileIsRefusedAndLeftAsItWas) {
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    const std::string file = dir.file("their.sqlite");
    struct Case {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"only a people table",
         [&] {
             tu::sql(file,
                     "CREATE TABLE people(name TEXT, born INTEGER); INSERT INTO people VALUES('A', 1970);");
         }},
        {"its own files and trash_log, in WAL mode",
         [&] {
             tu::sql(file,
                     "PRAGMA journal_mode = WAL; CREATE TABLE files(id INTEGER PRIMARY KEY, owner TEXT, data "
                     "BLOB);"
                     "CREATE TABLE trash_log(id INTEGER PRIMARY KEY, note TEXT); INSERT INTO files VALUES(1, "
                     "'a', x'00');"
                     "INSERT INTO trash_log VALUES(1, 'n');");
         }},
        {"the tables of an index under another program's mark",
         [&] {
             { ASSERT_TRUE(db::open(file).ok()); }
             tu::sql(file, "PRAGMA application_id = 305419896; PRAGMA journal_mode = DELETE;");
         }},
        {"random bytes", [&] { std::ofstream(file, std::ios::binary) << random_bytes(65536, 11); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        k.make();
        const std::string bytes = slurp(file);
        ASSERT_FALSE(bytes.empty());
        ASSERT_FALSE(fs::exists(file + "-wal"));
        EXPECT_EQ(cv_open(file.c_str()), -2);
        EXPECT_TRUE(slurp(file) == bytes) << "the file was changed";
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"their.sqlite"});
    }
}

TEST(RecoverText, OnlySqlitesDamageReportsCount) {
    for (const char* t : {"database disk image is malformed", "file is not a database",
                          "malformed database schema (files) - near \"x\": syntax error"})
        EXPECT_TRUE(db::is_damage(t)) << t;
    for (const char* t :
         {"disk I/O error", "database is locked", "no such table: files", "unable to open database file"})
        EXPECT_FALSE(db::is_damage(t)) << t;
}
