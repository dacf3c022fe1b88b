// The SQLite files the application keeps open are SQLite's alone: a preview or a hash that opened
// and closed the index (by any name or link, or its log or shared memory) dropped the process's
// POSIX locks on it, and the next other program to close its connection deleted the log under
// the application's connections. Every open of such a file is now refused before anything is
// opened, while SQLite itself goes on opening its files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "OwnFiles.h"
#include "PosixLocks.h"
#include "SqliteCode.h"
#include "TestMain.h"

namespace {

class OwnFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("ownfiles"));
        db = dir + QStringLiteral("/index.sqlite");
        ASSERT_EQ(SqliteCode{sqlite3_open(QFile::encodeName(db).constData(), &conn)}, SqliteCode{SQLITE_OK});
        exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
        ASSERT_TRUE(QFile::exists(db + QStringLiteral("-wal")));
        ASSERT_TRUE(locked()) << "SQLite holds no lock to keep";
    }
    void TearDown() override {
        if (kept) OwnFiles::release(db);
        sqlite3_close(conn);
    }
    void exec(const char* sql) {
        char* error = nullptr;
        ASSERT_EQ(SqliteCode{sqlite3_exec(conn, sql, nullptr, nullptr, &error)}, SqliteCode{SQLITE_OK})
            << (error ? error : "");
    }
    bool locked() const {
        return PosixLocks::holds(::getpid(), db) &&
               PosixLocks::holds(::getpid(), db + QStringLiteral("-shm"));
    }
    std::string local(const QString& name) const { return QFile::encodeName(dir + name).toStdString(); }

    QString dir, db;
    sqlite3* conn = nullptr;
    bool kept = false;
};

// An open that answers a descriptor (or -1); closed here when it opened.
using Opener = std::function<int()>;

int closed(int fd) {
    if (fd >= 0) ::close(fd);
    return fd;
}

int closed(FILE* f) {
    if (!f) return -1;
    std::fclose(f);
    return 0;
}

// A refused open printed a bare SQLite code ("14"); it prints what the code means.
TEST(SqliteCodes, PrintWhatTheyMean) {
    EXPECT_EQ(testing::PrintToString(SqliteCode{SQLITE_CANTOPEN}), "14 (unable to open database file)");
}

}  // namespace

