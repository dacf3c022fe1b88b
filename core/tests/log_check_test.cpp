// An index whose recent rows are only in its write-ahead log, with the log damaged in the
// middle (zeroed frames, random bytes, a zeroed header) or replaced by another program's log.
// Opening applied what SQLite could take of the log and folded it into the file: every change
// past the damage was dropped without a word and the damaged log deleted, and another program's
// log was merged into the index (its tables in place of the history). Now such a log makes a
// recovery: it is kept beside the set-aside file, the rows of its frames past the damage come
// back, and the recovery tells how many recent changes could not be read. A log whose last
// transaction was cut short, as a crash in the middle of a write leaves it, still opens as is.
#include "db/log_check.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "corvane.h"
#include "db/recover.h"
#include "db/schema.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {
namespace logtest {

constexpr int64_t PAGE = 16384;          // the page size of a new index
constexpr int64_t FRAME = 24 + PAGE;     // a frame of its log: header and page
constexpr int RECENT = 2000;             // the trash records only the log holds
constexpr int OLDER = 10;                // those the file holds
constexpr int ANOTHER = 300;             // those the log of another index holds
constexpr int64_t frame_at(int64_t k) {  // the offset of frame k (1 is the first)
    return 32 + (k - 1) * FRAME;
}

std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Runs `statements` on a connection of the test's own to `file`, which leaves the log as it is
// when it closes (as a process that ends without closing does).
void sql_leaving_log(const std::string& file, const std::string& statements) {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &c), SQLITE_OK);
    ASSERT_EQ(sqlite3_db_config(c, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    char* msg = nullptr;
    const int rc = sqlite3_exec(c, statements.c_str(), nullptr, nullptr, &msg);
    const std::string m = msg ? msg : "";
    sqlite3_free(msg);
    sqlite3_close(c);
    ASSERT_EQ(rc, SQLITE_OK) << m;
}

// Records trash record `i`; its place in the Trash has `pad` more bytes when asked.
void trash(int i, size_t pad = 0) {
    tu::ok(tu::query({{"op", "trash_record"},
                      {"batch", "b" + std::to_string(i)},
                      {"items",
                       {{{"original", "/d/item-" + std::to_string(i) + ".bin"},
                         {"trashed", "/T/item-" + std::to_string(i) + ".bin" + std::string(pad, 'p')},
                         {"size", i}}}}}));
}

// An index's file, its log and the log's index in shared memory, taken as they lay on disk.
struct Logged {
    std::string file, log, shm;
};

// An index made through the core at `made`: `older` trash records folded into its file, then
// `recent` more, one request each, that only its log holds (a reader kept the core's checkpoints
// from copying them), taken as they lay on disk. Serves `then` afterwards. The records' originals
// are numbered from `base` + 1 (their ids from 1), and their places in the Trash are `pad` bytes
// longer.
Logged make_logged(const std::string& made, int older, int recent, const std::string& then, int base = 0,
                   size_t pad = 0) {
    Logged out;
    EXPECT_EQ(cv_open(made.c_str()), 0);
    for (int i = 1; i <= older; ++i) trash(base + i, pad);
    tu::sql(made, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3* reader = nullptr;
    EXPECT_EQ(sqlite3_open(made.c_str(), &reader), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM trash_log;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int i = older + 1; i <= older + recent; ++i) trash(base + i, pad);
    out.file = slurp(made);
    out.log = slurp(made + "-wal");
    out.shm = slurp(made + "-shm");
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(cv_open(then.c_str()), 0);
    return out;
}

// The ids of the trash records (as trash() wrote them) that SQLite reads from the index at
// `file`, with its log beside it as it lies, up to the first row it cannot read.
std::set<int64_t> records_in(const std::string& file) {
    std::set<int64_t> out;
    sqlite3* c = nullptr;
    if (sqlite3_open(file.c_str(), &c) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, "SELECT id, original FROM trash_log", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW) {
                const int64_t id = sqlite3_column_int64(st, 0);
                const auto* original = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                if (original && original == "/d/item-" + std::to_string(id) + ".bin") out.insert(id);
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(c);
    return out;
}

// The records SQLite alone reads of `file` with `log` beside it: both copied into a folder of
// their own, as they would be read where they lie.
std::set<int64_t> records_sqlite_alone_reads(const std::string& file, const std::string& log) {
    tu::TempDir alone;
    const std::string copy = alone.file("index.sqlite");
    spit(copy, file);
    spit(copy + "-wal", log);
    return records_in(copy);
}

// The first frame (1 for the first) at or after frame `from` of `log` that holds page `page`; 0
// when there is none.
int64_t frame_of_page(const std::string& log, int64_t from, uint32_t page) {
    for (int64_t k = from; frame_at(k + 1) <= static_cast<int64_t>(log.size()); ++k) {
        const auto* h = reinterpret_cast<const unsigned char*>(log.data() + frame_at(k));
        if ((static_cast<uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3]) == page) return k;
    }
    return 0;
}

// The files an index's folder holds besides the index whose names begin with `prefix`, sorted.
std::vector<std::string> named(const tu::TempDir& dir, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

// A count read with SQLite; a failed test when the statement gives no number.
int64_t count_of(const std::string& file, const std::string& statement) {
    const json got = tu::rows(file, statement);
    EXPECT_TRUE(got.size() == 1 && got[0].is_number_integer()) << statement << ": " << got.dump();
    return got.size() == 1 && got[0].is_number_integer() ? got[0].get<int64_t>() : -1;
}

// An index made through the core: OLDER trash records folded into its file, then RECENT more
// that only its log holds. The log of another index (ANOTHER records, only in its log) too.
class LogDamage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixture = new Fixture;
        const std::string other = fixture->dir.file("other.sqlite");
        static_cast<Logged&>(*fixture) = make_logged(fixture->dir.file("made.sqlite"), OLDER, RECENT, other);
        fixture->another = make_logged(fixture->dir.file("another.sqlite"), 0, ANOTHER, other, 100000).log;
    }
    static void TearDownTestSuite() {
        delete fixture;
        fixture = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(fixture->log.empty());
        ASSERT_FALSE(fixture->shm.empty());
        ASSERT_GE(static_cast<int64_t>(fixture->log.size()), frame_at(RECENT + 1));
    }

    // Puts the fixture's file at `index` with `log` beside it, and the log's index in shared
    // memory when `shm` is given; nothing else.
    void lay_out(const std::string& log, const std::string& shm = {}) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        spit(index, fixture->file);
        spit(index + "-wal", log);
        if (!shm.empty()) spit(index + "-shm", shm);
    }

    // The set-aside copies in the folder: the file and its log.
    std::vector<std::string> kept() { return named(dir, "index.sqlite.damaged-"); }

    uint64_t serial() { return db::last_recovery() ? db::last_recovery()->first : 0; }

    // The ids and originals of the index's trash history.
    json history() { return tu::rows(index, "SELECT id, original FROM trash_log ORDER BY id"); }

    struct Fixture : Logged {
        tu::TempDir dir;
        std::string another;  // the log of another index
    };
    static Fixture* fixture;

    tu::TempDir dir, theirs;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string index = dir.file("index.sqlite");
};

