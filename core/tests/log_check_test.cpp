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
#include <sstream>

#include "corvane.h"
#include "db/recover.h"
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

void trash(int i) {
    tu::ok(tu::query({{"op", "trash_record"},
                      {"batch", "b" + std::to_string(i)},
                      {"items",
                       {{{"original", "/d/item-" + std::to_string(i) + ".bin"},
                         {"trashed", "/T/item-" + std::to_string(i) + ".bin"},
                         {"size", i}}}}}));
}

// An index made through the core: OLDER trash records folded into its file, then RECENT more,
// one request each, that only its log holds (a reader kept the core's checkpoints from copying
// them), taken as they lay on disk.
class LogDamage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        fixture = new Fixture;
        const std::string made = fixture->dir.file("made.sqlite");
        ASSERT_EQ(cv_open(made.c_str()), 0);
        for (int i = 1; i <= OLDER; ++i) trash(i);
        tu::sql(made, "PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(made.c_str(), &reader), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM trash_log;", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        for (int i = OLDER + 1; i <= OLDER + RECENT; ++i) trash(i);
        fixture->file = slurp(made);
        fixture->log = slurp(made + "-wal");
        fixture->shm = slurp(made + "-shm");
        sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(reader);
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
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
    std::vector<std::string> kept() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with("index.sqlite.damaged-"))
                out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    uint64_t serial() { return db::last_recovery() ? db::last_recovery()->first : 0; }

    // The ids and originals of the index's trash history.
    json history() { return tu::rows(index, "SELECT id, original FROM trash_log ORDER BY id"); }

    struct Fixture {
        tu::TempDir dir;
        std::string file, log, shm;  // the index's file, its log and the log's index
    };
    static Fixture* fixture;

    tu::TempDir dir;
    tu::ScopedEnv home{"HOME", dir.file("home")};
    std::string index = dir.file("index.sqlite");
};

LogDamage::Fixture* LogDamage::fixture = nullptr;

// Whether `rows` (id, original) are trash records as trash() wrote them, ids in order.
void expect_recorded(const json& rows) {
    for (const auto& r : rows)
        EXPECT_EQ(r[1], "/d/item-" + std::to_string(r[0].get<int>()) + ".bin") << r.dump();
}

}  // namespace logtest
}  // namespace

using logtest::FRAME;
using logtest::frame_at;
using logtest::LogDamage;
using logtest::OLDER;
using logtest::RECENT;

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

TEST_F(LogDamage, AnotherProgramsLogBesideTheIndexIsNeverApplied) {
    for (const int page : {4096, 16384}) {
        SCOPED_TRACE(page);
        // Their file in WAL mode, its log kept as it lay while their program had it open.
        tu::TempDir theirs;
        const std::string file = theirs.file("people.sqlite");
        logtest::sql_leaving_log(file, "PRAGMA page_size = " + std::to_string(page) +
                                           "; PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                           "CREATE TABLE people(name TEXT, born INTEGER);"
                                           "INSERT INTO people VALUES('A', 1970), ('B', 1980);");
        const std::string log = logtest::slurp(file + "-wal");
        ASSERT_FALSE(log.empty());
        lay_out(log);
        EXPECT_EQ(db::check_log(index).state, db::LogState::Foreign);
        const uint64_t before = serial();

        ASSERT_EQ(cv_open(index.c_str()), 0);
        ASSERT_EQ(serial(), before + 1) << "no recovery";
        const auto names = kept();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(logtest::slurp(dir.file(names[1])) == log);

        // The index holds what its file held, and nothing of theirs.
        const json rows = history();
        logtest::expect_recorded(rows);
        EXPECT_EQ(rows.size(), static_cast<size_t>(OLDER));
        EXPECT_EQ(tu::rows(index, "SELECT count(*) FROM sqlite_master WHERE name = 'people'"),
                  json::array({0}));
        EXPECT_EQ(tu::ok(tu::query({{"op", "recovery"}}))["unread_changes"], 0);
        EXPECT_EQ(tu::rows(index, "PRAGMA quick_check"), json::array({"ok"}));
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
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
        // of the one before stay after the new ones.
        {"a log begun again over the one before",
         [&] {
             lay_out(fixture->log);
             logtest::sql_leaving_log(index,
                                      "PRAGMA wal_checkpoint(PASSIVE);"
                                      "INSERT INTO trash_log(batch, original, trashed, size) "
                                      "VALUES('y', '/d/item-9999.bin', '/T/y', 1);");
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
        const int64_t count = tu::rows(index, "SELECT count(*) FROM trash_log")[0];
        if (k.rows >= 0)
            EXPECT_EQ(count, k.rows);
        else
            EXPECT_GT(count, OLDER);
        EXPECT_FALSE(rows.empty());
        ASSERT_EQ(cv_open(fixture->dir.file("other.sqlite").c_str()), 0);
    }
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
