// Moves out of places that do not let go: a read-only mount (a bind mount of a folder of the
// home's own file system, a disk without a Trash folder), an original whose removal stops
// partway, and read-only folders of the user's own (Go's module cache: folders 0555, files
// 0444) to the Trash and back with their modes, next to folders of another user that are
// never made writable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cerrno>
#include <cstring>

#include "FileMove.h"
#include "PlainOwner.h"
#include "ReadOnlyMount.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using TestEnv::readFile;
using TestEnv::writeFile;

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString infoOfTrashed(const QString& trashed) {
    return FreedesktopTrash::homeTrash() + QStringLiteral("/info/") + QFileInfo(trashed).fileName() +
           QStringLiteral(".trashinfo");
}

mode_t modeBits(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Every entry below `folder` (itself as "."), by relative path: its mode, and for a file its bytes.
QMap<QString, std::pair<mode_t, QByteArray>> treeOf(const QString& folder) {
    QMap<QString, std::pair<mode_t, QByteArray>> tree;
    tree.insert(QStringLiteral("."), {modeBits(folder), QByteArray()});
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const bool isFile = QFileInfo(path).isFile();
        tree.insert(QDir(folder).relativeFilePath(path),
                    {modeBits(path), isFile ? readFile(path) : QByteArray()});
    }
    return tree;
}

class EachRoute : public ::testing::TestWithParam<FileMove::Route> {
  protected:
    void SetUp() override { FileMove::forceRoute(GetParam()); }
    void TearDown() override { FileMove::forceRoute(FileMove::Route::System); }
};

INSTANTIATE_TEST_SUITE_P(Routes, EachRoute,
                         ::testing::Values(FileMove::Route::System, FileMove::Route::AcrossFileSystems),
                         [](const ::testing::TestParamInfo<FileMove::Route>& info) {
                             return info.param == FileMove::Route::System ? "System" : "AcrossFileSystems";
                         });

// The fault: a folder of Go's module cache (0555) could not be moved to the Trash ("Permission
// denied"): a folder moved to another folder needs the write right on itself. Across file
// systems its copy was made and the original stayed, half removed. It goes now, and comes back
// with every mode and byte as it was.
TEST_P(EachRoute, AReadOnlyFolderOfTheUsersOwnGoesToTheTrashAndComesBackAsItWas) {
    const QString mod =
        TestEnv::goModule(TestEnv::freshDir(QStringLiteral("gomod")) + QStringLiteral("/mod0@v1.0.0"));
    const auto before = treeOf(mod);
    ASSERT_EQ(before.value(QStringLiteral(".")).first, 0555u);
    TestEnv::asPlainOwner([&] {
        FreedesktopTrash trash;
        const Trash::Moved moved = trash.moveToTrash(mod);
        ASSERT_FALSE(moved.error) << moved.error->toStdString();
        EXPECT_FALSE(QFileInfo::exists(mod));
        EXPECT_EQ(treeOf(moved.location), before);
        EXPECT_TRUE(QFileInfo::exists(infoOfTrashed(moved.location)));

        EXPECT_EQ(trash.putBack(moved.location, mod), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(moved.location));
        EXPECT_FALSE(QFileInfo::exists(infoOfTrashed(moved.location)));
    });
    EXPECT_EQ(treeOf(mod), before);
    EXPECT_EQ(
        entriesOf(FreedesktopTrash::homeTrash() + QStringLiteral("/files")).filter(QStringLiteral("mod0")),
        QStringList());
    TestEnv::unlock(mod);
}

// A file of a read-only folder stays, and the user reads why: taking it out would change the
// folder, which is not the item the user chose.
TEST(ReadOnlyPlaces, AFileOfAReadOnlyFolderStaysAndSaysWhy) {
    const QString mod =
        TestEnv::goModule(TestEnv::freshDir(QStringLiteral("gofile")) + QStringLiteral("/mod0@v1.0.0"));
    TestEnv::asPlainOwner([&] {
        const Trash::Moved moved = FreedesktopTrash().moveToTrash(mod + QStringLiteral("/go.mod"));
        ASSERT_TRUE(moved.error);
        EXPECT_EQ(*moved.error, QStringLiteral("The folder it is in is read-only"));
        EXPECT_TRUE(moved.location.isEmpty());
    });
    EXPECT_EQ(readFile(mod + QStringLiteral("/go.mod")), QByteArray("module example.com/org0/mod0\n"));
    EXPECT_EQ(modeBits(mod), 0555u);
    TestEnv::unlock(mod);
}