LogDamage::Fixture* LogDamage::fixture = nullptr;

// Whether `rows` (id, original) are trash records as trash() wrote them, ids in order.
void expect_recorded(const json& rows) {
    for (const auto& r : rows) {
        ASSERT_TRUE(r.size() == 2 && r[0].is_number_integer()) << r.dump();
        EXPECT_EQ(r[1], "/d/item-" + std::to_string(r[0].get<int64_t>()) + ".bin") << r.dump();
    }
}

}  // namespace logtest
}  // namespace

using logtest::count_of;
using logtest::FRAME;
using logtest::frame_at;
using logtest::LogDamage;
using logtest::named;
using logtest::OLDER;
using logtest::PAGE;
using logtest::RECENT;
using logtest::slurp;
using logtest::spit;

TEST_F(LogDamage, ALogBrokenInTheMiddleMakesARecoveryThatReadsItsFramesPastTheBreak) {
    const int64_t frames = (static_cast<int64_t>(fixture->log.size()) - 32) / FRAME;
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        int64_t unread;  // the frames that cannot be read
        bool with_shm = false;
        bool all_back = true;  // whether every record comes back
    } cases[] = {
        {"three zeroed frames",
         [](std::string& log) { log.replace(frame_at(1000), 3 * FRAME, std::string(3 * FRAME, '\0')); }, 3},
        // The frame after the bytes is whole, but nothing vouches for its page: the checksum that
        // would is in the frame before it.
        {"random bytes over a frame",
         [](std::string& log) { log.replace(frame_at(500), 16384, logtest::random_bytes(16384, 7)); }, 1},
        // The first frame is vouched for by the second, which chains from it.
        {"zeroed log header", [](std::string& log) { log.replace(0, 32, std::string(32, '\0')); }, 0},
        // The log's index in shared memory, left by the processes that had it open, counts the
        // frames that were committed: those past the cut are lost, and counted.
        {"cut after a frame, beside its index in shared memory",
         [](std::string& log) { log.resize(frame_at(1001)); }, frames - 1000, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string log = fixture->log;
        k.damage(log);
        lay_out(log, k.with_shm ? fixture->shm : std::string());
        EXPECT_EQ(db::check_log(index).state, db::LogState::Broken);
        const uint64_t before = serial();

        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_EQ(serial(), before + 1) << "no recovery";
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        EXPECT_EQ(report["unread_changes"], k.unread);

        // The file and its log are kept as they were, side by side.
        const auto names = kept();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], names[0] + "-wal");
        EXPECT_EQ(report["kept"], dir.file(names[0]));
        EXPECT_TRUE(logtest::slurp(dir.file(names[0])) == fixture->file);
        EXPECT_TRUE(logtest::slurp(dir.file(names[1])) == log) << "the kept log is not the damaged one";

        // Every record comes back: the damaged frames held older copies of pages that later
        // frames wrote again whole. Of a cut log, what the frames before the cut hold.
        const json rows = history();
        logtest::expect_recorded(rows);
        if (k.all_back) {
            EXPECT_EQ(rows.size(), static_cast<size_t>(OLDER + RECENT));
        } else {
            EXPECT_GT(rows.size(), static_cast<size_t>(OLDER));
            EXPECT_LT(rows.size(), static_cast<size_t>(OLDER + RECENT));
        }
        EXPECT_EQ(report["rows"]["trash_log"], rows.size());
        EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));

        // The new index takes writes.
        logtest::trash(OLDER + RECENT + 1);
        EXPECT_EQ(tu::rows(index, "SELECT count(*) FROM trash_log"), json::array({rows.size() + 1}));
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    }
}

// Another program's file in WAL mode at `file`, with `page` bytes a page: a table whose rows fill
// pages 3 and 4 (page 2 its root), folded into the file; then those rows rewritten in place, in
// a log kept as it lay while their program had it open: frames of pages 3 and 4 only.
std::string log_of_rows_rewritten_in_place(const std::string& file, int page) {
    tu::sql(file, "PRAGMA page_size = " + std::to_string(page) +
                      "; PRAGMA journal_mode = WAL;"
                      "CREATE TABLE stock(item INTEGER PRIMARY KEY, count INTEGER, note TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(page / 80) +
                      ") INSERT INTO stock SELECT i, 10, printf('%0100d', i) FROM n;");
    logtest::sql_leaving_log(file, "PRAGMA wal_autocheckpoint = 0; UPDATE stock SET count = count + 1;");
    const std::string log = slurp(file + "-wal");
    std::set<uint32_t> pages;
    for (int64_t k = 1; 32 + k * (24 + page) <= static_cast<int64_t>(log.size()); ++k) {
        const auto* h = reinterpret_cast<const unsigned char*>(log.data() + 32 + (k - 1) * (24 + page));
        pages.insert(static_cast<uint32_t>(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3]);
    }
    EXPECT_EQ(pages, (std::set<uint32_t>{3, 4})) << "the frames of the log";
    return log;
}

