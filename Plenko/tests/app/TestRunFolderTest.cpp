// The folder of a test run below the temporary folder. It was named after the build tree
// alone: once root had run a test program of the tree, a normal user's run of it ended at once
// with status 2 and not a word, and another user could make the folder first and see into the
// tests' homes. Each user now has a folder of the run of their own, made 0700 and used only
// when it is theirs alone (no link, no one else may read or write in it), and a program that
// cannot start says why in one line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "TestMain.h"

namespace {

constexpr const char* RUN = "plenko-tests-check";

// What a run of this test program, with no test, said and how it ended, in a temporary folder
// `tmp`; `as` (a user id) runs it as another user.
struct Ended {
    int code = -1;
    QString said;
};

Ended runIn(const QString& tmp, std::optional<uid_t> as = std::nullopt, gid_t group = 0) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("PLENKO_TEST_RUN"), QString::fromLatin1(RUN));
    p.setProcessEnvironment(env);
    if (as)
        p.setChildProcessModifier([uid = *as, group] {
            if (::setgid(group) != 0 || ::setuid(uid) != 0) ::_exit(126);
        });
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=-*")});
    Ended out;
    if (!p.waitForStarted() || !p.waitForFinished(60000)) {
        out.said = QStringLiteral("it did not run to its end: ") + p.errorString();
        return out;
    }
    out.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    out.said = QString::fromLocal8Bit(p.readAllStandardError());
    return out;
}

// The run's folder of user `uid` in `tmp`.
QString runFolder(const QString& tmp, uid_t uid) {
    return tmp + QLatin1Char('/') + QString::fromLatin1(RUN) + QLatin1Char('-') + QString::number(uid);
}

// Whether `ended` is a refusal to start in one line that names `fragment`.
testing::AssertionResult refused(const Ended& ended, const QString& fragment) {
    if (ended.code != 2)
        return testing::AssertionFailure() << "ended with " << ended.code << ": " << ended.said.toStdString();
    if (!ended.said.startsWith(QStringLiteral("The tests cannot start: ")) ||
        !ended.said.contains(fragment) || ended.said.count(QLatin1Char('\n')) != 1)
        return testing::AssertionFailure() << "said: " << ended.said.toStdString();
    return testing::AssertionSuccess();
}

}  // namespace

TEST(TestRunFolder, AFolderOfTheRunThatIsNotTheUsersAloneIsNotUsedAndTheProgramSaysWhy) {
    const uid_t me = ::geteuid();
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> lay;
        QString said;
    } cases[] = {
        {"a symbolic link to a folder",
         [](const QString& folder) {
             const QString elsewhere = TestEnv::freshDir(QStringLiteral("elsewhere"));
             ASSERT_EQ(::chmod(QFile::encodeName(elsewhere).constData(), 0700), 0);
             ASSERT_TRUE(QFile::link(elsewhere, folder));
         },
         QStringLiteral(" is a symbolic link, not a folder of its own")},
        {"a folder others may read",
         [](const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
         },
         QStringLiteral(" has mode 0755: others may read or write in it")},
        {"a file", [](const QString& folder) { TestEnv::writeFile(folder, "x"); },
         QStringLiteral(": Not a directory")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const QString tmp = TestEnv::freshDir(QStringLiteral("tmp"));
        const QString folder = runFolder(tmp, me);
        ASSERT_NO_FATAL_FAILURE(k.lay(folder));
        EXPECT_TRUE(refused(runIn(tmp), folder + k.said));
    }

    // Where there is none, it is made, this user's alone, and the program runs.
    const QString tmp = TestEnv::freshDir(QStringLiteral("tmp"));
    const Ended ran = runIn(tmp);
    EXPECT_EQ(ran.code, 0) << ran.said.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(runFolder(tmp, me)).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, me);
    // Opened for passing through (as a test that runs a child as another user opens the folders
    // above its own), it is still used: no one else may read or write in it.
    ASSERT_EQ(::chmod(QFile::encodeName(runFolder(tmp, me)).constData(), 0711), 0);
    const Ended passable = runIn(tmp);
    EXPECT_EQ(passable.code, 0) << passable.said.toStdString();
}

// Root ran the tests first, and another user then: each has a folder of the run, and neither's
// stops the other. Another user's folder at this user's name is never used.
TEST(TestRunFolder, EachUserHasAFolderOfTheRunAndAnotherUsersIsNotUsed) {
    const passwd* other = ::getpwnam("cloudsdk");
    if (!other) other = ::getpwnam("nobody");
    if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and a second user, to run as both";
    // A temporary folder both may write in, as the system's is (the test's own home is root's
    // alone).
    QTemporaryDir shared(QDir::tempPath() + QStringLiteral("/plenko-shared-XXXXXX"));
    ASSERT_TRUE(shared.isValid()) << shared.errorString().toStdString();
    const QString tmp = shared.path();
    ASSERT_EQ(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);

    const Ended asRoot = runIn(tmp);
    ASSERT_EQ(asRoot.code, 0) << asRoot.said.toStdString();
    ASSERT_TRUE(QFileInfo::exists(runFolder(tmp, 0)));
    const Ended asUser = runIn(tmp, other->pw_uid, other->pw_gid);
    if (asUser.code == 126 || (asUser.code != 0 && asUser.said.contains(QStringLiteral("Permission denied"))))
        GTEST_SKIP() << other->pw_name
                     << " cannot run this program where it was built: " << asUser.said.toStdString();
    EXPECT_EQ(asUser.code, 0) << asUser.said.toStdString();

    // A folder of root's at the other user's name, as if root had made it first.
    const QString taken = runFolder(tmp, other->pw_uid);
    ASSERT_TRUE(QDir(taken).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0700), 0);
    EXPECT_TRUE(
        refused(runIn(tmp, other->pw_uid, other->pw_gid), taken + QStringLiteral(": Permission denied")));
    ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0755), 0);
    EXPECT_TRUE(refused(
        runIn(tmp, other->pw_uid, other->pw_gid),
        taken + QStringLiteral(" belongs to root, not to ") + QString::fromLocal8Bit(other->pw_name)));
}
