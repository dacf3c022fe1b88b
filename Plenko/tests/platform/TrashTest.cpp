// The freedesktop Trash and the no-replace move on real files in the test's temporary home:
// items land in $XDG_DATA_HOME/Trash with their .trashinfo, come back byte for byte with their
// dates, and nothing that stands at a path is ever replaced.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <functional>

#include "FileMove.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using TestEnv::readFile;
using TestEnv::writeFile;

// Sets the modification time to a fixed moment so that a copy that loses it shows.
void setModified(const QString& path, qint64 secondsSince1970) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime::fromSecsSinceEpoch(secondsSince1970), QFileDevice::FileModificationTime));
}

qint64 modified(const QString& path) {
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

QString infoFileOf(const QString& trashed) {
    return FreedesktopTrash::homeTrash() + QStringLiteral("/info/") + QFileInfo(trashed).fileName() +
           QStringLiteral(".trashinfo");
}

// The tests that move items run once for each way a move is made, the fallbacks forced on a
// single file system, so that a fault in any of them fails here.
class EachMoveRoute : public ::testing::TestWithParam<FileMove::Route> {
  protected:
    void SetUp() override { FileMove::forceRoute(GetParam()); }
    void TearDown() override { FileMove::forceRoute(FileMove::Route::System); }
};

INSTANTIATE_TEST_SUITE_P(Routes, EachMoveRoute,
                         ::testing::Values(FileMove::Route::System, FileMove::Route::WithoutNoReplaceRename,
                                           FileMove::Route::WithoutHardLinks,
                                           FileMove::Route::AcrossFileSystems),
                         [](const ::testing::TestParamInfo<FileMove::Route>& info) {
                             switch (info.param) {
                                 case FileMove::Route::System:
                                     return "System";
                                 case FileMove::Route::WithoutNoReplaceRename:
                                     return "WithoutNoReplaceRename";
                                 case FileMove::Route::WithoutHardLinks:
                                     return "WithoutHardLinks";
                                 case FileMove::Route::AcrossFileSystems:
                                     return "AcrossFileSystems";
                             }
                             return "Unknown";
                         });

TEST_P(EachMoveRoute, TrashMovesIntoTheHomeTrashAndPutsBack) {
    const QString dir = TestEnv::freshDir(QStringLiteral("docs"));
    const QString file = dir + QStringLiteral("/report.txt");
    writeFile(file, QByteArray("quarterly numbers\n"));
    setModified(file, 1600000000);

    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(file);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    EXPECT_EQ(QFileInfo(moved.location).path(), FreedesktopTrash::homeTrash() + QStringLiteral("/files"));
    EXPECT_TRUE(moved.location.startsWith(QDir::homePath() + QStringLiteral("/.local/share/Trash/files/")));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(readFile(moved.location), QByteArray("quarterly numbers\n"));
    QSettings info(infoFileOf(moved.location), QSettings::IniFormat);
    EXPECT_EQ(info.value(QStringLiteral("Trash Info/Path")).toString(), file);

    // Back into a folder that was deleted and made again.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_EQ(trash.putBack(moved.location, file), std::nullopt);
    EXPECT_EQ(readFile(file), QByteArray("quarterly numbers\n"));
    EXPECT_EQ(modified(file), 1600000000);
    EXPECT_FALSE(QFileInfo::exists(moved.location));
    EXPECT_FALSE(QFileInfo::exists(infoFileOf(moved.location)));

    // A second put back finds nothing and touches the file that is back.
    EXPECT_EQ(trash.putBack(moved.location, file), QStringLiteral("No such file or directory"));
    EXPECT_EQ(readFile(file), QByteArray("quarterly numbers\n"));
}

// The fault: with no data folder yet (a fresh account), Qt 6.4 could not make the home trash
// and moved the item into "files" under the process's working folder, where nobody looks.
TEST(FreedesktopTrash, MakesTheHomeTrashWhenTheDataFolderIsMissing) {
    const QString data = TestEnv::root() + QStringLiteral("/fresh-account/.local/share");
    TestEnv::ScopedEnv env("XDG_DATA_HOME", data);
    ASSERT_FALSE(QFileInfo::exists(data));
    const QString file = TestEnv::freshDir(QStringLiteral("fresh")) + QStringLiteral("/a.txt");
    writeFile(file, QByteArray("a"));
    const Trash::Moved moved = FreedesktopTrash().moveToTrash(file);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    EXPECT_EQ(moved.location, data + QStringLiteral("/Trash/files/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Trash/info/a.txt.trashinfo")));
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/files/a.txt")));
}