// A log written for another file is never applied, nor is a new index made: the log is set
// aside beside the index, which is left as it was (its file the same to the byte), and the
// recovery's report names where the log went. Logs were told to be another file's only by a
// frame of the first page without an index's mark, or by their page size: another index's log
// was applied whole (its records in place of the index's own), and another program's log that
// never wrote the first page was applied and damaged the index, whose recovery kept none of it.
TEST_F(LogDamage, ALogWrittenForAnotherFileIsSetAsideAndTheIndexLeftAsItWas) {
    // Their file in WAL mode, its log kept as it lay while their program had it open.
    auto log_of_people = [&](int page) {
        logtest::sql_leaving_log(theirs.file("people.sqlite"),
                                 "PRAGMA page_size = " + std::to_string(page) +
                                     "; PRAGMA journal_mode = WAL;"
                                     "CREATE TABLE people(name TEXT, born INTEGER);"
                                     "INSERT INTO people VALUES('A', 1970), ('B', 1980);");
        return slurp(theirs.file("people.sqlite") + "-wal");
    };
    std::string without_id = fixture->file;
    without_id.replace(60, 4, std::string(4, '\0'));
    struct Case {
        const char* name;
        std::function<std::string()> log;  // made in `theirs`
        const std::string* file;           // the index's file
    } cases[] = {
        {"another index's log", [&] { return fixture->another; }, &fixture->file},
        // Their program's logs, with a frame of the first page each.
        {"another program's log with 4096 bytes a page", [&] { return log_of_people(4096); }, &fixture->file},
        {"another program's log with 16384 bytes a page", [&] { return log_of_people(16384); },
         &fixture->file},
        // Logs without a frame of the first page: beside an index with an id, nothing in them is
        // its; beside one made before indexes had ids, their page size tells.
        {"another program's log of rows rewritten in place",
         [&] { return log_of_rows_rewritten_in_place(theirs.file("stock.sqlite"), 16384); }, &fixture->file},
        {"another program's log of rows rewritten in place, with 4096 bytes a page, beside an index "
         "without an id",
         [&] { return log_of_rows_rewritten_in_place(theirs.file("stock.sqlite"), 4096); }, &without_id},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const auto& e : fs::directory_iterator(theirs.path())) fs::remove_all(e.path());
        const std::string log = k.log();
        ASSERT_FALSE(log.empty());
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        spit(index, *k.file);
        spit(index + "-wal", log);
        EXPECT_EQ(db::check_log(index).state, db::LogState::Foreign);
        const uint64_t before = serial();

        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_EQ(serial(), before + 1) << "the log was not set aside";
        const json report = tu::ok(tu::query({{"op", "recovery"}}));
        EXPECT_FALSE(report.contains("kept")) << report.dump();
        EXPECT_EQ(report["unread_changes"], 0);
        const auto aside = named(dir, "index.sqlite.foreign-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0].ends_with("-wal")) << aside[0];
        EXPECT_EQ(report["foreign_log"], dir.file(aside[0]));
        EXPECT_FALSE(report.contains("index_new")) << "the index is the one that was there";
        EXPECT_TRUE(slurp(dir.file(aside[0])) == log) << "the log set aside is not theirs";
        EXPECT_TRUE(kept().empty()) << "a recovery set the index aside";

        // The index is the file as it was, with nothing of theirs.
        EXPECT_TRUE(slurp(index) == *k.file) << "the file was changed";
        const json rows = history();
        logtest::expect_recorded(rows);
        EXPECT_EQ(rows.size(), static_cast<size_t>(OLDER));
        EXPECT_EQ(count_of(index, "SELECT count(*) FROM sqlite_master WHERE name IN ('people', 'stock')"), 0);
        EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
        logtest::trash(OLDER + 1);
        EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), OLDER + 1);
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    }
}

namespace {

// The numbers of the trash batches the index in service shows (as trash() named them).
std::set<int64_t> batches_shown() {
    std::set<int64_t> out;
    for (const json& b : tu::ok(tu::query({{"op", "trash_batches"}}))) {
        const std::string name = b.value("batch", "");
        EXPECT_TRUE(name.starts_with("b")) << b.dump();
        if (name.starts_with("b")) out.insert(std::stoll(name.substr(1)));
    }
    return out;
}

}  // namespace

