// The disk a path lies on: the top of its file system, found on a disk of the test's own, and
// the name the disk goes by.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

TEST(Volumes, ADiskIsNamedByTheLastComponentOfItsMountPoint) {
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/media/ann/PHOTOS_BACKUP")), QStringLiteral("PHOTOS_BACKUP"));
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/mnt/old disk")), QStringLiteral("old disk"));
    EXPECT_EQ(Volumes::nameOf(QStringLiteral("/")), QStringLiteral("the system disk"));
}

}  // namespace
