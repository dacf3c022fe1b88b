// What keeps this process from robbing its own connections of their locks, and from judging a
// log it must not. Each guard was covered by another, so that a test of the whole never saw one
// of them go: each is tested here by itself, while a connection of this process is inside a read
// transaction, and the locks the process holds are read from /proc/locks after.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "corvane.h"
#include "db/alone.h"
#include "db/log_check.h"
#include "db/own_files.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "test_util.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace tu = testutil;

namespace {

// The locks this process holds on the file at `path`.
std::vector<tu::FileLock> own_locks(const std::string& path) {
    auto all = tu::locks_on(path);
    std::erase_if(all, [](const tu::FileLock& l) { return l.pid != ::getpid(); });
    return all;
}

// The rows of `sql` on `c`, the first column of each as text.
std::vector<std::string> column(sqlite3* c, const std::string& sql) {
    std::vector<std::string> out;
    db::Stmt st(c, sql);
    EXPECT_TRUE(st.ok()) << st.status().message();
    if (!st.ok()) return out;
    EXPECT_TRUE(st.walk([&](const db::Stmt& r) { out.push_back(r.as_text(0)); }));
    return out;
}

class OwnGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        auto w = db::open(index);
        ASSERT_TRUE(w) << w.message();
        conn = std::move(w).value();
        // A scan of this process under way: another open for writing must not take it for one
        // that was cut short.
        ASSERT_TRUE(db::exec(
            conn.get(), "INSERT INTO scans(root, started_at, state) VALUES ('/home/someone', 1, 'running')"));
        ASSERT_TRUE(db::exec(conn.get(), "BEGIN"));
        ASSERT_EQ(column(conn.get(), "SELECT state FROM scans"), std::vector<std::string>{"running"});
        db_locks = own_locks(index);
        shm_locks = own_locks(index + "-shm");
        ASSERT_FALSE(db_locks.empty()) << "the read transaction holds no lock on the file";
        ASSERT_FALSE(shm_locks.empty()) << "the read transaction holds no lock on the shared memory";
    }
    void TearDown() override {
        if (conn) (void)db::exec(conn.get(), "COMMIT");
    }

    // The locks of the read transaction are all still held.
    void locks_kept() {
        EXPECT_EQ(own_locks(index), db_locks);
        EXPECT_EQ(own_locks(index + "-shm"), shm_locks);
    }

    tu::TempDir dir;
    std::string index = dir.file("index.sqlite");
    db::Conn conn;
    std::vector<tu::FileLock> db_locks, shm_locks;
};

}  // namespace

// The proof that nobody has the index open is not taken, nor the test of it made, on a file this
// process has open: taking it opens the file, and closing that would drop the locks.
TEST_F(OwnGuard, TheProofIsRefusedOnAFileThisProcessHasOpen) {
    EXPECT_TRUE(db::has_open(index));
    EXPECT_FALSE(db::Alone::take(index).has_value());
    locks_kept();
    EXPECT_FALSE(db::Alone::now(index));
    locks_kept();
}

// Reading the file or its shared memory outside SQLite is refused with EBUSY (closing either
// would drop SQLite's locks on it); the log and the journal, which SQLite locks nothing of, open.
TEST_F(OwnGuard, OutsideReadsOfTheFileAndItsSharedMemoryAreRefused) {
    for (const std::string& file : {index, index + "-shm"}) {
        SCOPED_TRACE(file);
        errno = 0;
        const int fd = db::open_unlocked(file, O_RDONLY | O_NONBLOCK);
        const int why = errno;
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(why, EBUSY) << std::strerror(why);
        locks_kept();
    }
    const int fd = db::open_unlocked(index + "-wal", O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    locks_kept();
}

// Another open for writing of a file this process has open goes through SQLite only, and leaves
// the index as it is: the scan under way stays running, and nothing is written.
TEST_F(OwnGuard, AFurtherOpenReadsNothingOutsideSQLiteAndWritesNothing) {
    const auto log_before = fs::file_size(index + "-wal");
    {
        auto again = db::open(index);
        ASSERT_TRUE(again) << again.message();
        locks_kept();
        EXPECT_EQ(column(again->get(), "SELECT state FROM scans"), std::vector<std::string>{"running"});
        EXPECT_EQ(fs::file_size(index + "-wal"), log_before);
    }
    locks_kept();
}

namespace {

// The default VFS with one read made to fail: once armed, the first read of a database file that
// a connection opened for writing without "immutable" (the first of the two checks of a log,
// which reads the file with its log) fails as a disk's read error does.
struct FailingReads {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    sqlite3_io_methods methods{};
    std::atomic<int> armed{0};
    std::atomic<int> failed{0};
};
FailingReads& failing() {
    static FailingReads f;
    return f;
}

struct ShimFile {
    sqlite3_file head;
    bool fails = false;  // a database file opened for writing, read with its log
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + OFFSET); }
    static constexpr size_t OFFSET = (sizeof(sqlite3_file) + sizeof(bool) + 15) / 16 * 16;
};
sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real();
}