// An index that cannot be written, whose log cannot be set aside, was read with another index's
// log applied: its history was the other index's. Now it is read as its file holds it, the log
// left where it lies, and the recovery's report names the log that was not applied. Its own
// log, sound or broken, is read as SQLite reads it, as before.
TEST_F(LogDamage, AnIndexThatCannotBeWrittenIsReadWithoutALogWrittenForAnotherFile) {
    std::string broken = fixture->log;
    broken.replace(frame_at(1000), 3 * FRAME, std::string(3 * FRAME, '\0'));
    struct Case {
        const char* name;
        const std::string* log;
        db::LogState state;
    } logs[] = {
        {"another index's log", &fixture->another, db::LogState::Foreign},
        {"its own log", &fixture->log, db::LogState::Sound},
        {"its own log broken in the middle", &broken, db::LogState::Broken},
    };
    const std::string folder = dir.str(), &file = index;
    for (const std::string* target : {&folder, &file})
        for (const Case& k : logs) {
            SCOPED_TRACE(std::string(k.name) + ", " + (target == &index ? "the file" : "the folder") +
                         " read-only");
            // Its own log as its writer left it, with its index in shared memory (without which
            // SQLite cannot read a log in a folder that cannot be written).
            lay_out(*k.log, k.state == db::LogState::Foreign ? std::string() : fixture->shm);
            ASSERT_EQ(db::check_log(index).state, k.state);
            const uint64_t before = serial();
            std::set<std::string> names;
            {
                const tu::ReadOnly read_only(*target);
                if (!read_only.done()) GTEST_SKIP() << read_only.why_not();
                if (cv_open(index.c_str()) != 0) {
                    ADD_FAILURE() << "the index was not opened";
                    continue;
                }
                const std::set<int64_t> shown = batches_shown();
                const json report = tu::ok(tu::query({{"op", "recovery"}}));
                EXPECT_TRUE(report["read_only"].is_string()) << report.dump();
                EXPECT_EQ(serial(), before) << "a recovery";
                ASSERT_FALSE(shown.empty());
                if (k.state == db::LogState::Foreign) {
                    std::set<int64_t> own;
                    for (int i = 1; i <= OLDER; ++i) own.insert(i);
                    EXPECT_EQ(shown, own) << "the other index's log was applied";
                    EXPECT_EQ(report.value("unapplied_log", ""), index + "-wal") << report.dump();
                    // No shared memory, nothing set aside; the use lock is made where it can be.
                    std::vector<std::string> beside = named(dir, "index.sqlite");
                    std::erase(beside, "index.sqlite.lock");
                    EXPECT_EQ(beside, std::vector<std::string>({"index.sqlite", "index.sqlite-wal"}))
                        << "something was made or set aside beside the index";
                } else {
                    // The last 50 batches of those SQLite reads: up to the break of a broken log.
                    EXPECT_GT(*shown.begin(), OLDER);
                    if (k.state == db::LogState::Sound)
                        EXPECT_EQ(*shown.rbegin(), OLDER + RECENT);
                    else
                        EXPECT_LT(*shown.rbegin(), OLDER + RECENT);
                    EXPECT_FALSE(report.contains("unapplied_log")) << report.dump();
                }
                ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
            }
            EXPECT_TRUE(slurp(index) == fixture->file) << "the file was changed";
            EXPECT_TRUE(slurp(index + "-wal") == *k.log) << "the log was changed";
        }
}

// The logs SQLite leaves in normal use, a crash in the middle of a write included, and one that
// holds nothing to read are applied as SQLite applies them, with no recovery.
TEST_F(LogDamage, ALogSqliteLeavesInNormalUseOpensAsItIs) {
    const int64_t size = static_cast<int64_t>(fixture->log.size());
    struct Case {
        const char* name;
        std::function<void()> make;
        int rows;  // the trash records SQLite then reads
    } cases[] = {
        {"whole", [&] { lay_out(fixture->log); }, OLDER + RECENT},
        {"whole, beside its index in shared memory", [&] { lay_out(fixture->log, fixture->shm); },
         OLDER + RECENT},
        // The frames of a transaction that was being written when its process ended, which its
        // index in shared memory does not count yet.
        {"a transaction cut short past the frames its index counts",
         [&] { lay_out(fixture->log + logtest::random_bytes(FRAME + FRAME / 2, 3), fixture->shm); },
         OLDER + RECENT},
        {"last frame cut short", [&] { lay_out(fixture->log.substr(0, size - FRAME / 2)); },
         OLDER + RECENT - 1},
        // Bytes that hold no frame: SQLite applies none, and nothing of them could be read.
        {"random bytes", [&] { lay_out(logtest::random_bytes(50 * FRAME, 5)); }, OLDER},
        // Nothing is left of the frames past the cut to tell a lost change from one never made.
        {"cut after a frame", [&] { lay_out(fixture->log.substr(0, frame_at(1001))); }, -1},
        // A transaction that spilled its pages into the log and was rolled back leaves frames
        // past the last commit that chain among themselves, with no commit among them.
        {"frames of a rolled-back transaction past the last commit",
         [&] {
             lay_out(fixture->log);
             logtest::sql_leaving_log(
                 index,
                 "PRAGMA cache_size = 5; BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO trash_log(batch, original, trashed, size) SELECT 'x', printf('/x/%0500d', i), "
                 "'/T/x', i FROM n; ROLLBACK;"
                 "INSERT INTO trash_log(batch, original, trashed, size) VALUES('y', '/d/item-9999.bin', "
                 "'/T/y', "
                 "1);");
             ASSERT_GT(static_cast<int64_t>(fs::file_size(index + "-wal")), size + 20 * FRAME)
                 << "the transaction did not spill into the log";
         },
         OLDER + RECENT + 1},
        // After a checkpoint the log is written again from its start under new salts; the frames
        // of the one before stay after the new ones. (The transaction rewrites the header, as
        // every transaction of the index's writers does.)
        {"a log begun again over the one before",
         [&] {
             lay_out(fixture->log);
             logtest::sql_leaving_log(index,
                                      "PRAGMA wal_checkpoint(PASSIVE); BEGIN;"
                                      "INSERT INTO trash_log(batch, original, trashed, size) "
                                      "VALUES('y', '/d/item-9999.bin', '/T/y', 1);"
                                      "PRAGMA application_id = " +
                                          std::to_string(db::APPLICATION_ID) + "; COMMIT;");
             ASSERT_EQ(static_cast<int64_t>(fs::file_size(index + "-wal")), size);
         },
         OLDER + RECENT + 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.make();
        EXPECT_EQ(db::check_log(index).state, db::LogState::Sound);
        const uint64_t before = serial();
        ASSERT_EQ(cv_open(index.c_str()), 0);
        EXPECT_EQ(serial(), before) << "a recovery";
        EXPECT_TRUE(kept().empty());
        const json rows = tu::ok(tu::query({{"op", "trash_batches"}}));
        const int64_t count = logtest::count_of(index, "SELECT count(*) FROM trash_log");
        if (k.rows >= 0)
            EXPECT_EQ(count, k.rows);
        else
            EXPECT_GT(count, OLDER);
        EXPECT_FALSE(rows.empty());
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    }
}

// Another program writing the index (sqlite3 in a terminal) writes transactions that do not carry
// the index's id. While it has the index open, its log is its own: an open beside it judges
// nothing and sets nothing aside, and SQLite applies the log. Left behind by a writer that has
// ended, a log none of whose transactions carries the id is another file's.
TEST_F(LogDamage, ALogThatDoesNotCarryTheIdIsTheIndexsWhileAnotherProgramHasItInUse) {
    lay_out(fixture->log);
    tu::SqliteShell tool(index);
    // The log copied whole into the file and begun again by the tool's write.
    ASSERT_TRUE(
        tool.run("PRAGMA wal_checkpoint(PASSIVE); INSERT INTO trash_log(batch, original, trashed, size) "
                 "VALUES('y', '/d/item-9999.bin', '/T/y', 1);"));
    const std::string log = slurp(index + "-wal");
    EXPECT_EQ(db::check_log(index).state, db::LogState::Foreign) << "judged by its bytes alone";
    const uint64_t before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(serial(), before) << "a recovery";
    EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), OLDER + RECENT + 1);
    // The tool's log is still the one it writes to, and sees what this process wrote.
    logtest::trash(OLDER + RECENT + 2);
    EXPECT_EQ(tool.lines("SELECT count(*) FROM trash_log"),
              std::vector<std::string>{std::to_string(OLDER + RECENT + 2)});
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    tool.end();

    lay_out(log);
    EXPECT_EQ(db::check_log(index).state, db::LogState::Foreign);
}

