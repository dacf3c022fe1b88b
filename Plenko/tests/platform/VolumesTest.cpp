// The disk a path lies on: the top of its file system, found on a disk of the test's own, and
// the name the disk goes by.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "TestMain.h"
#include "Volumes.h"

namespace {

TEST(Volumes, TheTopOfAPathIsWhereItsFileSystemIsMounted) {
    TestEnv::OtherDisk disk(QStringLiteral("PHOTOS_BACKUP"));
    if (disk.folder().isEmpty()) GTEST_SKIP() << disk.why().toStdString();
    const QString top = QFileInfo(disk.folder()).path();
    const QString deep =
        TestEnv::writeFile(disk.folder() + QStringLiteral("/2019/2019-06-01/DSC_0066.CR2"), "raw");
    EXPECT_EQ(Volumes::topOf(deep), top);
    EXPECT_EQ(Volumes::topOf(disk.folder()), top);
    EXPECT_EQ(Volumes::topOf(top), top) << "the top is its own";
    EXPECT_EQ(Volumes::nameOf(top), disk.name());

    // A link in the home that points onto the disk lies in the home: it is not followed.
    const QString home = QDir::homePath();
    const QString link = home + QStringLiteral("/backup-link");
    ASSERT_TRUE(QFile::link(deep, link));
    const std::optional<QString> homeTop = Volumes::topOf(home);
    ASSERT_TRUE(homeTop.has_value());
    EXPECT_EQ(Volumes::topOf(link), homeTop);
    EXPECT_NE(*homeTop, top);
    EXPECT_EQ(Volumes::topOf(home + QStringLiteral("/no such file")), std::nullopt);
}

// A btrfs subvolume has a device number of its own within its file system: a path in it lay on
// a disk named by the subvolume. Its top is the file system's; a move within its device still
// ends at the subvolume's top, where a rename across to another subvolume stops.
TEST(Volumes, ASubvolumeLiesOnTheTopOfItsFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk image through a loop device needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty())
        GTEST_SKIP() << "mkfs.btrfs is not installed";
    const QString dir = TestEnv::freshDir(QStringLiteral("pool"));
    const QString image = dir + QStringLiteral("/pool.img"), top = dir + QStringLiteral("/POOL");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(160) << 20));
    file.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q"), image}), 0);
    ASSERT_TRUE(QDir().mkpath(top));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("loop"), image, top}) != 0)
        GTEST_SKIP() << "the image could not be mounted through a loop device";
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(top)};
    const QString subvolume = top + QStringLiteral("/@photos");
    ASSERT_EQ(QProcess::execute(QStringLiteral("btrfs"),
                                {QStringLiteral("subvolume"), QStringLiteral("create"), subvolume}),
              0);
    const QString photo = TestEnv::writeFile(subvolume + QStringLiteral("/2019/DSC_0041.JPG"), "jpeg");

    EXPECT_EQ(Volumes::topOf(photo), top);
    EXPECT_EQ(Volumes::topOf(subvolume), top);
    EXPECT_EQ(Volumes::nameOf(*Volumes::topOf(photo)), QStringLiteral("POOL"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(photo).constData(), &st), 0);
    EXPECT_EQ(Volumes::highestOn(subvolume + QStringLiteral("/2019"), st.st_dev), subvolume);
}

TEST(Volumes, ADiskIsNamedByTheLastComponentOfItsMountPoint) {
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/media/ann/PHOTOS_BACKUP")), QStringLiteral("PHOTOS_BACKUP"));
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/mnt/old disk")), QStringLiteral("old disk"));
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/")), QStringLiteral("the system disk"));
}

}  // namespace
