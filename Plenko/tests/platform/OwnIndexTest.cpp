// Plenko moved its own index to the Trash when asked, and the files beside it one by one: the
// log and shared memory stayed behind without it, and the next start made a new, empty index.
// The index, every file the core keeps beside it and a folder holding it are now refused by
// every move, by device and inode whatever name reaches them: a hard link, a symbolic link, a
// new name given while the index is open.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "FileMove.h"
#include "OwnIndex.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using TestEnv::writeFile;

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

int trashedCount() {
    int n = 0;
    QDirIterator items(FreedesktopTrash::homeTrash() + QStringLiteral("/files"),
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (items.hasNext()) {
        items.next();
        ++n;
    }
    QDirIterator infos(FreedesktopTrash::homeTrash() + QStringLiteral("/info"), QDir::Files | QDir::Hidden);
    while (infos.hasNext()) {
        infos.next();
        ++n;
    }
    return n;
}

class OwnIndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("ownindex")) + QStringLiteral("/data/Plenko");
        ASSERT_TRUE(QDir().mkpath(dir));
        index = dir + QStringLiteral("/index.sqlite");
        ASSERT_EQ(sqlite3_open(QFile::encodeName(index).constData(), &conn), SQLITE_OK);
        exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
        for (const char* beside : {".lock", ".scan-lock", ".foreign-2026-12-01-101010-wal",
                                   ".damaged-2026-12-01-101010", ".damaged-2026-12-01-101010-wal"})
            writeFile(index + QLatin1String(beside), "x");
        writeFile(index + QStringLiteral("-journal"), "");
        OwnIndex::set(index);
        trashedBefore = trashedCount();
    }
    void TearDown() override {
        OwnIndex::set(QString());
        sqlite3_close(conn);
    }
    void exec(const char* sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(conn, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    // Neither the Trash nor a plain move takes `path`, and what it names stays as it was.
    void expectRefused(const QString& path, const QString& why) {
        SCOPED_TRACE(path.toStdString());
        const ino_t before = inodeOf(path);
        ASSERT_NE(before, 0u);
        const Trash::Moved moved = Trash::system().moveToTrash(path);
        ASSERT_TRUE(moved.error.has_value()) << "moved to " << moved.location.toStdString();
        EXPECT_EQ(*moved.error, why);
        EXPECT_TRUE(moved.location.isEmpty());
        const QString elsewhere = TestEnv::freshDir(QStringLiteral("ownindex-target")) + QStringLiteral("/x");
        for (const FileMove::Route route : {FileMove::Route::System, FileMove::Route::WithoutNoReplaceRename,
                                            FileMove::Route::AcrossFileSystems}) {
            FileMove::forceRoute(route);
            const std::optional<QString> failed = FileMove::withoutReplacing(path, elsewhere);
            FileMove::forceRoute(FileMove::Route::System);
            EXPECT_EQ(failed.value_or(QString()), why) << "route " << int(route);
        }
        EXPECT_FALSE(QFile::exists(elsewhere));
        EXPECT_EQ(inodeOf(path), before);
        EXPECT_EQ(trashedCount(), trashedBefore) << "something was put in the Trash";
    }

    QString dir, index;
    sqlite3* conn = nullptr;
    int trashedBefore = 0;
};

const QString kPart = QStringLiteral("It is part of Plenko's index, which Plenko never moves");
const QString kHolds = QStringLiteral("It holds Plenko's index, which Plenko never moves");

}  // namespace