// A program that has the index open writes what it likes into the log, another id in the header
// included (sqlite3 setting the user version, where the index keeps its id). Such a log was set
// aside under the live connection, and what this process then wrote went into a log the program
// deleted by its name when it closed. A log in use is its writer's: nothing of it is judged.
TEST_F(LogDamage, ALogInUseIsNeverSetAsideWhateverItsFramesCarry) {
    spit(index, fixture->file);
    tu::SqliteShell tool(index);
    ASSERT_TRUE(
        tool.run("PRAGMA user_version = 77; INSERT INTO trash_log(batch, original, trashed, size) "
                 "VALUES('y', '/d/item-9999.bin', '/T/y', 1);"));
    EXPECT_EQ(db::check_log(index).state, db::LogState::Foreign) << "judged by its bytes alone";
    const uint64_t before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(serial(), before) << "the log was judged";
    for (int i = 1; i <= 3; ++i) logtest::trash(OLDER + i);
    ASSERT_TRUE(
        tool.run("INSERT INTO trash_log(batch, original, trashed, size) VALUES('z', '/d/z', '/T/z', 1);"));
    tool.end();
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    EXPECT_TRUE(named(dir, "index.sqlite.foreign-").empty());
    EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), OLDER + 3 + 2);
    // The index's writes put its id back into the header.
    EXPECT_EQ(count_of(index, "PRAGMA user_version"),
              count_of(index, "SELECT CAST(v AS INTEGER) FROM meta WHERE k = 'index_id'"));
    EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
}

// A rollback journal beside an index in WAL mode, which writes none: another database's, of the
// same page size, left hot by its writer killed in the middle of a transaction. SQLite looks for
// a journal before it reads the log, and played it back into the index, cutting it to a few pages
// of the other database: the recovery found every table empty, the history gone. The journal is
// set aside before SQLite opens the file, the recovery reply names it, and every row stays.
TEST_F(LogDamage, AnotherDatabasesHotJournalBesideTheIndexIsSetAsideAndEveryRowStays) {
    const std::string stock = theirs.file("stock.sqlite");
    tu::sql(stock,
            "PRAGMA page_size = 16384; PRAGMA journal_mode = DELETE; CREATE TABLE t(x);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO t SELECT randomblob(600) FROM n;");
    {
        // Too small a cache for the transaction: its pages spill into the file, the journal
        // synced before them.
        tu::SqliteShell writer(stock);
        ASSERT_TRUE(writer.run("PRAGMA cache_size = 1; BEGIN; UPDATE t SET x = randomblob(700);"));
        writer.kill();
    }
    const std::string journal = slurp(stock + "-journal");
    ASSERT_GT(journal.size(), static_cast<size_t>(PAGE)) << "no hot journal";
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    spit(index, fixture->file);
    const json before = history();
    ASSERT_EQ(before.size(), static_cast<size_t>(OLDER));
    spit(index + "-journal", journal);

    const uint64_t serial_before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(serial(), serial_before + 1);
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    const auto aside = named(dir, "index.sqlite.foreign-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].ends_with("-journal")) << aside[0];
    ASSERT_TRUE(report.contains("foreign_journal")) << report.dump();
    EXPECT_EQ(fs::path(report["foreign_journal"].get<std::string>()).filename(), aside[0]);
    EXPECT_FALSE(report.contains("kept")) << report.dump();
    EXPECT_FALSE(report.contains("foreign_log")) << report.dump();
    EXPECT_TRUE(slurp(dir.file(aside[0])) == journal);
    EXPECT_FALSE(fs::exists(index + "-journal"));
    EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), static_cast<size_t>(OLDER));
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    EXPECT_EQ(history(), before);
    EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
}