int shim_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
    if (reinterpret_cast<ShimFile*>(f)->fails) {
        int left = failing().armed.load();
        while (left > 0)
            if (failing().armed.compare_exchange_weak(left, left - 1)) {
                failing().failed.fetch_add(1);
                return SQLITE_IOERR_READ;
            }
    }
    return real(f)->pMethods->xRead(real(f), out, n, at);
}

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* file = reinterpret_cast<ShimFile*>(f);
    file->head.pMethods = nullptr;
    sqlite3_vfs* base = failing().base;
    const int rc = base->xOpen(base, name, file->real(), flags, out);
    if (rc != SQLITE_OK) return rc;
    file->fails = (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE) && name &&
                  !sqlite3_uri_boolean(name, "immutable", 0);
    file->head.pMethods = &failing().methods;
    return SQLITE_OK;
}

// Puts the failing VFS in place of the default one for the life of the object.
class FailingVfs {
  public:
    FailingVfs() {
        FailingReads& f = failing();
        f.armed.store(0);
        f.failed.store(0);
        f.base = sqlite3_vfs_find(nullptr);
        f.vfs = *f.base;
        f.vfs.zName = "failing-reads";
        f.vfs.szOsFile = static_cast<int>(ShimFile::OFFSET) + f.base->szOsFile;
        f.vfs.xOpen = shim_open;
        sqlite3_io_methods& m = f.methods;
        m.iVersion = 3;
        m.xClose = [](sqlite3_file* x) { return real(x)->pMethods->xClose(real(x)); };
        m.xRead = shim_read;
        m.xWrite = [](sqlite3_file* x, const void* p, int n, sqlite3_int64 at) {
            return real(x)->pMethods->xWrite(real(x), p, n, at);
        };
        m.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) {
            return real(x)->pMethods->xTruncate(real(x), n);
        };
        m.xSync = [](sqlite3_file* x, int flags) { return real(x)->pMethods->xSync(real(x), flags); };
        m.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) {
            return real(x)->pMethods->xFileSize(real(x), n);
        };
        m.xLock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xLock(real(x), l); };
        m.xUnlock = [](sqlite3_file* x, int l) { return real(x)->pMethods->xUnlock(real(x), l); };
        m.xCheckReservedLock = [](sqlite3_file* x, int* r) {
            return real(x)->pMethods->xCheckReservedLock(real(x), r);
        };
        m.xFileControl = [](sqlite3_file* x, int op, void* arg) {
            return real(x)->pMethods->xFileControl(real(x), op, arg);
        };
        m.xSectorSize = [](sqlite3_file* x) { return real(x)->pMethods->xSectorSize(real(x)); };
        m.xDeviceCharacteristics = [](sqlite3_file* x) {
            return real(x)->pMethods->xDeviceCharacteristics(real(x));
        };
        m.xShmMap = [](sqlite3_file* x, int page, int size, int extend, void volatile** p) {
            return real(x)->pMethods->xShmMap(real(x), page, size, extend, p);
        };
        m.xShmLock = [](sqlite3_file* x, int at, int n, int flags) {
            return real(x)->pMethods->xShmLock(real(x), at, n, flags);
        };
        m.xShmBarrier = [](sqlite3_file* x) { real(x)->pMethods->xShmBarrier(real(x)); };
        m.xShmUnmap = [](sqlite3_file* x, int del) { return real(x)->pMethods->xShmUnmap(real(x), del); };
        m.xFetch = [](sqlite3_file* x, sqlite3_int64 at, int n, void** p) {
            return real(x)->pMethods->xFetch(real(x), at, n, p);
        };
        m.xUnfetch = [](sqlite3_file* x, sqlite3_int64 at, void* p) {
            return real(x)->pMethods->xUnfetch(real(x), at, p);
        };
        m_ok = sqlite3_vfs_register(&f.vfs, 1) == SQLITE_OK;
    }
    ~FailingVfs() {
        if (m_ok) sqlite3_vfs_unregister(&failing().vfs);
    }
    bool ok() const { return m_ok; }
    // The next `n` reads of such a file fail.
    void fail_next(int n) { failing().armed.store(n); }
    int failed() const { return failing().failed.load(); }

  private:
    bool m_ok = false;
};

