// The Trash and Put Back on a disk that knows neither no-replace renames nor hard links (FUSE
// drivers of exFAT and NTFS disks answer EINVAL and EPERM): the test's own FUSE disk
// (core/tests/plain_disk.c), mounted as root.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FileMove.h"
#include "TestMain.h"
#include "Trash.h"
#include "hung_share.h"

namespace {

using TestEnv::readFile;
using TestEnv::writeFile;

// The test's FUSE disk, mounted at a fresh folder for each test.
class PlainDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = HungShare::why_not(PLAIN_DISK); !why.empty()) GTEST_SKIP() << why;
        top = TestEnv::freshDir(QStringLiteral("SAMPLES"));
        ASSERT_TRUE(disk.start(PLAIN_DISK, QFile::encodeName(top).toStdString())) << "the disk did not mount";
        // What the disk refuses, as the drivers it stands for do.
        writeFile(top + QStringLiteral("/probe"), "p");
        ASSERT_NE(
            ::renameat2(AT_FDCWD, QFile::encodeName(top + QStringLiteral("/probe")).constData(), AT_FDCWD,
                        QFile::encodeName(top + QStringLiteral("/probe2")).constData(), RENAME_NOREPLACE),
            0);
        ASSERT_EQ(errno, EINVAL);
        ASSERT_NE(::link(QFile::encodeName(top + QStringLiteral("/probe")).constData(),
                         QFile::encodeName(top + QStringLiteral("/probe2")).constData()),
                  0);
        ASSERT_EQ(errno, EPERM);
        ASSERT_TRUE(QFile::remove(top + QStringLiteral("/probe")));
    }

    QStringList entries(const QString& folder) const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString top;
    HungShare disk;
};

// On such a disk the Trash failed "Operation not permitted", leaving an empty .Trash-<uid>
// with its "files" and "info": the move into "files" needed a no-replace rename or a hard link.
TEST_F(PlainDisk, TrashAndPutBackAFileAndAFolderOnTheDisk) {
    const QString file = writeFile(top + QStringLiteral("/Favourites/Kick_Hard.wav"),
                                   TestEnv::randomBytes(6000, 1), QDateTime::fromSecsSinceEpoch(1500000000));
    const QByteArray bytes = readFile(file);
    const QString folder = top + QStringLiteral("/Loops");
    writeFile(folder + QStringLiteral("/a.wav"), QByteArray(3000, 'a'));
    writeFile(folder + QStringLiteral("/b.wav"), QByteArray(2000, 'b'));

    FreedesktopTrash trash;
    const QString own = top + QStringLiteral("/.Trash-") + QString::number(::getuid());
    for (const QString& item : {file, folder}) {
        SCOPED_TRACE(item.toStdString());
        const Trash::Moved moved = trash.moveToTrash(item);
        ASSERT_FALSE(moved.error) << moved.error->toStdString();
        EXPECT_EQ(QFileInfo(moved.location).path(), own + QStringLiteral("/files"));
        EXPECT_FALSE(QFileInfo::exists(item));
        EXPECT_EQ(trash.putBack(moved.location, item), std::nullopt);
        EXPECT_EQ(entries(own + QStringLiteral("/files")), QStringList());
        EXPECT_EQ(entries(own + QStringLiteral("/info")), QStringList());
    }
    EXPECT_EQ(readFile(file), bytes);
    EXPECT_EQ(QFileInfo(file).lastModified().toSecsSinceEpoch(), 1500000000);
    EXPECT_EQ(readFile(folder + QStringLiteral("/b.wav")), QByteArray(2000, 'b'));
    EXPECT_EQ(entries(top + QStringLiteral("/Favourites")), QStringList{QStringLiteral("Kick_Hard.wav")});
}

// Put Back onto the disk from the home's Trash copies the item across, and a name that is taken
// there is still never replaced.
TEST_F(PlainDisk, PutBackOntoTheDiskNeverReplacesWhatIsThere) {
    FreedesktopTrash trash;
    const QString home = TestEnv::freshDir(QStringLiteral("home-side"));
    const QString first = writeFile(home + QStringLiteral("/Snare.wav"), QByteArray(4000, 's'));
    const Trash::Moved moved = trash.moveToTrash(first);
    ASSERT_FALSE(moved.error) << moved.error->toStdString();
    ASSERT_TRUE(moved.location.startsWith(FreedesktopTrash::homeTrash()));

    const QString taken = writeFile(top + QStringLiteral("/Snare.wav"), "the disk's own");
    EXPECT_EQ(trash.putBack(moved.location, taken), QStringLiteral("File exists"));
    EXPECT_EQ(readFile(taken), "the disk's own");
    EXPECT_TRUE(QFileInfo::exists(moved.location));

    const QString free = top + QStringLiteral("/Drums/Snare.wav");
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/Drums")));
    EXPECT_EQ(trash.putBack(moved.location, free), std::nullopt);
    EXPECT_EQ(readFile(free), QByteArray(4000, 's'));
    EXPECT_FALSE(QFileInfo::exists(moved.location));
    EXPECT_EQ(entries(top + QStringLiteral("/Drums")), QStringList{QStringLiteral("Snare.wav")});
}

// A move that must not replace makes its claim of the name and takes it back on such a disk;
// what is at a taken name stays as it was.
TEST_F(PlainDisk, MovesOnTheDiskNeverReplace) {
    writeFile(top + QStringLiteral("/a"), "A");
    writeFile(top + QStringLiteral("/b"), "B");
    EXPECT_EQ(FileMove::withoutReplacing(top + QStringLiteral("/a"), top + QStringLiteral("/b")),
              QStringLiteral("File exists"));
    EXPECT_EQ(readFile(top + QStringLiteral("/b")), "B");
    EXPECT_EQ(FileMove::withoutReplacing(top + QStringLiteral("/a"), top + QStringLiteral("/c")),
              std::nullopt);
    EXPECT_EQ(readFile(top + QStringLiteral("/c")), "A");
    EXPECT_EQ(entries(top), (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
}

}  // namespace