TEST_F(OwnFilesTest, EveryOpenOfAKeptFileOrItsCompanionsIsRefusedAndTheLocksStay) {
    const std::string index = local(QStringLiteral("/index.sqlite"));
    ASSERT_EQ(::symlink(index.c_str(), local(QStringLiteral("/link")).c_str()), 0);
    ASSERT_EQ(::link((index + "-wal").c_str(), local(QStringLiteral("/log-twin")).c_str()), 0);
    // A journal left by a crash is the index's too.
    QFile journal(db + QStringLiteral("-journal"));
    ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
    journal.close();
    OwnFiles::keep(db);
    kept = true;
    ASSERT_TRUE(OwnFiles::isOwn(db));
    ASSERT_TRUE(OwnFiles::isOwn(dir + QStringLiteral("/log-twin")));

    const int folder = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const struct Case {
        const char* name;
        Opener open;
    } cases[] = {
        {"open", [&] { return closed(::open(index.c_str(), O_RDONLY)); }},
        {"open for writing", [&] { return closed(::open(index.c_str(), O_RDWR)); }},
        {"the log", [&] { return closed(::open((index + "-wal").c_str(), O_RDONLY)); }},
        {"the shared memory", [&] { return closed(::open((index + "-shm").c_str(), O_RDONLY)); }},
        {"the journal", [&] { return closed(::open((index + "-journal").c_str(), O_RDONLY)); }},
        {"a link", [&] { return closed(::open(local(QStringLiteral("/link")).c_str(), O_RDONLY)); }},
        {"a second name of the log",
         [&] { return closed(::open(local(QStringLiteral("/log-twin")).c_str(), O_RDONLY)); }},
        {"another path",
         [&] { return closed(::open(local(QStringLiteral("/./index.sqlite")).c_str(), O_RDONLY)); }},
        {"openat", [&] { return closed(::openat(folder, "index.sqlite-shm", O_RDONLY | O_CLOEXEC)); }},
        {"open64", [&] { return closed(::open64(index.c_str(), O_RDONLY)); }},
        {"fopen", [&] { return closed(std::fopen(index.c_str(), "rb")); }},
        {"fopen with a character set", [&] { return closed(std::fopen(index.c_str(), "r,ccs=UTF-8")); }},
        // "t" is a text mode glibc takes and ignores: the mode still reads.
        {"fopen as text", [&] { return closed(std::fopen(index.c_str(), "rt")); }},
        {"freopen", [&] { return closed(std::freopen(index.c_str(), "r", std::fopen("/dev/null", "r"))); }},
        {"an input stream", [&] { return std::ifstream(index).is_open() ? 0 : -1; }},
        {"QFile", [&] { return QFile(db).open(QIODevice::ReadOnly) ? 0 : -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_EQ(c.open(), -1) << "opened";
        if (std::string(c.name) != "an input stream" && std::string(c.name) != "QFile") {
            EXPECT_EQ(errno, EACCES);
        }
        EXPECT_TRUE(locked()) << "the locks went";
    }
    // A descriptor of O_PATH reads nothing and drops no lock; a link not followed is no file.
    EXPECT_GE(closed(::open(index.c_str(), O_PATH)), 0);
    EXPECT_EQ(closed(::open(local(QStringLiteral("/link")).c_str(), O_RDONLY | O_NOFOLLOW)), -1);
    EXPECT_EQ(errno, ELOOP);
    ::close(folder);
    EXPECT_TRUE(locked());

    // SQLite itself still opens them: a second connection reads and writes.
    sqlite3* second = nullptr;
    ASSERT_EQ(SqliteCode{sqlite3_open(index.c_str(), &second)}, SqliteCode{SQLITE_OK});
    EXPECT_EQ(SqliteCode{sqlite3_exec(second, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr)},
              SqliteCode{SQLITE_OK})
        << sqlite3_errmsg(second);
    sqlite3_close(second);
    EXPECT_TRUE(locked());

    // Another user of SQLite in the process (a picture library asking whether a file is a
    // database of its own) opens the index, its log and its shared memory as databases: SQLite
    // keeps the index's descriptor until its locks end, the shared memory is refused.
    for (const char* name : {"", "-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(name);
        sqlite3* other = nullptr;
        const int rc = sqlite3_open_v2((index + name).c_str(), &other, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK)
            (void)sqlite3_exec(other, "SELECT * FROM sqlite_master", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        EXPECT_TRUE(locked()) << "the locks went";
    }

    // Another file beside them opens; once let go, the index does too.
    QFile other(dir + QStringLiteral("/other.sqlite"));
    EXPECT_TRUE(other.open(QIODevice::WriteOnly));
    OwnFiles::release(db);
    kept = false;
    EXPECT_FALSE(OwnFiles::isOwn(db));
    EXPECT_GE(closed(::open(index.c_str(), O_RDONLY)), 0);
}

// Two keeps of one file need two releases.
TEST_F(OwnFilesTest, KeepsOfOneFileCount) {
    const std::string index = local(QStringLiteral("/index.sqlite"));
    {
        const OwnFiles::Held first(db);
        {
            const OwnFiles::Held second(db);
            EXPECT_TRUE(OwnFiles::isOwn(db));
        }
        EXPECT_TRUE(OwnFiles::isOwn(db));
        EXPECT_EQ(closed(::open(index.c_str(), O_RDONLY)), -1);
    }
    EXPECT_FALSE(OwnFiles::isOwn(db));
    EXPECT_GE(closed(::open(index.c_str(), O_RDONLY)), 0);
}