// The files beside the index whose names begin with `prefix`.
std::vector<std::string> beside(const std::string& index, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(index).parent_path()))
        if (e.path().filename().string().starts_with(fs::path(index).filename().string() + prefix))
            out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

// A check of a log that could not be made (a read error in the check of the file with its log)
// was counted as one that found the file not whole: with the other check finding it whole
// without the log, the index's own log was set aside as written on another version of the file,
// and what it held was lost. A check that could not run tells nothing: the log stays, and is
// applied.
TEST(LogJudgement, ACheckThatCouldNotRunLeavesTheFilesOwnLog) {
    tu::TempDir dir;
    const std::string index = dir.file("index.sqlite");
    {
        // The index's own log of committed changes, left as a killed writer leaves it.
        auto w = db::open(index);
        ASSERT_TRUE(w) << w.message();
        ASSERT_TRUE(
            db::exec(w->get(), "INSERT INTO rules(kind, pattern) VALUES ('protect', '/kept-in-the-log')"));
        ASSERT_EQ(sqlite3_db_config(w->get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    }
    ASSERT_GT(fs::file_size(index + "-wal"), 0u);
    ASSERT_EQ(db::check_log(index).state, db::LogState::Sound);
    ASSERT_GT(db::check_log(index).frames, 0u);

    FailingVfs vfs;
    ASSERT_TRUE(vfs.ok());
    vfs.fail_next(1);
    ASSERT_EQ(cv_open(index.c_str()), 0);
    EXPECT_EQ(vfs.failed(), 1) << "the check with the log never read the file";
    EXPECT_EQ(beside(index, ".foreign-"), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(index + "-wal"));
    const json report = tu::ok(tu::query(json{{"op", "recovery"}}));
    EXPECT_FALSE(report.is_object() && report.contains("foreign_log")) << report.dump();
    EXPECT_NE(tu::ok(tu::query(json{{"op", "rules"}})).dump().find("/kept-in-the-log"), std::string::npos);
}

// While another process has the index open, its shared memory is live: it may count frames that
// the log file, as this process read it a moment before, does not hold (a writer's commit in
// between). Read as a count of committed frames, it made a log being written look cut short,
// damaged. Here a second process has written and has the index open, and its shared memory counts
// one frame more than the log file holds: the log is sound.
TEST(LogJudgement, TheLiveSharedMemoryOfAnotherProcessIsNoCountOfTheLogsFrames) {
    tu::TempDir dir;
    const std::string index = dir.file("index.sqlite");
    tu::Piped writer({CORE_PROCESS, index});
    for (const char* pattern : {"/a", "/b"}) {
        ASSERT_TRUE(writer.send(
            "q " + json{{"op", "rule_add"}, {"kind", "protect"}, {"pattern", pattern}}.dump() + "\n"));
        const auto answer = writer.line();
        ASSERT_TRUE(answer && answer->starts_with(R"({"ok")")) << answer.value_or("(ended)");
    }
    const db::LogCheck before = db::check_log(index);
    ASSERT_EQ(before.state, db::LogState::Sound);
    ASSERT_GE(before.frames, 2u);
    // The log file one frame short of what the writer's shared memory counts.
    const auto size = fs::file_size(index + "-wal");
    fs::resize_file(index + "-wal", size - (24 + before.page_size));
    const db::LogCheck check = db::check_log(index);
    EXPECT_EQ(check.state, db::LogState::Sound);
    EXPECT_EQ(check.unread, 0u);
    writer.kill();
}
