// Moves out of places that do not let go: a read-only mount (a bind mount of a folder of the
// home's own file system, a disk without a Trash folder), an original whose removal stops
// partway, and read-only folders of the user's own (Go's module cache: folders 0555, files
// 0444) to the Trash and back with their modes, next to folders of another user that are
// never made writable.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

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

FileMode modeBits(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return {unsigned(st.st_mode & 07777)};
}

// Every entry below `folder` (itself as "."), by relative path: its mode, and for a file its bytes.
QMap<QString, std::pair<FileMode, QByteArray>> treeOf(const QString& folder) {
    QMap<QString, std::pair<FileMode, QByteArray>> tree;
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
    ASSERT_EQ(before.value(QStringLiteral(".")).first, FileMode{0555});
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
    EXPECT_EQ(modeBits(mod), FileMode{0555});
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
        EXPECT_EQ(modeBits(theirs), FileMode{0555});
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

// Across file systems the whole item is looked at before anything is copied: a folder of another
// user's inside it that this user cannot empty (listed after files that could go), or another
// file system mounted inside it, stops the move with the original whole, no copy made and the
// other user's folder left read-only.
TEST(ReadOnlyPlaces, WhatWouldStopTheRemovalIsFoundBeforeTheCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user and a mount inside the item need root";
    FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
    const QString dir = TestEnv::freshDir(QStringLiteral("lookfirst"));
    const QString target = TestEnv::freshDir(QStringLiteral("lookfirst-to"));

    const QString box = dir + QStringLiteral("/box");
    for (int i = 0; i < 4; ++i) writeFile(box + QStringLiteral("/a%1.txt").arg(i), QByteArray("mine"));
    const QString theirs = box + QStringLiteral("/zz/theirs");
    writeFile(theirs + QStringLiteral("/notes.txt"), QByteArray("theirs"));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0555), 0);
    const auto whole = treeOf(box);
    TestEnv::asPlainOwner([&] {
        const std::optional<QString> why = FileMove::withoutReplacing(box, target + QStringLiteral("/box"));
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->endsWith(QStringLiteral("/zz/theirs: ") + systemText(EACCES))) << why->toStdString();
    });
    EXPECT_EQ(treeOf(box), whole);
    EXPECT_EQ(modeBits(theirs), FileMode{0555});
    EXPECT_EQ(entriesOf(target), QStringList());
    ::chmod(QFile::encodeName(theirs).constData(), 0755);

    const QString holder = dir + QStringLiteral("/holder");
    writeFile(holder + QStringLiteral("/keep.txt"), QByteArray("kept"));
    const QString inside = holder + QStringLiteral("/mnt");
    ASSERT_TRUE(QDir().mkpath(inside));
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(inside).constData(), "tmpfs", 0, "size=1m"), 0)
        << std::strerror(errno);
    writeFile(inside + QStringLiteral("/on-tmpfs.txt"), QByteArray("other"));
    const auto held = treeOf(holder);
    const std::optional<QString> why = FileMove::withoutReplacing(holder, target + QStringLiteral("/holder"));
    ::umount2(QFile::encodeName(inside).constData(), MNT_DETACH);
    FileMove::forceRoute(FileMove::Route::System);
    ASSERT_TRUE(why);
    // The home folder written "~", as everywhere the user reads a path.
    const QString home = QDir::homePath();
    const QString shownInside =
        inside.startsWith(home + QLatin1Char('/')) ? QLatin1Char('~') + inside.mid(home.size()) : inside;
    EXPECT_EQ(*why, QStringLiteral("Another file system is mounted inside it, at ") + shownInside);
    EXPECT_EQ(readFile(holder + QStringLiteral("/keep.txt")), QByteArray("kept"));
    EXPECT_EQ(treeOf(holder).value(QStringLiteral("keep.txt")), held.value(QStringLiteral("keep.txt")));
    EXPECT_EQ(entriesOf(target), QStringList());
}

