// PrivateTemp: the private folder is made 0700 and must be ours; a folder that is a link, or
// that someone else could plant files in, is never used; names are new and created exclusively.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PrivateTemp.h"
#include "TestMain.h"

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// but keeps setuid, setgid and sticky, so a stray special bit also fails a comparison with 0700. A
// path that can't be read gives -1, which equals no mode.
int modeOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

TEST(PrivateTempTest, RuntimeFolderIsMadePrivateAndFilesAreNew) {
    const QString runtime = TestEnv::freshDir(QStringLiteral("runtime"));
    TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    const auto dir = PrivateTemp::folder();
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, runtime + QStringLiteral("/plenko"));
    EXPECT_EQ(modeOf(*dir), 0700);

    // Both calls pass the same prefix and suffix, so only the part between them can make the names
    // differ.
    const auto a = PrivateTemp::createFile(QStringLiteral("corvane-"), QStringLiteral(".png"));
    const auto b = PrivateTemp::createFile(QStringLiteral("corvane-"), QStringLiteral(".png"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    const QString name = QFileInfo(*a).fileName();
    EXPECT_TRUE(name.startsWith(QStringLiteral("corvane-")) && name.endsWith(QStringLiteral(".png")));
    // That is 48 characters; the UUID counts 32 hex digits and 4 hyphens, so one written with
    // braces would fail here.
    EXPECT_EQ(name.size(), 8 + 36 + 4);  // prefix, UUID, suffix
    EXPECT_EQ(modeOf(*a), 0600);
    const auto folder = PrivateTemp::createFolder(QStringLiteral("corvane-photos-"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(modeOf(*folder), 0700);
    EXPECT_EQ(QFileInfo(*folder).path(), *dir);
}

TEST(PrivateTempTest, LooseModeIsTightenedAndALinkOrForeignPlaceFallsBack) {
    const QString runtime = TestEnv::freshDir(QStringLiteral("loose"));
    ASSERT_TRUE(QDir().mkdir(runtime + QStringLiteral("/plenko")));
    // The mode given by mkdir depends on the umask; chmod makes it 0777 whatever the umask is.
    ASSERT_EQ(::chmod(QFile::encodeName(runtime + QStringLiteral("/plenko")).constData(), 0777), 0);
    {
        TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
        ASSERT_TRUE(PrivateTemp::folder());
        EXPECT_EQ(modeOf(runtime + QStringLiteral("/plenko")), 0700);
    }
    // A link planted where the folder belongs is not followed: the cache folder stands in.
    const QString planted = TestEnv::freshDir(QStringLiteral("planted"));
    const QString target = TestEnv::freshDir(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(target, planted + QStringLiteral("/plenko")));
    const QString cache = TestEnv::freshDir(QStringLiteral("cache"));
    // Stays set to the end of the test, so each fallback below must land in this one cache folder.
    TestEnv::ScopedEnv cacheEnv("XDG_CACHE_HOME", cache);
    {
        TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", planted);
        EXPECT_EQ(PrivateTemp::folder(), std::optional<QString>(cache + QStringLiteral("/Plenko/tmp")));
    }
    {
        // A relative runtime folder counts as unusable and leads to the same fallback as the
        // planted link.
        TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", QStringLiteral("relative/dir"));
        EXPECT_EQ(PrivateTemp::folder(), std::optional<QString>(cache + QStringLiteral("/Plenko/tmp")));
    }
    // A plain file in the cache folder's place leaves no private folder at all.
    TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", planted);
    // The fallbacks above left a real folder here; it has to go before a plain file can take its
    // name.
    ASSERT_TRUE(QDir(cache + QStringLiteral("/Plenko/tmp")).removeRecursively());
    QFile blocker(cache + QStringLiteral("/Plenko/tmp"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Now neither place will do: the runtime folder holds the link and the cache path is a file.
    // The result is empty, and createFile passes that on instead of choosing some other location.
    EXPECT_EQ(PrivateTemp::folder(), std::nullopt);
    EXPECT_EQ(PrivateTemp::createFile(QStringLiteral("x-"), QString()), std::nullopt);
}

TEST(PrivateTempTest, FileIsRemovedWhenItGoes) {
    TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", TestEnv::freshDir(QStringLiteral("scoped")));
    QString path;
    {
        PrivateTemp::File file(QStringLiteral("corvane-"), QStringLiteral(".png"));
        ASSERT_TRUE(file.isValid());
        // Copied out of the block, because the file object is gone by the time the path is checked
        // again.
        path = file.path();
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

}  // namespace
