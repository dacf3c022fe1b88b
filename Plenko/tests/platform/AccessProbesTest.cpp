/*
 * Checks the access probes against inputs whose answer is known, each built in a fresh folder of
 * the test's own. A probe answers granted, denied, notApplicable when the thing to look at does
 * not exist, or unknown when there is nothing to judge by. Sandbox and last-used answers come from
 * tables of made-up inputs, while folder answers come from real opens. The refused folder is
 * probed in a forked child, whose exit code carries the result back to the parent.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "AccessProbes.h"
#include "TestMain.h"

namespace {

using AccessProbes::Access;

TEST(AccessProbes, SandboxFileAccessComesFromItsFilesystemsList) {
    const QString dir = TestEnv::freshDir(QStringLiteral("sandbox"));
    struct Case {
        const char* name;
        QByteArray info;
        Access expected;
    };
    // Only home or host in the [Context] group's list grants access, with or without a suffix such
    // as :ro. The same key under [Instance] must not count, so a plain search for the text would
    // fail the fourth case.
    const Case cases[] = {
        {"home", "[Application]\nname=x\n\n[Context]\nshared=network;\nfilesystems=xdg-download;home;\n",
         Access::granted},
        {"host read-only", "[Context]\nfilesystems=host:ro;\n", Access::granted},
        {"only user folders", "[Context]\nfilesystems=xdg-documents;xdg-download:ro;\n", Access::denied},
        {"home under another group", "[Instance]\nfilesystems=home;\n[Context]\nsockets=x11;\n",
         Access::denied},
        {"no list", "[Context]\n", Access::denied},
    };
    for (const Case& c : cases) {
        const QString file = TestEnv::writeFile(dir + QLatin1Char('/') + QLatin1String(c.name), c.info);
        EXPECT_EQ(AccessProbes::sandboxFiles(file), c.expected) << c.name;
    }
    EXPECT_EQ(AccessProbes::sandboxFiles(dir + QStringLiteral("/none")), Access::notApplicable);
}

TEST(AccessProbes, FoldersAreOpenedAndAMissingOneIsNotApplicable) {
    const QString dir = TestEnv::freshDir(QStringLiteral("folders"));
    EXPECT_EQ(AccessProbes::openDirectory(dir), Access::granted);
    EXPECT_EQ(AccessProbes::openDirectory(dir + QStringLiteral("/missing")), Access::notApplicable);
    const QString file = TestEnv::writeFile(dir + QStringLiteral("/file"), "x");
    EXPECT_EQ(AccessProbes::openDirectory(file), Access::denied) << "a file is no folder to read";
}

// The refused folder grants nobody anything, its owner included. The permission bits do not stop
// root, so it is probed by a child process that has given up root for nobody.
TEST(AccessProbes, ARefusedFolderIsDenied) {
    const QString dir = TestEnv::freshDir(QStringLiteral("refused"));
    const QString closed = dir + QStringLiteral("/closed");
    ASSERT_TRUE(QDir().mkdir(closed));
    ASSERT_TRUE(QFile::setPermissions(closed, QFile::Permissions()));
    // Everything above must stay passable for the other user.
    for (QString up = dir; up.size() > 1; up = QFileInfo(up).path())
        QFile::setPermissions(up, QFile::permissions(up) | QFile::ExeOther);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            // The group goes first: once setuid has given up root, setgid would be refused.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        }
        // The parent folder is the control: if it were not granted, a denial of the closed one
        // could come from the path above it.
        const Access open = AccessProbes::openDirectory(dir);
        const Access shut = AccessProbes::openDirectory(closed);
        // _exit leaves at once, so the child neither runs the remaining tests nor flushes output
        // buffers copied from the parent.
        _exit(open == Access::granted && shut == Access::denied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 1: wrong statuses, 3: could not become nobody";
}

TEST(AccessProbes, LastUsedDatesFromTheRecentFilesOrAccessTimes) {
    const QString dir = TestEnv::freshDir(QStringLiteral("recent"));
    const QString recent = TestEnv::writeFile(dir + QStringLiteral("/recently-used.xbel"), "<xbel/>");
    const QString none = dir + QStringLiteral("/none.xbel");
    struct Case {
        QString list;
        std::optional<unsigned long> flags;
        Access expected;
    };
    // An existing list is enough whatever the flags. Without it the mount decides: ST_NOATIME
    // denies, ST_RDONLY alone does not, and absent flags leave the answer unknown.
    const Case cases[] = {
        {recent, ST_NOATIME, Access::granted},
        {recent, std::nullopt, Access::granted},
        {none, 0ul, Access::granted},
        {none, ST_RDONLY, Access::granted},
        {none, ST_NOATIME | ST_RDONLY, Access::denied},
        {none, std::nullopt, Access::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessProbes::lastUsed(c.list, c.flags), c.expected)
            << c.list.toStdString() << " " << (c.flags ? *c.flags : 999);
    EXPECT_TRUE(AccessProbes::mountFlags(dir).has_value());
    EXPECT_FALSE(AccessProbes::mountFlags(dir + QStringLiteral("/missing")).has_value());
}

}  // namespace