TEST_F(OwnIndexTest, TheIndexAndEveryFileBesideItStay) {
    ASSERT_TRUE(QFile::exists(index + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::exists(index + QStringLiteral("-shm")));
    for (const char* name :
         {"", "-wal", "-shm", "-journal", ".lock", ".scan-lock", ".foreign-2026-12-01-101010-wal",
          ".damaged-2026-12-01-101010", ".damaged-2026-12-01-101010-wal"})
        expectRefused(index + QLatin1String(name), kPart);
    // The folders that hold it, up to the home.
    expectRefused(dir, kHolds);
    expectRefused(QFileInfo(dir).path(), kHolds);
}

TEST_F(OwnIndexTest, AnyOtherNameOfTheIndexIsRefusedToo) {
    const QString other = TestEnv::freshDir(QStringLiteral("ownindex-names"));
    const QString hard = other + QStringLiteral("/copy.sqlite");
    ASSERT_EQ(::link(QFile::encodeName(index).constData(), QFile::encodeName(hard).constData()), 0);
    expectRefused(hard, kPart);
    const QString soft = other + QStringLiteral("/link.sqlite");
    ASSERT_TRUE(QFile::link(index, soft));
    expectRefused(soft, kPart);
    const QString softLog = other + QStringLiteral("/link.sqlite-wal");
    ASSERT_TRUE(QFile::link(index + QStringLiteral("-wal"), softLog));
    expectRefused(softLog, kPart);
    // Reached through a linked folder.
    const QString linkedFolder = other + QStringLiteral("/linked");
    ASSERT_TRUE(QFile::link(dir, linkedFolder));
    expectRefused(linkedFolder + QStringLiteral("/index.sqlite"), kPart);

    // A new name while the index is open, in a folder of its own: the file and the folder that
    // holds it now.
    const QString moved = dir + QStringLiteral("/sub");
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_EQ(
        ::rename(QFile::encodeName(index).constData(), QFile::encodeName(moved + "/renamed.db").constData()),
        0);
    expectRefused(moved + QStringLiteral("/renamed.db"), kPart);
    expectRefused(moved, kHolds);
    exec("INSERT INTO t VALUES (2);");  // the connection still has it
}

TEST_F(OwnIndexTest, TheUsersOwnFilesBesideItMove) {
    // Names that only begin like the index's, another database and a user's index of the same
    // name elsewhere are ordinary files.
    const QString elsewhere =
        TestEnv::freshDir(QStringLiteral("ownindex-user")) + QStringLiteral("/index.sqlite");
    writeFile(elsewhere, "mine");
    for (const QString& path : {index + QStringLiteral(".txt"), dir + QStringLiteral("/places.sqlite"),
                                dir + QStringLiteral("/index.sqlite-walnut"), elsewhere}) {
        SCOPED_TRACE(path.toStdString());
        if (!QFile::exists(path)) writeFile(path, "user's");
        EXPECT_EQ(OwnIndex::refusal(path), std::nullopt);
        const Trash::Moved moved = Trash::system().moveToTrash(path);
        EXPECT_FALSE(moved.error.has_value()) << moved.error.value_or(QString()).toStdString();
        EXPECT_FALSE(QFile::exists(path));
    }
    // A folder beside the index's folder, and with no index named, anything at all.
    const QString beside = QFileInfo(dir).path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(beside));
    EXPECT_EQ(OwnIndex::refusal(beside), std::nullopt);
    OwnIndex::set(QString());
    EXPECT_EQ(OwnIndex::refusal(index), std::nullopt);
    EXPECT_EQ(OwnIndex::refusal(dir), std::nullopt);
}

TEST(OwnIndexNames, TheFilesBesideTheIndexByName) {
    const QString i = QStringLiteral("index.sqlite");
    const struct {
        const char* name;
        bool own;
    } cases[] = {{"index.sqlite", true},
                 {"index.sqlite-wal", true},
                 {"index.sqlite-shm", true},
                 {"index.sqlite-journal", true},
                 {"index.sqlite.lock", true},
                 {"index.sqlite.scan-lock", true},
                 {"index.sqlite.foreign-2026-12-01-101010-wal", true},
                 {"index.sqlite.damaged-2026-12-01-101010", true},
                 {"index.sqlite.new-12-0", true},
                 {"index.sqlite.recovering-12", true},
                 {"index.sqlite.txt", false},
                 {"index.sqlite-walnut", false},
                 {"index.sqlit", false},
                 {"my-index.sqlite", false},
                 {"places.sqlite-wal", false}};
    for (const auto& c : cases)
        EXPECT_EQ(OwnIndex::namesIndexFile(i, QString::fromLatin1(c.name)), c.own) << c.name;
    EXPECT_FALSE(OwnIndex::namesIndexFile(QString(), i));
}