// Another program writes the index's header while a reader keeps the log from being folded in
// (sqlite3 setting the user version, where the index's id also lies): this process's writes
// after it carried the program's number, the log then had no frame with the index's id, and the
// next open set it aside as another file's, with every write it had answered ok for. The id is
// kept in `meta` too, where no program writes, and the index's writes put it back into the
// header: the log stays the index's whether the program wrote before this process's writes,
// after them, or before the log was begun again (its number then in the file).
TEST_F(LogDamage, AnotherProgramsWriteOfTheHeaderLeavesTheIndexsLogItsOwn) {
    enum class When { Before, After, FoldedIn };
    for (const When when : {When::Before, When::After, When::FoldedIn}) {
        SCOPED_TRACE(when == When::Before ? "before" : when == When::After ? "after" : "folded in before");
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        spit(index, fixture->file);
        ASSERT_EQ(cv_open(index.c_str()), 0);
        const int64_t id = count_of(index, "SELECT CAST(v AS INTEGER) FROM meta WHERE k = 'index_id'");
        ASSERT_GT(id, 0);
        {
            tu::SqliteShell tool(index);
            if (when == When::FoldedIn)
                ASSERT_TRUE(tool.run("PRAGMA user_version = 77; PRAGMA wal_checkpoint(TRUNCATE);"));
            tu::SqliteShell reader(index);
            ASSERT_TRUE(reader.run("BEGIN; SELECT count(*) FROM trash_log;"));
            if (when == When::Before) ASSERT_TRUE(tool.run("PRAGMA user_version = 77;"));
            for (int i = 1; i <= 3; ++i) logtest::trash(OLDER + i);
            if (when == When::After) ASSERT_TRUE(tool.run("PRAGMA user_version = 77;"));
            tool.end();
            ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
            // The reader ends as a crash ends it: the log is left.
            reader.kill();
        }
        ASSERT_GT(fs::file_size(index + "-wal"), 0u);
        EXPECT_EQ(db::check_log(index).state, db::LogState::Sound);
        const uint64_t before = serial();
        ASSERT_EQ(cv_open(index.c_str()), 0);
        EXPECT_EQ(serial(), before) << tu::query({{"op", "recovery"}}).dump();
        EXPECT_TRUE(named(dir, "index.sqlite.foreign-").empty());
        EXPECT_EQ(tu::ok(tu::query({{"op", "trash_batches"}})).size(), static_cast<size_t>(OLDER + 3));
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
        EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), OLDER + 3);
        EXPECT_EQ(count_of(index, "PRAGMA user_version"), id);
        EXPECT_EQ(tu::rows(index, "PRAGMA integrity_check"), json::array({"ok"}));
    }
}

// An index made before it kept its id in `meta` has it in its header only, and its log's frames
// carry it there. Its log is its own, and the first open for writing keeps the id in `meta`.
TEST_F(LogDamage, AnIndexThatKeepsItsIdInItsHeaderOnlyIsReadWithItsLogAndKeepsItInMetaOnce) {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    spit(index, fixture->file);
    tu::sql(index, "DELETE FROM meta WHERE k = 'index_id'");
    const int64_t id = count_of(index, "PRAGMA user_version");
    ASSERT_GT(id, 0);
    // A write of the older code: its transaction rewrites the header, the id in it.
    logtest::sql_leaving_log(index, "BEGIN; PRAGMA application_id = " + std::to_string(db::APPLICATION_ID) +
                                        "; INSERT INTO trash_log(batch, original, trashed, size) "
                                        "VALUES('old', '/d/item-" +
                                        std::to_string(OLDER + 1) + ".bin', '/T/old', 1); COMMIT;");
    ASSERT_GT(fs::file_size(index + "-wal"), 0u);
    EXPECT_EQ(db::check_log(index).state, db::LogState::Sound);
    const uint64_t before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(serial(), before);
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), OLDER + 1);
    EXPECT_EQ(count_of(index, "SELECT CAST(v AS INTEGER) FROM meta WHERE k = 'index_id'"), id);
    EXPECT_EQ(count_of(index, "PRAGMA user_version"), id);
}

// Another program opened the index first, and SQLite applied for it a log of another file that
// never wrote the first page: this process, which must not take the log from it, meets the
// damage and recovers. The recovery read the file with that log, and kept none of its rows; it
// reads the file as it lies, without the log, which goes with the damaged file.
TEST_F(LogDamage, ARecoveryBesideAProgramThatAppliedAForeignLogReadsTheFileWithoutIt) {
    const std::string theirs_log = log_of_rows_rewritten_in_place(theirs.file("stock.sqlite"), 16384);
    spit(index, fixture->file);
    spit(index + "-wal", theirs_log);
    tu::SqliteShell tool(index);
    (void)tool.lines("SELECT count(*) FROM sqlite_master");
    const uint64_t before = serial();
    ASSERT_EQ(cv_open(index.c_str()), 0);
    for (int i = 0; i < 3 && serial() == before; ++i) (void)tu::query({{"op", "trash_batches"}});
    ASSERT_EQ(serial(), before + 1) << "the damage was not met";
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_TRUE(report.contains("kept")) << report.dump();
    EXPECT_EQ(report["rows"]["trash_log"], OLDER) << report.dump();
    EXPECT_EQ(history().size(), static_cast<size_t>(OLDER));
    const auto kept_files = kept();
    ASSERT_EQ(kept_files.size(), 2u);
    EXPECT_TRUE(slurp(dir.file(kept_files[1])) == theirs_log) << "the log did not go with the damaged file";
    tool.end();
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
}

// A recovery that cannot be made (a folder has the work file's name) leaves the damaged log as it
// was, neither applied into the file nor removed, for the next open to recover from.
TEST_F(LogDamage, ARecoveryThatFailsLeavesTheBrokenLogForTheNextOpen) {
    std::string log = fixture->log;
    log.replace(frame_at(1000), 3 * FRAME, std::string(3 * FRAME, '\0'));
    lay_out(log);
    const std::string work = index + ".recovering-" + std::to_string(::getpid());
    fs::create_directory(work);
    const uint64_t before = serial();

    ASSERT_EQ(cv_open(index.c_str()), 0);
    const json failed = tu::ok(tu::query({{"op", "recovery"}}));
    EXPECT_EQ(failed["serial"], before + 1);
    ASSERT_TRUE(failed["failed"].is_string()) << failed.dump();
    EXPECT_FALSE(tu::ok(tu::query({{"op", "trash_batches"}})).empty());
    ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    EXPECT_TRUE(kept().empty());
    EXPECT_TRUE(logtest::slurp(index + "-wal") == log) << "the log was changed";
    EXPECT_TRUE(logtest::slurp(index) == fixture->file) << "the file was changed";

    fs::remove(work);
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(serial(), before + 2);
    EXPECT_EQ(tu::ok(tu::query({{"op", "recovery"}}))["unread_changes"], 3);
    EXPECT_EQ(history().size(), static_cast<size_t>(OLDER + RECENT));
}

