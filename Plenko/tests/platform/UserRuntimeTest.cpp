// UserRuntime: the runtime folder is the system's per-user one when that is private, else one of
// Plenko's own in the shared temporary folder, made 0700; a name someone else could have made
// or entered there is refused, never used or repaired.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "TestMain.h"
#include "UserRuntime.h"

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits too, so 01700 would not pass for 0700. A failed call gives -1, which
// equals no mode.
int modeOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

bool makeFolder(const QString& path, mode_t mode) {
    const QByteArray p = QFile::encodeName(path);
    // mkdir's mode is cut by the umask and chmod's is not: under umask 022, asking mkdir for 0777
    // would leave 0755. A name that already exists makes mkdir fail, and the result is false.
    return ::mkdir(p.constData(), 0700) == 0 && ::chmod(p.constData(), mode) == 0;
}

TEST(UserRuntimeTest, TheSystemFolderWhenPrivateElseOneOfOurOwn) {
    const uid_t me = ::geteuid();
    // The id names both candidates: for user 1000 they are run/1000 and tmp/plenko-1000.
    const QString id = QString::number(me);
    struct Case {
        const char* what;
        // Lays out the folders before the lookup; false means the layout itself failed, not the
        // code under test.
        std::function<bool(const QString& run, const QString& tmp)> lay;
        const char* expected;  // "run", "tmp" or "" (none)
    } cases[] = {
        {"the system made it",
         [&](const QString& run, const QString&) { return makeFolder(run + QLatin1Char('/') + id, 0700); },
         "run"},
        {"there is none: ours is made", [](const QString&, const QString&) { return true; }, "tmp"},
        {"the system's is open to others",
         [&](const QString& run, const QString&) { return makeFolder(run + QLatin1Char('/') + id, 0755); },
         "tmp"},
        {"the system's is a link",
         [&](const QString& run, const QString& tmp) {
             // The target is private and our own, so the link alone is the reason to pass it over.
             return makeFolder(tmp + QStringLiteral("/elsewhere"), 0700) &&
                    QFile::link(tmp + QStringLiteral("/elsewhere"), run + QLatin1Char('/') + id);
         },
         "tmp"},
        {"ours exists from an earlier start",
         [&](const QString&, const QString& tmp) {
             return makeFolder(tmp + QStringLiteral("/plenko-") + id, 0700);
         },
         "tmp"},
        {"ours was made open to others",
         [&](const QString&, const QString& tmp) {
             // With no system folder in run either, refusing this one leaves nothing to return.
             return makeFolder(tmp + QStringLiteral("/plenko-") + id, 0777);
         },
         ""},
        {"ours is a link to a folder of ours",
         [&](const QString&, const QString& tmp) {
             return makeFolder(tmp + QStringLiteral("/planted"), 0700) &&
                    QFile::link(tmp + QStringLiteral("/planted"), tmp + QStringLiteral("/plenko-") + id);
         },
         ""},
        {"ours is a file",
         [&](const QString&, const QString& tmp) {
             return !TestEnv::writeFile(tmp + QStringLiteral("/plenko-") + id, "x").isEmpty();
         },
         ""},
    };
    // Rows reuse the same names and makeFolder fails on an existing one, so each row needs run and
    // tmp without the previous row's folders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString run = TestEnv::freshDir(QStringLiteral("run"));
        const QString tmp = TestEnv::freshDir(QStringLiteral("tmp"));
        ASSERT_TRUE(c.lay(run, tmp));
        const std::optional<QString> found = UserRuntime::folderIn(run, tmp, me);
        const QString expected = QString::fromLatin1(c.expected);
        if (expected.isEmpty()) {
            // The message is built only when the expectation fails, that is when found holds a
            // value, so the dereference is sound.
            EXPECT_FALSE(found) << found->toStdString();
            continue;
        }
        // Must stay an ASSERT: the lines below dereference found.
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, expected == QLatin1String("run") ? run + QLatin1Char('/') + id
                                                           : tmp + QStringLiteral("/plenko-") + id);
        EXPECT_EQ(modeOf(*found), 0700);
    }
}

TEST(UserRuntimeTest, AFolderOfAnotherUserIsRefused) {
    // Past this line the user id is 0, which is why the names below can be spelled with a plain 0.
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
    const uid_t me = ::geteuid();
    const QString run = TestEnv::freshDir(QStringLiteral("run"));
    const QString tmp = TestEnv::freshDir(QStringLiteral("tmp"));
    // Someone else made both names first, private to them.
    for (const QString& planted : {run + QStringLiteral("/0"), tmp + QStringLiteral("/plenko-0")}) {
        ASSERT_TRUE(makeFolder(planted, 0700));
        // The mode stays 0700, so the owner is the only thing left to refuse.
        ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 1000, 1000), 0);
    }
    EXPECT_FALSE(UserRuntime::folderIn(run, tmp, me));
    EXPECT_FALSE(UserRuntime::isPrivateFolder(run + QStringLiteral("/0"), me, true));
}

TEST(UserRuntimeTest, ASessionWithoutARuntimeFolderIsGivenTheUsersOwn) {
    // A folder the session named stays, whatever it is.
    const QString named = TestEnv::freshDir(QStringLiteral("named"));
    {
        // The inner block ends this object's life before the second one takes over the same
        // variable.
        TestEnv::ScopedEnv env("XDG_RUNTIME_DIR", named);
        UserRuntime::provide();
        EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), named);
    }
    TestEnv::ScopedEnv empty("XDG_RUNTIME_DIR", QString());
    UserRuntime::provide();
    // Asked after provide() has set the variable, so this also checks that folder() still gives
    // the same path then.
    const std::optional<QString> own = UserRuntime::folder();
    ASSERT_TRUE(own);
    EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), *own);
}

}  // namespace