// A removal refused partway through a read-only folder of the user's own (a Go module) left the
// folders it had opened writable. Whatever entry the refusal comes at, every folder left of the
// original has its mode back (0555) and every file its bytes.
TEST(ReadOnlyPlaces, ARefusalPartwayLeavesEveryFolderItsMode) {
    FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
    const QString dir = TestEnv::freshDir(QStringLiteral("refused"));
    const QString target = TestEnv::freshDir(QStringLiteral("refused-to"));
    int refused = 0;
    for (int succeeding = 1; succeeding < 12; ++succeeding) {
        SCOPED_TRACE(succeeding);
        const QString mod = TestEnv::goModule(dir + QStringLiteral("/mod%1@v1.0.0").arg(succeeding));
        const auto before = treeOf(mod);
        std::optional<QString> why;
        TestEnv::asPlainOwner([&] {
            FileMove::failRemovalsAfter(succeeding, EACCES);
            why = FileMove::withoutReplacing(mod, target + QStringLiteral("/m%1").arg(succeeding));
            FileMove::failRemovalsAfter(0, 0);
        });
        if (!why) break;
        ++refused;
        const auto left = treeOf(mod);
        ASSERT_FALSE(left.isEmpty());
        for (auto it = left.begin(); it != left.end(); ++it)
            EXPECT_EQ(it.value(), before.value(it.key())) << it.key().toStdString();
        TestEnv::unlock(mod);
        TestEnv::unlock(target);
    }
    FileMove::forceRoute(FileMove::Route::System);
    EXPECT_GE(refused, 5) << "the refusals came at too few entries to try the folders";
}

// Where the item cannot go: the folder that would take it (read-only, or on a read-only file
// system) and the folder it is in (another user's) say so, whatever the route, and no hidden
// work folder is made beside a target that cannot be written.
TEST(ReadOnlyPlaces, TheFoldersAtEitherEndSayWhyNothingMoves) {
    const QString dir = TestEnv::freshDir(QStringLiteral("ends"));
    const QString item = writeFile(dir + QStringLiteral("/mine/song.wav"), QByteArray("riff"));
    const QString closed = dir + QStringLiteral("/closed");
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0555), 0);
    struct Case {
        const char* what;
        QString from, to, reason;
    };
    std::vector<Case> cases = {{"read-only target", item, closed + QStringLiteral("/song.wav"),
                                QStringLiteral("The folder it goes to is read-only")}};
    const ReadOnlyMount mount =
        ReadOnlyMount::bind(TestEnv::freshDir(QStringLiteral("ends-ro")), dir + QStringLiteral("/ro"));
    if (mount.why().isEmpty())
        cases.push_back({"target on a read-only file system", item, dir + QStringLiteral("/ro/song.wav"),
                         QStringLiteral("The folder it goes to is on a read-only file system")});
    QString theirs;
    if (::geteuid() == 0) {
        theirs = writeFile(dir + QStringLiteral("/other/take.wav"), QByteArray("riff"));
        ASSERT_EQ(::chown(QFile::encodeName(dir + QStringLiteral("/other")).constData(), 65534, 65534), 0);
        cases.push_back({"folder of another user", theirs, dir + QStringLiteral("/mine/take.wav"),
                         QStringLiteral("The folder it is in belongs to another user")});
    }
    for (const Case& c : cases)
        for (const FileMove::Route route : {FileMove::Route::System, FileMove::Route::AcrossFileSystems}) {
            SCOPED_TRACE(std::string(c.what) + (route == FileMove::Route::System ? ", system" : ", across"));
            FileMove::forceRoute(route);
            std::optional<QString> why;
            TestEnv::asPlainOwner([&] { why = FileMove::withoutReplacing(c.from, c.to); });
            FileMove::forceRoute(FileMove::Route::System);
            EXPECT_EQ(why, std::optional<QString>(c.reason));
            EXPECT_EQ(readFile(c.from), QByteArray("riff"));
            EXPECT_EQ(entriesOf(FileMove::parentOf(c.to)).filter(QStringLiteral(".plenko-move")),
                      QStringList());
            EXPECT_FALSE(QFileInfo::exists(c.to));
        }
    ::chmod(QFile::encodeName(closed).constData(), 0755);
}

}  // namespace