// The fault: an item of the Trash could be trashed again from its menu, which moved it into
// the trash of its own volume (or a doubled name in the same one). Items of a trash's files
// folder, and what lies inside a trashed folder, stay where they are.
TEST(FreedesktopTrash, AnItemInTheTrashIsNotTrashedAgain) {
    const QString dir = TestEnv::freshDir(QStringLiteral("again"));
    FreedesktopTrash trash;
    const Trash::Moved folder = trash.moveToTrash(
        writeFile(dir + QStringLiteral("/box/inner.txt"), "x").section(QLatin1Char('/'), 0, -2));
    ASSERT_FALSE(folder.error);
    for (const QString& path : {folder.location, folder.location + QStringLiteral("/inner.txt")}) {
        const Trash::Moved again = trash.moveToTrash(path);
        EXPECT_EQ(again.error, QStringLiteral("Already in the Trash")) << path.toStdString();
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}

TEST(FreedesktopTrash, AMissingItemFailsWithTheSystemsText) {
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(TestEnv::root() + QStringLiteral("/nothing-here.txt"));
    EXPECT_EQ(moved.error, QStringLiteral("No such file or directory"));
    EXPECT_TRUE(moved.location.isEmpty());
}

// The fault: a plain rename back from the Trash silently replaced a file that had since been
// made at the original path. The occupant must stay, and the trashed item with its info file.
TEST_P(EachMoveRoute, TrashPutBackNeverReplacesWhatIsThere) {
    const QString dir = TestEnv::freshDir(QStringLiteral("occupied"));
    const QString file = dir + QStringLiteral("/notes.txt");
    writeFile(file, QByteArray("old notes"));
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(file);
    ASSERT_FALSE(moved.error);
    writeFile(file, QByteArray("new notes"));

    EXPECT_EQ(trash.putBack(moved.location, file), QStringLiteral("File exists"));
    EXPECT_EQ(readFile(file), QByteArray("new notes"));
    EXPECT_EQ(readFile(moved.location), QByteArray("old notes"));
    EXPECT_TRUE(QFileInfo::exists(infoFileOf(moved.location)));

    // The same for a folder over an empty folder, which rename(2) would replace.
    const QString folder = dir + QStringLiteral("/album");
    writeFile(folder + QStringLiteral("/a.jpg"), QByteArray("jpeg"));
    const Trash::Moved movedFolder = trash.moveToTrash(folder);
    ASSERT_FALSE(movedFolder.error);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(trash.putBack(movedFolder.location, folder), QStringLiteral("File exists"));
    EXPECT_EQ(readFile(movedFolder.location + QStringLiteral("/a.jpg")), QByteArray("jpeg"));
}

TEST(FreedesktopTrash, PutsBackOnlyFromATrashFilesFolder) {
    FreedesktopTrash trash;
    // The home trash and its "files" folder exist once something went in.
    ASSERT_FALSE(
        trash.moveToTrash(writeFile(TestEnv::freshDir(QStringLiteral("first")) + "/a.txt", "a")).error);
    const QString home = FreedesktopTrash::homeTrash();
    const QString other = QString::number(::getuid() + 1);
    const struct {
        QString trashed;
        std::optional<QString> folder;
    } cases[] = {
        {home + QStringLiteral("/files/a.txt"), home},
        {home + QStringLiteral("/files/sub/a.txt"), std::nullopt},  // inside an item, not an item
        {home + QStringLiteral("/files/../info/a.txt.trashinfo"), std::nullopt},
        {home + QStringLiteral("/files/./a.txt"), std::nullopt},
        {home + QStringLiteral("/files//a.txt"), std::nullopt},
        {home + QStringLiteral("/files/a.txt/"), std::nullopt},
        {home + QStringLiteral("/files/a.txt") + QChar(0) + QStringLiteral("b"), std::nullopt},
        {home + QStringLiteral("/files/"), std::nullopt},
        {home + QStringLiteral("/info/a.txt.trashinfo"), std::nullopt},
        {QDir::homePath() + QStringLiteral("/files/a.txt"), std::nullopt},
        {QStringLiteral("files/a.txt"), std::nullopt},
        // Named as a volume's trash of someone else, and where no volume has its top.
        {QStringLiteral("/media/usb/.Trash-") + other + QStringLiteral("/files/a.txt"), std::nullopt},
        {QStringLiteral("/media/usb/.Trash/") + other + QStringLiteral("/files/a.txt"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FreedesktopTrash::trashFolderOf(c.trashed), c.folder) << c.trashed.toStdString();

    // A file outside any Trash stays where it is.
    const QString dir = TestEnv::freshDir(QStringLiteral("files"));
    writeFile(dir + QStringLiteral("/files/a.txt"), QByteArray("a"));
    EXPECT_EQ(trash.putBack(dir + QStringLiteral("/files/a.txt"), dir + QStringLiteral("/a.txt")),
              QStringLiteral("It is not in a Trash folder"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/files/a.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/a.txt")));
}

// The fault: Put Back took an item from any folder named ".Trash-<uid>", one in a folder that
// anyone may write to as well, and put it back at any path that began with "/", resolving "..":
// a damaged trash log could make it place a file someone else wrote in the user's autostart
// folder. Such a folder is no trash unless it is at the top of a volume; an original place must
// be a plain full path, and nothing is made clean on the way.
TEST(FreedesktopTrash, PutsBackNothingFromAFolderAnyoneMayWriteToNorToAPathToResolve) {
    const QString shared = TestEnv::freshDir(QStringLiteral("shared-tmp"));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/.Trash-") + QString::number(::getuid());
    const QString item = writeFile(planted + QStringLiteral("/files/x.desktop"), "[Desktop Entry]\n");
    writeFile(planted + QStringLiteral("/info/x.desktop.trashinfo"), "[Trash Info]\nPath=/x\n");
    const QString autostart = QDir::homePath() + QStringLiteral("/.config/autostart");
    const QString climbing = QDir::homePath() + QStringLiteral("/Documents/../.config/autostart/x.desktop");
    FreedesktopTrash trash;
    EXPECT_EQ(FreedesktopTrash::trashFolderOf(item), std::nullopt);
    // A system folder's path, stood in for by one of the test's own: a fault here must not
    // write into the real one of a test run as root.
    const QString system = TestEnv::freshDir(QStringLiteral("etc")) + QStringLiteral("/cron.d/x");
    ASSERT_TRUE(QDir().mkpath(FileMove::parentOf(system)));
    for (const QString& original : {climbing, system}) {
        EXPECT_EQ(trash.putBackRefusal(item, original), QStringLiteral("It is not in a Trash folder"));
        EXPECT_EQ(trash.putBack(item, original), QStringLiteral("It is not in a Trash folder"));
    }
    EXPECT_TRUE(QFileInfo::exists(item));
    EXPECT_FALSE(QFileInfo::exists(system));

    // From the home trash too, an original place is taken only as it is given.
    const QString dir = TestEnv::freshDir(QStringLiteral("plain"));
    const Trash::Moved moved = trash.moveToTrash(writeFile(dir + QStringLiteral("/notes.txt"), "notes"));
    ASSERT_FALSE(moved.error);
    const QString notPlain = QStringLiteral("Its original place is not a plain full path");
    const std::pair<QString, QString> originals[] = {
        {climbing, notPlain},
        {dir + QStringLiteral("/./notes.txt"), notPlain},
        {dir + QStringLiteral("//notes.txt"), notPlain},
        {dir + QStringLiteral("/notes.txt/"), notPlain},
        {dir + QStringLiteral("/notes.txt") + QChar(0) + QStringLiteral(".csv"), notPlain},
        {QStringLiteral("/"), notPlain},
        {QStringLiteral("notes.txt"), QStringLiteral("Its original place is not a full path")},
        {QString(), QStringLiteral("Its original place is not a full path")},
    };
    for (const auto& [original, why] : originals) {
        EXPECT_EQ(trash.putBackRefusal(moved.location, original), why) << original.toStdString();
        EXPECT_EQ(trash.putBack(moved.location, original), why) << original.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(autostart));
    EXPECT_EQ(readFile(moved.location), "notes");
    EXPECT_TRUE(QFileInfo::exists(infoFileOf(moved.location)));
    EXPECT_EQ(trash.putBackRefusal(moved.location, dir + QStringLiteral("/notes.txt")), std::nullopt);
    EXPECT_EQ(trash.putBack(moved.location, dir + QStringLiteral("/notes.txt")), std::nullopt);
    EXPECT_EQ(readFile(dir + QStringLiteral("/notes.txt")), "notes");
}

// The home trash's "files" is one only as a folder of this user: a link there would lead the
// items into the folder it names (Empty Trash deleting what lies there), and a folder someone
// else made there is no trash of this user. Neither takes an item in, and nothing that lies
// in one is put back.
TEST(FreedesktopTrash, AHomeTrashWhoseFilesIsALinkOrSomeoneElsesTakesNothingInNorGivesBack) {
    const QString dir = TestEnv::freshDir(QStringLiteral("home-trash-files"));
    const TestEnv::ScopedEnv data("XDG_DATA_HOME", dir + QStringLiteral("/data"));
    const QString home = FreedesktopTrash::homeTrash();
    ASSERT_EQ(home, dir + QStringLiteral("/data/Trash"));
    const QString elsewhere = dir + QStringLiteral("/elsewhere");
    const struct {
        const char* name;
        bool needsRoot;  // to give a folder to someone else
        std::function<bool()> layOut;
    } cases[] = {
        {"files a link to a folder of this user's", false,
         [&] {
             return QDir().mkpath(elsewhere) && QDir().mkpath(home + QStringLiteral("/info")) &&
                    QFile::link(elsewhere, home + QStringLiteral("/files"));
         }},
        {"files someone else's folder", true,
         [&] {
             return QDir().mkpath(home + QStringLiteral("/files")) &&
                    QDir().mkpath(home + QStringLiteral("/info")) &&
                    ::lchown(QFile::encodeName(home + QStringLiteral("/files")).constData(),
                             ::getuid() + 1000, gid_t(-1)) == 0;
         }},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        ASSERT_TRUE(QDir(home).removeRecursively() && QDir(elsewhere).removeRecursively());
        ASSERT_TRUE(c.layOut());
        FreedesktopTrash trash;
        const QString item = writeFile(home + QStringLiteral("/files/a.txt"), "a");
        EXPECT_EQ(FreedesktopTrash::trashFolderOf(item), std::nullopt);
        const QString original = dir + QStringLiteral("/a.txt");
        EXPECT_EQ(trash.putBack(item, original), QStringLiteral("It is not in a Trash folder"));
        EXPECT_FALSE(QFileInfo::exists(original));
        EXPECT_EQ(readFile(item), "a");

        const QString file = writeFile(dir + QStringLiteral("/b.txt"), "b");
        const Trash::Moved moved = trash.moveToTrash(file);
        EXPECT_EQ(moved.error, QStringLiteral("The Trash folder cannot be used: ") + home);
        EXPECT_TRUE(moved.location.isEmpty());
        EXPECT_EQ(readFile(file), "b");
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/files/b.txt")));
        EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/info/b.txt.trashinfo")));
    }
    if (skipped) GTEST_SKIP() << "giving the trash's files folder to someone else needs root";
}

TEST(FileMove, ParentOfAPath) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/notes.txt", "/home/ann"}, {"/notes.txt", "/"}, {"/", "/"}, {"notes.txt", "."},
        {"Work/notes.txt", "Work"},
    };
    for (const auto& [path, parent] : cases)
        EXPECT_EQ(FileMove::parentOf(QString::fromUtf8(path)), QString::fromUtf8(parent)) << path;
}

TEST_P(EachMoveRoute, MovesWithoutReplacing) {
    const QString dir = TestEnv::freshDir(QStringLiteral("move"));
    writeFile(dir + QStringLiteral("/a"), QByteArray("A"));
    writeFile(dir + QStringLiteral("/b"), QByteArray("B"));
    EXPECT_EQ(FileMove::withoutReplacing(dir + QStringLiteral("/a"), dir + QStringLiteral("/b")),
              QStringLiteral("File exists"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/a")), QByteArray("A"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/b")), QByteArray("B"));
    EXPECT_EQ(FileMove::withoutReplacing(dir + QStringLiteral("/a"), dir + QStringLiteral("/c")),
              std::nullopt);
    EXPECT_EQ(readFile(dir + QStringLiteral("/c")), QByteArray("A"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/a")));

    // A folder with its contents, and never onto an empty folder.
    writeFile(dir + QStringLiteral("/album/a.jpg"), QByteArray("jpeg"));
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/empty")));
    EXPECT_EQ(FileMove::withoutReplacing(dir + QStringLiteral("/album"), dir + QStringLiteral("/empty")),
              QStringLiteral("File exists"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/album/a.jpg")), QByteArray("jpeg"));
    EXPECT_EQ(FileMove::withoutReplacing(dir + QStringLiteral("/album"), dir + QStringLiteral("/photos")),
              std::nullopt);
    EXPECT_EQ(readFile(dir + QStringLiteral("/photos/a.jpg")), QByteArray("jpeg"));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/album")));
    // No hidden work folder is left behind by any route.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("empty"),
                           QStringLiteral("photos")}));
}

// Across file systems every copied file and folder is flushed to the disk before the original
// goes. A disk that fails any one of those flushes (the first, a middle one, the last, which
// comes after the copy took its final name) fails the move, and the original is whole where it
// was with nothing left at the target or beside it.
TEST(FileMove, AFailedFlushFailsTheMoveAndKeepsTheOriginal) {
    FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
    const QString dir = TestEnv::freshDir(QStringLiteral("flush"));
    writeFile(dir + QStringLiteral("/album/a.jpg"), QByteArray("jpeg a"));
    writeFile(dir + QStringLiteral("/album/trip/b.jpg"), QByteArray("jpeg b"));
    writeFile(dir + QStringLiteral("/notes.txt"), QByteArray("notes"));
    const auto whole = [&](const QString& album, const QString& notes) {
        return readFile(album + QStringLiteral("/a.jpg")) == "jpeg a" &&
               readFile(album + QStringLiteral("/trip/b.jpg")) == "jpeg b" && readFile(notes) == "notes";
    };
    const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    int failed = 0;
    for (int succeeding = 0; succeeding < 20; ++succeeding) {
        FileMove::failFlushesAfter(succeeding, EIO);
        const auto folder =
            FileMove::withoutReplacing(dir + QStringLiteral("/album"), dir + QStringLiteral("/moved"));
        FileMove::failFlushesAfter(succeeding, EIO);
        const auto file =
            FileMove::withoutReplacing(dir + QStringLiteral("/notes.txt"), dir + QStringLiteral("/n.txt"));
        FileMove::failFlushesAfter(0, 0);
        if (!folder && !file) break;  // every flush of both moves succeeded
        ++failed;
        if (folder) {
            EXPECT_EQ(*folder, qt_error_string(EIO)) << succeeding;
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/moved"))) << succeeding;
        }
        if (file) {
            EXPECT_EQ(*file, qt_error_string(EIO)) << succeeding;
            EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/n.txt"))) << succeeding;
        }
        // Whatever moved whole is moved back for the next round.
        if (!folder) {
            ASSERT_EQ(
                FileMove::withoutReplacing(dir + QStringLiteral("/moved"), dir + QStringLiteral("/album")),
                std::nullopt);
        }
        if (!file) {
            ASSERT_EQ(FileMove::withoutReplacing(dir + QStringLiteral("/n.txt"),
                                                 dir + QStringLiteral("/notes.txt")),
                      std::nullopt);
        }
        ASSERT_TRUE(whole(dir + QStringLiteral("/album"), dir + QStringLiteral("/notes.txt"))) << succeeding;
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before)
            << succeeding;
    }
    FileMove::forceRoute(FileMove::Route::System);
    // The folder's copy is flushed at least five times (two files, two folders, the work folder,
    // the target's folder): each of those points failed once.
    EXPECT_GE(failed, 5);
    EXPECT_TRUE(whole(dir + QStringLiteral("/moved"), dir + QStringLiteral("/n.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/album")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/notes.txt")));
}

// The cross-device move starts from a folder on another file system (TestEnv::otherFileSystem).
TEST(FileMove, CopiesAcrossFileSystemsWithDatesAndLinks) {
    const QByteArray other = QFile::encodeName(TestEnv::otherFileSystem());
    if (other.isEmpty())
        GTEST_SKIP() << "no second writable file system (set PLENKO_TEST_OTHER_FS to a folder on one)";
    QByteArray tmpl = other + "/plenko-move-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << other.constData();
    const QString src = QString::fromUtf8(tmpl);
    writeFile(src + QStringLiteral("/tree/inner/photo.jpg"), QByteArray(70000, 'p'));
    setModified(src + QStringLiteral("/tree/inner/photo.jpg"), 1500000000);
    ASSERT_TRUE(QFile::link(QStringLiteral("inner/photo.jpg"), src + QStringLiteral("/tree/link")));

    const QString dst = TestEnv::freshDir(QStringLiteral("across")) + QStringLiteral("/tree");
    EXPECT_EQ(FileMove::withoutReplacing(src + QStringLiteral("/tree"), dst), std::nullopt);
    EXPECT_EQ(readFile(dst + QStringLiteral("/inner/photo.jpg")), QByteArray(70000, 'p'));
    EXPECT_EQ(modified(dst + QStringLiteral("/inner/photo.jpg")), 1500000000);
    EXPECT_EQ(QFileInfo(dst + QStringLiteral("/link")).symLinkTarget(),
              dst + QStringLiteral("/inner/photo.jpg"));
    EXPECT_FALSE(QFileInfo::exists(src + QStringLiteral("/tree")));
    // No hidden work folder is left beside the result.
    EXPECT_EQ(QDir(QFileInfo(dst).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("tree")});

    // And across, too, a taken name is refused and both items stay.
    writeFile(src + QStringLiteral("/again"), QByteArray("new"));
    writeFile(QFileInfo(dst).path() + QStringLiteral("/again"), QByteArray("old"));
    EXPECT_EQ(FileMove::withoutReplacing(src + QStringLiteral("/again"),
                                         QFileInfo(dst).path() + QStringLiteral("/again")),
              QStringLiteral("File exists"));
    EXPECT_EQ(readFile(QFileInfo(dst).path() + QStringLiteral("/again")), QByteArray("old"));
    EXPECT_EQ(readFile(src + QStringLiteral("/again")), QByteArray("new"));
    QDir(src).removeRecursively();
}

// The fault: another Trash tool restored "%41 pct.log" as "A pct.log": the info file held the
// path as it is, and the Trash's paths are percent-encoded.
TEST(FreedesktopTrash, InfoPathsArePercentEncodedAndDecoded) {
    const QString dir = TestEnv::freshDir(QStringLiteral("pct"));
    const QString file = writeFile(dir + QStringLiteral("/%41 pct.log"), "log");
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(file);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    const QByteArray info = readFile(infoFileOf(moved.location));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(dir).replace("%", "%25") +
                                "/%2541%20pct.log\nDeletionDate="))
        << info.constData();
    EXPECT_EQ(FreedesktopTrash::originalPath(infoFileOf(moved.location)), file);
    EXPECT_EQ(trash.putBack(moved.location, *FreedesktopTrash::originalPath(infoFileOf(moved.location))),
              std::nullopt);
    EXPECT_EQ(readFile(file), "log");

    // What other tools write reads back too: UTF-8 escapes, and a volume trash's relative path.
    const QString top = TestEnv::freshDir(QStringLiteral("volume"));
    const QString written = writeFile(top + QStringLiteral("/.Trash-1000/info/x.trashinfo"),
                                      "[Trash Info]\nPath=Music/%C3%A9t%C3%A9%20a%2Fb.mp3\n"
                                      "DeletionDate=2024-05-01T10:00:00\n");
    EXPECT_EQ(FreedesktopTrash::originalPath(written), top + QStringLiteral("/Music/\u00e9t\u00e9 a/b.mp3"));
    EXPECT_EQ(FreedesktopTrash::encodedPath(QStringLiteral("/a b/\u00e9%.txt")), "/a%20b/%C3%A9%25.txt");
}

// A small tmpfs of the test's own, mounted when the test runs as root (as CI does).
class SmallDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        top = TestEnv::freshDir(QStringLiteral("small-disk"));
        ASSERT_EQ(::mount("tmpfs", QFile::encodeName(top).constData(), "tmpfs", 0, "size=256k,mode=0755"), 0)
            << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount2(QFile::encodeName(top).constData(), MNT_DETACH);
    }
    // Fills the file system to its last byte.
    void fill() {
        QFile filler(top + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    // A link in the home to the disk's top, and a file "x" reached through it: what the
    // tests of a walk up through a link trash.
    void linkToTheDisk() {
        ASSERT_TRUE(QFile::link(top, link));
        writeFile(item, "on the other disk");
    }
    QString top;
    bool mounted = false;
    const QString link = QDir::homePath() + QStringLiteral("/link-to-disk");
    const QString item = link + QStringLiteral("/x");
};

// The fault: on a nearly full disk the item moved to the Trash beside an empty .trashinfo
// file, the run said "moved to Trash", and no Trash tool could restore it. Now the info file
// is written and flushed first, and when it cannot be, the item stays and the reason is told.
TEST_F(SmallDisk, AFullDiskStopsTheMoveWithTheReason) {
    TestEnv::ScopedEnv data("XDG_DATA_HOME", top + QStringLiteral("/data"));
    const QString file = writeFile(top + QStringLiteral("/work/big.log"), QByteArray(20000, 'b'));
    FreedesktopTrash trash;
    // The trash's folders exist already: a full disk still takes a folder, not a byte.
    const Trash::Moved first = trash.moveToTrash(writeFile(top + QStringLiteral("/work/small.log"), "s"));
    ASSERT_FALSE(first.error) << first.error->toStdString();
    fill();

    const Trash::Moved moved = trash.moveToTrash(file);
    EXPECT_EQ(moved.error,
              QStringLiteral("The Trash's information file cannot be written: No space left on device"));
    EXPECT_TRUE(moved.location.isEmpty());
    EXPECT_EQ(readFile(file), QByteArray(20000, 'b'));
    EXPECT_EQ(QDir(FreedesktopTrash::homeTrash() + QStringLiteral("/info")).entryList(QDir::Files),
              QStringList{QStringLiteral("small.log.trashinfo")});

    ASSERT_TRUE(QFile::remove(top + QStringLiteral("/filler")));
    const Trash::Moved again = trash.moveToTrash(file);
    ASSERT_FALSE(again.error) << again.error->toStdString();
    EXPECT_EQ(FreedesktopTrash::originalPath(infoFileOf(again.location)), file);
}

// An item on another volume goes to that volume's own trash, its path recorded below the top.
TEST_F(SmallDisk, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
    const QString file = writeFile(top + QStringLiteral("/work/a b.txt"), "elsewhere");
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(file);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    const QString folder = top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    EXPECT_EQ(moved.location, folder + QStringLiteral("/files/a b.txt"));
    EXPECT_EQ(FreedesktopTrash::trashFolderOf(moved.location), folder);
    const QString info = folder + QStringLiteral("/info/a b.txt.trashinfo");
    EXPECT_TRUE(readFile(info).contains("\nPath=work/a%20b.txt\n")) << readFile(info).constData();
    EXPECT_EQ(FreedesktopTrash::originalPath(info), file);
    // A second item of the same name takes the next free one.
    writeFile(file, "second");
    const Trash::Moved second = trash.moveToTrash(file);
    ASSERT_FALSE(second.error) << second.error->toStdString();
    EXPECT_EQ(second.location, folder + QStringLiteral("/files/a b.txt.2"));
    EXPECT_EQ(readFile(second.location), "second");
}

// An item reached through a link to another disk (home/link-to-disk/x): the walk up from the
// item to its disk's top meets the link among the folders above it. The item goes to the disk's
// own trash at the disk's top, never to the home trash across disks.
TEST_F(SmallDisk, AnItemReachedThroughALinkToAnotherDiskGoesToThatDisksTrash) {
    ASSERT_NO_FATAL_FAILURE(linkToTheDisk());
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(item);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    const QString uid = QString::number(::getuid());
    EXPECT_EQ(QFileInfo(moved.location).canonicalFilePath(),
              top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/x"));
    EXPECT_EQ(readFile(top + QStringLiteral("/.Trash-") + uid + QStringLiteral("/files/x")),
              "on the other disk");
    EXPECT_FALSE(QFileInfo::exists(FreedesktopTrash::homeTrash() + QStringLiteral("/files/x")));
    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link stays a link";
}

// The same item put back. The location the move gave was spelt through the link,
// "<home>/link-to-disk/.Trash-UID/files/x", which is no trash (the folder above ".Trash-UID" is a
// link, no volume's top): Put Back answered "It is not in a Trash folder".
TEST_F(SmallDisk, AnItemTrashedThroughALinkToAnotherDiskIsPutBack) {
    ASSERT_NO_FATAL_FAILURE(linkToTheDisk());
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(item);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    EXPECT_TRUE(FreedesktopTrash::trashFolderOf(moved.location).has_value()) << moved.location.toStdString();
    EXPECT_EQ(trash.putBackRefusal(moved.location, item), std::nullopt);
    EXPECT_EQ(trash.putBack(moved.location, item), std::nullopt);
    EXPECT_EQ(readFile(item), "on the other disk");
}

// A volume's trash is one only at the volume's top, a folder of this user and no link, its
// "files" too; "<top>/.Trash/<uid>" only below a sticky ".Trash" that is no link. Each case
// lays out the top afresh and asks for the same item.
TEST_F(SmallDisk, OnlyAVolumesOwnTrashAtItsTopIsATrash) {
    const QString uid = QString::number(::getuid());
    const uid_t someoneElse = ::getuid() + 1000;
    const QString own = top + QStringLiteral("/.Trash-") + uid;
    const QString shared = top + QStringLiteral("/.Trash");
    const QString inShared = shared + QLatin1Char('/') + uid;
    const QString elsewhere = top + QStringLiteral("/elsewhere");
    const auto folder = [](const QString& path, mode_t mode) {
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    };
    const auto chownTo = [](const QString& path, uid_t owner) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, gid_t(-1)), 0) << std::strerror(errno);
    };
    const auto link = [](const QString& target, const QString& name) {
        ASSERT_TRUE(QFile::link(target, name)) << name.toStdString();
    };
    const struct {
        const char* name;
        QString trash;  // where the item lies, in trash/files
        std::function<void()> layOut;
        bool isTrash;
    } cases[] = {
        {"own trash", own, [&] { folder(own + QStringLiteral("/files"), 0700); }, true},
        {"own trash below the top", top + QStringLiteral("/sub/.Trash-") + uid,
         [&] { folder(top + QStringLiteral("/sub/.Trash-") + uid + QStringLiteral("/files"), 0700); }, false},
        {"own trash a link", own,
         [&] {
             folder(elsewhere + QStringLiteral("/files"), 0700);
             link(elsewhere, own);
         },
         false},
        {"own trash's files a link", own,
         [&] {
             folder(elsewhere, 0700);
             folder(own, 0700);
             link(elsewhere, own + QStringLiteral("/files"));
         },
         false},
        {"own trash someone else's", own,
         [&] {
             folder(own + QStringLiteral("/files"), 0700);
             chownTo(own, someoneElse);
         },
         false},
        {"own trash's files someone else's", own,
         [&] {
             folder(own + QStringLiteral("/files"), 0700);
             chownTo(own + QStringLiteral("/files"), someoneElse);
         },
         false},
        {"shared trash", inShared,
         [&] {
             folder(shared, 01777);
             folder(inShared + QStringLiteral("/files"), 0700);
         },
         true},
        {"shared trash not sticky", inShared,
         [&] {
             folder(inShared + QStringLiteral("/files"), 0700);
             folder(shared, 0777);
         },
         false},
        {"shared trash a link", inShared,
         [&] {
             folder(elsewhere, 01777);
             folder(elsewhere + QLatin1Char('/') + uid + QStringLiteral("/files"), 0700);
             link(elsewhere, shared);
         },
         false},
        {"shared trash's folder someone else's", inShared,
         [&] {
             folder(shared, 01777);
             folder(inShared + QStringLiteral("/files"), 0700);
             chownTo(inShared, someoneElse);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name :
             QDir(top).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            const QString path = top + QLatin1Char('/') + name;
            if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
                ASSERT_TRUE(QFile::remove(path));
            else
                ASSERT_TRUE(QDir(path).removeRecursively());
        }
        c.layOut();
        if (::testing::Test::HasFatalFailure()) return;
        const QString item = writeFile(c.trash + QStringLiteral("/files/a.txt"), "a");
        EXPECT_EQ(FreedesktopTrash::trashFolderOf(item), c.isTrash ? std::optional(c.trash) : std::nullopt);
        FreedesktopTrash trash;
        const QString original = top + QStringLiteral("/a.txt");
        EXPECT_EQ(trash.putBack(item, original),
                  c.isTrash ? std::nullopt : std::optional(QStringLiteral("It is not in a Trash folder")));
        EXPECT_EQ(QFileInfo::exists(original), c.isTrash);
        EXPECT_EQ(QFileInfo::exists(item), !c.isTrash);
    }
}

}  // namespace