namespace {
namespace logtest {

constexpr int SMALL_OLDER = 10;   // the trash records the small index's file holds
constexpr int SMALL_RECENT = 40;  // those only its log holds, a transaction each

// A small index made through the core (SMALL_OLDER records in its file, SMALL_RECENT in its log,
// a few frames each: the records' pages and the header), opened with its log damaged, and
// compared with what SQLite alone reads of the same file and log.
class SmallLog : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        made = new Made;
        // Records of 3 KB: the file grows every few, which rewrites its header in any case.
        made->logged = make_logged(made->dir.file("small.sqlite"), SMALL_OLDER, SMALL_RECENT,
                                   made->dir.file("other.sqlite"), 0, 3000);
    }
    static void TearDownTestSuite() {
        delete made;
        made = nullptr;
    }

    void SetUp() override { ASSERT_GT(log().size(), static_cast<size_t>(frame_at(SMALL_RECENT))); }

    const std::string& log() const { return made->logged.log; }

    struct Opened {
        db::LogState state = db::LogState::Sound;
        std::set<int64_t> core;   // the records the core's index holds once opened
        std::set<int64_t> alone;  // those SQLite alone reads of the same file and log
        json report;              // the recovery the opening made; null for none
    };

    // Lays out the small index's file with `bad` as its log in a folder of its own, and opens
    // it through the core. The index stays in service until the next is opened.
    Opened open_with(const std::string& bad) {
        // Two folders in turn: the one the core does not have open is laid out.
        turn = !turn;
        const tu::TempDir& dir = turn ? first : second;
        const std::string index = dir.file("index.sqlite");
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        Opened out;
        out.alone = records_sqlite_alone_reads(made->logged.file, bad);
        spit(index, made->logged.file);
        spit(index + "-wal", bad);
        out.state = db::check_log(index).state;
        const auto before = db::last_recovery();
        EXPECT_EQ(cv_open(index.c_str()), 0);
        out.core = records_in(index);
        const auto after = db::last_recovery();
        if (after && (!before || after->first != before->first))
            out.report = tu::ok(tu::query({{"op", "recovery"}}));
        return out;
    }

    void TearDown() override { EXPECT_EQ(cv_open(made->dir.file("other.sqlite").c_str()), 0); }

    struct Made {
        tu::TempDir dir;
        Logged logged;
    };
    static Made* made;

    tu::TempDir first, second;
    bool turn = false;
};

SmallLog::Made* SmallLog::made = nullptr;

std::string listed(const std::set<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return out;
}

}  // namespace logtest
}  // namespace

using logtest::SmallLog;

// A frame of the first page whose bytes were torn (512 random bytes at the start of its page, in
// the middle of the page or at its end) is damage, read past like any other: the frames after it
// still hold every record. It was taken for a header of another program's file, and the whole log
// was dropped: the index kept the records of its file alone, fewer than SQLite alone read.
TEST_F(SmallLog, ATornFrameOfTheFirstPageIsDamageReadPast) {
    const int64_t frames = (static_cast<int64_t>(log().size()) - 32) / FRAME;
    const int64_t top = logtest::frame_of_page(log(), frames / 2, 1);
    ASSERT_GT(top, 0);
    std::set<int64_t> all;
    for (int i = 1; i <= logtest::SMALL_OLDER + logtest::SMALL_RECENT; ++i) all.insert(i);
    for (const int64_t at : {int64_t{0}, int64_t{100}, logtest::PAGE - 512}) {
        SCOPED_TRACE("512 random bytes at offset " + std::to_string(at) + " of the page of frame " +
                     std::to_string(top));
        std::string bad = log();
        bad.replace(frame_at(top) + 24 + at, 512, logtest::random_bytes(512, static_cast<unsigned>(at)));
        const auto opened = open_with(bad);
        EXPECT_EQ(opened.state, db::LogState::Broken);
        ASSERT_TRUE(opened.report.is_object()) << "no recovery";
        EXPECT_FALSE(opened.report.contains("foreign_log")) << opened.report.dump();
        EXPECT_EQ(opened.report["unread_changes"], 1);
        EXPECT_LT(opened.alone.size(), all.size());
        EXPECT_EQ(logtest::listed(opened.core), logtest::listed(all));
    }
}

// The log check only ever does better than SQLite alone: whatever damage a log meets (random
// bytes or zeros anywhere, over a frame of the first page or a frame's header, flipped bits, a
// cut, a damaged log header), the index the core opens holds every record SQLite alone reads of
// the same file and log, and the damage never makes the log another file's. Seeded, the same
// damages at every run.
TEST_F(SmallLog, NoDamageOfTheLogCostsARecordThatSqliteAloneReads) {
    const int64_t size = static_cast<int64_t>(log().size());
    const int64_t frames = (size - 32) / FRAME;
    std::vector<int64_t> tops;  // the frames of the first page
    for (int64_t k = 1; k <= frames; ++k)
        if (logtest::frame_of_page(log(), k, 1) == k) tops.push_back(k);
    ASSERT_GT(tops.size(), 1u);
    std::mt19937 gen(20261225);
    auto below = [&](int64_t n) {
        return static_cast<int64_t>(gen() % static_cast<uint64_t>(std::max<int64_t>(n, 1)));
    };
    int broken = 0, better = 0;
    // Under the sanitizers' checks, which make it some fifteen times slower, a fifth of them.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int DAMAGES = 64;
#else
    constexpr int DAMAGES = 320;
#endif
    for (int i = 0; i < DAMAGES; ++i) {
        std::string bad = log();
        std::string what;
        auto bytes_over = [&](int64_t at, int64_t n, bool zeros) {
            n = std::min(n, size - at);
            bad.replace(at, n, zeros ? std::string(n, '\0') : logtest::random_bytes(n, gen()));
            what = (zeros ? "zeros" : "random bytes") + std::string(" over ") + std::to_string(n) +
                   " bytes at " + std::to_string(at);
        };
        switch (i % 8) {
            case 0: {  // over the start of the page of a frame of the first page
                const int64_t k = tops[below(tops.size())];
                bytes_over(frame_at(k) + 24, 16 + below(logtest::PAGE - 16), false);
                break;
            }
            case 1: {  // inside the page of a frame of the first page
                const int64_t k = tops[below(tops.size())], at = below(logtest::PAGE);
                bytes_over(frame_at(k) + 24 + at, 1 + below(logtest::PAGE - at), false);
                break;
            }
            case 2:
                bytes_over(32 + below(size - 32), 1 + below(2 * FRAME), false);
                break;
            case 3:
                bytes_over(32 + below(size - 32), 1 + below(3 * FRAME), true);
                break;
            case 4:  // a frame's header
                bytes_over(frame_at(1 + below(frames)), 24, false);
                break;
            case 5: {
                const int flips = 1 + static_cast<int>(below(4));
                what = std::to_string(flips) + " bits flipped at";
                for (int f = 0; f < flips; ++f) {
                    const int64_t at = below(size);
                    bad[at] = static_cast<char>(bad[at] ^ (1 << below(8)));
                    what += " " + std::to_string(at);
                }
                break;
            }
            case 6:
                bad.resize(32 + below(size - 32));
                what = "cut at " + std::to_string(bad.size());
                break;
            default:
                bytes_over(below(32), 1 + below(32), false);
                what += " (the log's header)";
                break;
        }
        SCOPED_TRACE(what);
        const auto opened = open_with(bad);
        std::set<int64_t> lost;
        std::set_difference(opened.alone.begin(), opened.alone.end(), opened.core.begin(), opened.core.end(),
                            std::inserter(lost, lost.end()));
        EXPECT_TRUE(lost.empty()) << "lost " << logtest::listed(lost) << " of " << opened.alone.size()
                                  << " SQLite alone reads";
        EXPECT_NE(opened.state, db::LogState::Foreign);
        if (opened.state == db::LogState::Broken) ++broken;
        if (opened.core.size() > opened.alone.size()) ++better;
    }
    // The damages were of every kind: many broke the log, and the core read past them.
    EXPECT_GT(broken, DAMAGES / 5);
    EXPECT_GT(better, DAMAGES / 5);
}