// A read-only folder of another user is never made writable to move it; the reason says whose.
TEST(ReadOnlyPlaces, AReadOnlyFolderOfAnotherUserIsNeverMadeWritable) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const QString dir = TestEnv::freshDir(QStringLiteral("theirs"));
    const QString theirs = dir + QStringLiteral("/shared");
    writeFile(theirs + QStringLiteral("/notes.txt"), QByteArray("theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0555), 0);
    for (const FileMove::Route route : {FileMove::Route::System, FileMove::Route::AcrossFileSystems}) {
        FileMove::forceRoute(route);
        TestEnv::asPlainOwner([&] {
            const Trash::Moved moved = FreedesktopTrash().moveToTrash(theirs);
            ASSERT_TRUE(moved.error);
            // Across, the check finds it before any copy is made.
            EXPECT_EQ(*moved.error, QStringLiteral("It is a read-only folder of another user"));
        });
        FileMove::forceRoute(FileMove::Route::System);
        EXPECT_EQ(modeBits(theirs), 0555u);
        EXPECT_EQ(readFile(theirs + QStringLiteral("/notes.txt")), QByteArray("theirs"));
        EXPECT_FALSE(QFileInfo::exists(FreedesktopTrash::homeTrash() + QStringLiteral("/files/shared")));
        EXPECT_FALSE(
            QFileInfo::exists(FreedesktopTrash::homeTrash() + QStringLiteral("/info/shared.trashinfo")));
    }
    ::chmod(QFile::encodeName(theirs).constData(), 0755);
}

// Across file systems an original whose removal stops partway is no move. A removal refused at
// its first entry leaves the original whole and takes the copy back; one refused later leaves
// the original without part of it, and then the whole copy stays in the Trash, with its info
// file, and the reason says where it is. Either way nothing counts as moved.
TEST(ReadOnlyPlaces, AnOriginalThatCannotBeRemovedInWholeIsNoMove) {
    FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
    const QString dir = TestEnv::freshDir(QStringLiteral("partway"));
    const QString trashFiles = FreedesktopTrash::homeTrash() + QStringLiteral("/files");
    int untouched = 0, partial = 0;
    for (int succeeding = 0; succeeding < 10; ++succeeding) {
        const QString box = dir + QStringLiteral("/box") + QString::number(succeeding);
        writeFile(box + QStringLiteral("/a.txt"), QByteArray("a"));
        writeFile(box + QStringLiteral("/sub/b.txt"), QByteArray("b"));
        writeFile(box + QStringLiteral("/sub/c.txt"), QByteArray("c"));
        const auto whole = treeOf(box);
        FileMove::failRemovalsAfter(succeeding, EACCES);
        const Trash::Moved moved = FreedesktopTrash().moveToTrash(box);
        FileMove::failRemovalsAfter(0, 0);
        if (!moved.error) {
            // Five removals: three files, "sub" and the box itself.
            EXPECT_EQ(succeeding, 5);
            EXPECT_FALSE(QFileInfo::exists(box));
            EXPECT_EQ(treeOf(moved.location), whole);
            break;
        }
        const QString copy = trashFiles + QStringLiteral("/box") + QString::number(succeeding);
        if (moved.location.isEmpty()) {
            ++untouched;
            EXPECT_EQ(treeOf(box), whole) << succeeding;
            EXPECT_FALSE(QFileInfo::exists(copy)) << succeeding;
            EXPECT_FALSE(QFileInfo::exists(infoOfTrashed(copy))) << succeeding;
            // The entry that was refused, whichever of them the folder lists first.
            EXPECT_TRUE(moved.error->startsWith(box + QLatin1Char('/')) &&
                        moved.error->endsWith(QStringLiteral(".txt: ") + systemText(EACCES)))
                << moved.error->toStdString();
        } else {
            ++partial;
            EXPECT_EQ(moved.location, copy);
            EXPECT_EQ(treeOf(copy), whole) << succeeding;
            EXPECT_TRUE(QFileInfo::exists(infoOfTrashed(copy))) << succeeding;
            EXPECT_TRUE(QFileInfo::exists(box)) << succeeding;
            EXPECT_NE(treeOf(box), whole) << succeeding;
            EXPECT_TRUE(moved.error->startsWith(QStringLiteral("Part of it could not be removed (")))
                << moved.error->toStdString();
            // The home folder written "~", as everywhere the user reads a path.
            const QString shownCopy = QLatin1Char('~') + copy.mid(QDir::homePath().size());
            ASSERT_TRUE(copy.startsWith(QDir::homePath() + QLatin1Char('/')));
            EXPECT_TRUE(moved.error->endsWith(QStringLiteral("), so a whole copy stays at ") + shownCopy))
                << moved.error->toStdString();
        }
        // No hidden work folder is left beside the Trash's items.
        EXPECT_EQ(entriesOf(trashFiles).filter(QStringLiteral(".plenko-move")), QStringList()) << succeeding;
    }
    FileMove::forceRoute(FileMove::Route::System);
    EXPECT_EQ(untouched, 1);  // only the refusal of the very first entry removes nothing
    EXPECT_EQ(partial, 4);
}

// The fault: a file on a read-only bind mount of a folder of the home's file system was "moved"
// to the home Trash: the rename failed across the mounts, the copy was made, the original could
// not be removed and the move still reported success, two copies and the space counted as freed.
TEST(ReadOnlyPlaces, NothingMovesOffAReadOnlyBindMount) {
    const QString dir = TestEnv::freshDir(QStringLiteral("robind"));
    const QString data = dir + QStringLiteral("/data");
    const QByteArray bytes = TestEnv::randomBytes(2 << 20, 9);
    writeFile(data + QStringLiteral("/big.bin"), bytes);
    writeFile(data + QStringLiteral("/album/a.jpg"), QByteArray("jpeg"));
    const ReadOnlyMount mount = ReadOnlyMount::bind(data, dir + QStringLiteral("/robind"));
    if (!mount.why().isEmpty()) GTEST_SKIP() << mount.why().toStdString();
    const QString file = dir + QStringLiteral("/robind/big.bin");
    const QString album = dir + QStringLiteral("/robind/album");
    ASSERT_EQ(readFile(file), bytes);
    const QString trash = FreedesktopTrash::homeTrash();
    QDir().mkpath(trash + QStringLiteral("/files"));
    QDir().mkpath(trash + QStringLiteral("/info"));
    const QStringList inTrash = entriesOf(trash + QStringLiteral("/files"));
    const QStringList infos = entriesOf(trash + QStringLiteral("/info"));

    for (const QString& item : {file, album}) {
        const Trash::Moved moved = FreedesktopTrash().moveToTrash(item);
        ASSERT_TRUE(moved.error) << item.toStdString();
        EXPECT_EQ(*moved.error, QStringLiteral("It is on a read-only file system"));
        EXPECT_TRUE(moved.location.isEmpty());
    }
    // Below the Trash too: the move itself finds it before anything is copied, whatever the route.
    const QString elsewhere = TestEnv::freshDir(QStringLiteral("target"));
    for (const FileMove::Route route : {FileMove::Route::System, FileMove::Route::AcrossFileSystems}) {
        FileMove::forceRoute(route);
        for (const QString& item : {file, album}) {
            const QString to = elsewhere + QLatin1Char('/') + QFileInfo(item).fileName();
            EXPECT_EQ(FileMove::withoutReplacing(item, to),
                      QStringLiteral("It is on a read-only file system"));
        }
        FileMove::forceRoute(FileMove::Route::System);
    }
    EXPECT_EQ(entriesOf(elsewhere), QStringList());
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_EQ(readFile(album + QStringLiteral("/a.jpg")), QByteArray("jpeg"));
    EXPECT_EQ(entriesOf(trash + QStringLiteral("/files")), inTrash);
    EXPECT_EQ(entriesOf(trash + QStringLiteral("/info")), infos);
}

// The fault: a read-only disk without a Trash folder answered "No Trash folder takes it",
// which sends the user looking for a Trash folder; the disk being read-only is the reason.
TEST(ReadOnlyPlaces, AReadOnlyDiskSaysSo) {
    const QString top = TestEnv::freshDir(QStringLiteral("rodisk")) + QStringLiteral("/CARD");
    const ReadOnlyMount mount =
        ReadOnlyMount::disk(top, [&] { writeFile(top + QStringLiteral("/photo.jpg"), QByteArray("jpeg")); });
    if (!mount.why().isEmpty()) GTEST_SKIP() << mount.why().toStdString();
    const Trash::Moved moved = FreedesktopTrash().moveToTrash(top + QStringLiteral("/photo.jpg"));
    ASSERT_TRUE(moved.error);
    EXPECT_EQ(*moved.error, QStringLiteral("The disk it is on is read-only"));
    EXPECT_EQ(entriesOf(top), QStringList{QStringLiteral("photo.jpg")});
}

}  // namespace