// A log being written is read as the writer leaves it at each moment: a frame can be read with
// its header and half its page written, while the frames after it are written whole before the
// reading reaches them. Read so once, the log shows committed frames past a frame that does not
// chain; read again, it is whole. (A log begun again over the one before, which holds old bytes
// where the frame was half written.)
TEST_F(SmallLog, AFrameReadHalfWrittenIsReadAgainAndNotTakenForDamage) {
    const std::string index = first.file("index.sqlite");
    spit(index, made->logged.file);
    spit(index + "-wal", log());
    std::string again = "PRAGMA wal_checkpoint(PASSIVE);";
    for (int i = 1; i <= 5; ++i)
        again += "BEGIN; INSERT INTO trash_log(batch, original, trashed, size) VALUES('y', '/d/item-" +
                 std::to_string(1000 + i) +
                 ".bin', '/T/y', 1); PRAGMA application_id = " + std::to_string(db::APPLICATION_ID) +
                 "; COMMIT;";
    logtest::sql_leaving_log(index, again);
    const std::string whole = slurp(index + "-wal");
    ASSERT_EQ(whole.size(), log().size()) << "the log was not begun again over the one before";
    ASSERT_EQ(db::check_log(index).state, db::LogState::Sound);

    // The frame caught half written: one of the first transactions, whose second half differs
    // from the bytes the log before left there.
    const int64_t rest = FRAME - 24 - logtest::PAGE / 2;
    int64_t k = 2;
    while (k < 6 && whole.compare(frame_at(k + 1) - rest, rest, log(), frame_at(k + 1) - rest, rest) == 0)
        ++k;
    const int64_t half = frame_at(k + 1) - rest;
    std::string caught = whole;
    caught.replace(half, rest, log().substr(half, rest));
    ASSERT_FALSE(caught == whole);
    spit(index + "-wal", caught);
    EXPECT_EQ(db::check_log(index).state, db::LogState::Broken) << "the frame as it was caught is no damage";

    // The writer ends the frame while the check reads the frames after it.
    spit(index + "-wal", caught);
    bool ended = false;
    db::on_log_frame_read([&](uint64_t frame) {
        if (ended || frame != static_cast<uint64_t>(k)) return;  // before the frame after it (counted from 0)
        const int fd = ::open((index + "-wal").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, whole.data() + half, rest, half), rest);
        ::close(fd);
        ended = true;
    });
    const db::LogState state = db::check_log(index).state;
    db::on_log_frame_read({});
    EXPECT_TRUE(ended);
    EXPECT_EQ(state, db::LogState::Sound);
}

// The index moved away (to the Trash, as a file of the user's) with its log left at its name: the
// next start made a new, empty index, set the log aside and said the index was as it was before
// that log, though every record was gone. The recovery now says the index was made new.
TEST(LogOfAGoneIndex, IsSetAsideBesideANewIndexThatIsSaidToBeNew) {
    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    const std::string index = dir.file("index.sqlite");
    const logtest::Logged was = logtest::make_logged(index, 3, 4, dir.file("other.sqlite"));
    ASSERT_FALSE(was.log.empty());
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(index + suffix);
    logtest::spit(index + "-wal", was.log);
    logtest::spit(index + "-shm", was.shm);

    ASSERT_EQ(cv_open(index.c_str()), 0);
    const json report = tu::ok(tu::query({{"op", "recovery"}}));
    ASSERT_TRUE(report.contains("foreign_log")) << report.dump();
    EXPECT_EQ(report["index_new"], true) << report.dump();
    EXPECT_TRUE(logtest::slurp(report["foreign_log"].get<std::string>()) == was.log);
    EXPECT_EQ(count_of(index, "SELECT count(*) FROM trash_log"), 0);
    ASSERT_EQ(cv_open(dir.file("other.sqlite").c_str()), 0);
}

TEST(LogState, PrintsItsName) {
    EXPECT_EQ(::testing::PrintToString(db::LogState::Sound), "Sound");
    EXPECT_EQ(::testing::PrintToString(db::LogState::Broken), "Broken");
    EXPECT_EQ(::testing::PrintToString(db::LogState::Foreign), "Foreign");
}
