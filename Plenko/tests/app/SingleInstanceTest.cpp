// The application started again beside itself, as real processes in a home and runtime folder
// of their own. A second start used to open a second full window over the same index, with an
// empty Shrink queue beside the running one's: now it brings the running window to the front
// and ends at once. A socket a killed instance left behind does not stop the next start, two
// starts at the same moment end with one running, a peer of another user is not obeyed, and
// the self-test still runs beside a running instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestMain.h"

namespace {

// One home and runtime folder, shared by every start of a test, as one user's session is.
class Session {
  public:
    Session() : m_root(TestEnv::freshDir(QStringLiteral("session"))) {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
        const QString home = m_root + QStringLiteral("/home");
        QDir().mkpath(home);
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_env.insert(QStringLiteral("HOME"), home);
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        // The sockets' folder of this session alone (the program makes it), not the user's.
        m_env.insert(QStringLiteral("PLENKO_INSTANCE_DIR"), instances());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    }

    ~Session() {
        for (auto& p : m_started) {
            p->kill();
            p->waitForFinished();
        }
    }

    QString runtime() const { return m_root + QStringLiteral("/run"); }
    QString instances() const { return m_root + QStringLiteral("/instances"); }
    QString root() const { return m_root; }

    // A start in the session's environment, which `adjust` may change for this start alone;
    // `alone`: in a process session of its own (see startStoppedInItsCheck).
    QProcess& start(const QStringList& arguments = {},
                    const std::function<void(QProcessEnvironment&)>& adjust = {}, bool alone = false) {
        m_started.push_back(std::make_unique<QProcess>());
        QProcess& p = *m_started.back();
        QProcessEnvironment env = m_env;
        if (adjust) adjust(env);
        p.setProcessEnvironment(env);
        if (alone) p.setChildProcessModifier([] { ::setsid(); });
        p.start(QStringLiteral(PLENKO_BIN), arguments);
        EXPECT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        return p;
    }

    // The running instance's socket, once it listens there; empty when none shows within `ms`.
    QString waitForSocket(int ms = 60000) const {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QFileInfo& f :
                     QDir(instances()).entryInfoList({QStringLiteral("instance-*")}, QDir::System)) {
                    struct stat st;
                    if (::lstat(QFile::encodeName(f.filePath()).constData(), &st) == 0 &&
                        S_ISSOCK(st.st_mode))
                        found = f.filePath();
                }
                return !found.isEmpty();
            },
            ms);
        return found;
    }

  private:
    QString m_root;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

std::string said(QProcess& p) {
    return (p.readAllStandardOutput() + p.readAllStandardError()).toStdString();
}

// What the threads of process `pid` are doing, as the kernel tells: each state and the kernel
// function a thread waits in, with how many threads share them ("S do_sys_poll x1, ..."). It
// tells a start held in a wait from one that runs as the application or was stopped.
std::string threadsOf(pid_t pid) {
    std::map<std::string, int> seen;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        QFile wchan(tasks + QLatin1Char('/') + task + QStringLiteral("/wchan"));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        std::string what = close > 0 && close + 2 < text.size() ? std::string(1, text[close + 2]) : "?";
        if (wchan.open(QIODevice::ReadOnly))
            if (const QByteArray in = wchan.readAll(); !in.isEmpty() && in != "0")
                what += " " + in.toStdString();
        ++seen[what];
    }
    if (seen.empty()) return "unknown (gone)";
    std::string out;
    for (const auto& [what, count] : seen)
        out += (out.empty() ? "" : ", ") + what + " x" + std::to_string(count);
    return out;
}

// Whether `p` ends within `seconds`. One that does not is killed, and the failure says how long
// it ran, what it had said by then and what its threads were doing.
testing::AssertionResult endsWithin(QProcess& p, int seconds) {
    if (QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, seconds * 1000))
        return testing::AssertionSuccess();
    const std::string threads = threadsOf(pid_t(p.processId()));
    p.kill();
    p.waitForFinished();
    const std::string text = said(p);
    return testing::AssertionFailure()
           << "it was still running after " << seconds << " s (then killed), having said "
           << (text.empty() ? std::string("nothing") : "\"" + text + "\"") << "; its threads were "
           << threads;
}

// Whether `p` ends within half a minute: a start handed over ends as soon as the running
// instance answers, which it does once its own start is over (a few seconds on a busy machine).
testing::AssertionResult ends(QProcess& p) {
    return endsWithin(p, 30);
}

// Whether `p` ended at once, as a start that was handed over to the running instance does: with
// status 0 and the line it says only once the running one answered that it came to the front.
// What it said goes to `text` when given.
testing::AssertionResult handedOver(QProcess& p, std::string* text = nullptr) {
    if (const testing::AssertionResult ended = ends(p); !ended)
        return testing::AssertionFailure() << "it opened a window of its own: " << ended.message();
    std::string own;
    std::string& said = text ? *text : own;
    said = ::said(p);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 ||
        said.find("Plenko is already running: its window was brought to the front.") == std::string::npos)
        return testing::AssertionFailure() << "it exited with " << p.exitCode() << " saying: " << said;
    return testing::AssertionSuccess();
}

// A connection to the local socket at `path`, as a descriptor; -1 when nothing listens there.
int connectTo(const QByteArray& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
    ::close(fd);
    return -1;
}

// Whether a process listens on the local socket at `path` (a connection is taken, then closed).
bool listens(const QString& path) {
    const int fd = connectTo(QFile::encodeName(path));
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// Whether `p` is stopped (by a signal: state T in /proc/PID/stat).
bool isStopped(const QProcess& p) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(p.processId()));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // "PID (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && close + 2 < text.size() && (text[close + 2] == 'T' || text[close + 2] == 't');
}

// A start that stops itself inside its check, after it found nothing listening and before it
// listens, holding the start lock (the program's test hook), as a start stopped there by the
// user or slowed there by a busy machine would. It runs in a process session of its own: in the
// test's process group (shared, under ctest, with every test program running beside it) a
// signal to the whole group would reach it too, a SIGCONT from a kill(0, ...) or the hang-up
// and SIGCONT the kernel sends to the stopped members of a group that becomes orphaned, and a
// stopped start continued or ended so lets go of its lock as no stopped start does.
QProcess& startStoppedInItsCheck(Session& session) {
    return session.start(
        {},
        [](QProcessEnvironment& env) {
            env.insert(QStringLiteral("PLENKO_TEST_STOP_BEFORE_LISTEN"), QStringLiteral("1"));
        },
        true);
}

// What became of a start that should still be stopped: empty while it is; else whether it runs
// again or how it ended.
std::string notStopped(QProcess& p) {
    if (p.state() == QProcess::NotRunning)
        return p.exitStatus() == QProcess::CrashExit
                   ? "the stopped start was ended by a signal"
                   : "the stopped start exited with " + std::to_string(p.exitCode());
    return isStopped(p) ? std::string() : std::string("the stopped start runs again");
}

}  // namespace

TEST(SingleInstance, ASecondStartBringsTheRunningWindowForwardAndEnds) {
    Session session;
    QProcess& first = session.start();
    const QString socket = session.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << "the first start listens for later ones: " << said(first);

    // Only this user can reach the socket: its folder is private and the socket ours.
    struct stat folder, node;
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(socket).path()).constData(), &folder), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &node), 0);
    EXPECT_EQ(folder.st_mode & 077, 0u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(node.st_mode & 077, 0u);
    EXPECT_EQ(node.st_uid, ::geteuid());

    EXPECT_TRUE(handedOver(session.start()));
    // A start with options says that the running one goes on without them.
    QProcess& withOptions = session.start({QStringLiteral("-startPage"), QStringLiteral("browse")});
    std::string text;
    EXPECT_TRUE(handedOver(withOptions, &text));
    EXPECT_NE(text.find("take effect only when Plenko is not running"), std::string::npos) << text;
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
}

TEST(SingleInstance, ASocketLeftByAKilledInstanceDoesNotStopTheNextStart) {
    Session session;
    QProcess& killed = session.start();
    const QString socket = session.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << said(killed);
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(socket)) << "a killed instance leaves its socket behind";
    ASSERT_FALSE(listens(socket));

    // The next start runs and listens in its place; a later start is handed over to it.
    QProcess& next = session.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listens(socket); }, 60000)) << said(next);
    EXPECT_TRUE(handedOver(session.start()));
    EXPECT_EQ(next.state(), QProcess::Running) << said(next);
}

TEST(SingleInstance, TwoStartsAtTheSameMomentEndWithOneRunning) {
    for (int round = 0; round < 3; ++round) {
        Session session;
        QProcess& a = session.start();
        QProcess& b = session.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }, 60000))
            << "both starts kept running";
        QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
        QProcess& running = &ended == &a ? b : a;
        EXPECT_TRUE(handedOver(ended));
        EXPECT_EQ(running.state(), QProcess::Running) << said(running);
    }
}

TEST(SingleInstance, AStartOfAnotherUserIsNotObeyed) {
    const passwd* other = ::getpwnam("cloudsdk");
    if (!other) other = ::getpwnam("nobody");
    if (::geteuid() != 0 || !other)
        GTEST_SKIP() << "a peer of another user needs root to run it (and a second user)";
    Session session;
    QProcess& first = session.start();
    const QString socket = session.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << said(first);

    // The private folder keeps others out; to reach the socket at all, the other user is given
    // a second name of it in a folder anyone may enter.
    QTemporaryDir open(QDir::tempPath() + QStringLiteral("/plenko-peer-XXXXXX"));
    ASSERT_TRUE(open.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
    const QByteArray link = QFile::encodeName(open.path() + QStringLiteral("/socket"));
    ASSERT_EQ(::link(QFile::encodeName(socket).constData(), link.constData()), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(link.constData(), 0777), 0);

    const uid_t uid = other->pw_uid;
    const gid_t gid = other->pw_gid;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 0: the connection closed with no answer; 1: it was answered; 2, 3: the peer could not run.
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        const int fd = connectTo(link);
        if (fd < 0) ::_exit(2);
        const char request[] = "{\"activationToken\":\"\",\"request\":\"activate\"}\n";
        if (::write(fd, request, sizeof(request) - 1) < 0) ::_exit(0);
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 60000) != 1) ::_exit(1);
        char reply[64];
        ::_exit(::read(fd, reply, sizeof(reply)) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: answered, 2: could not connect, 3: could not become the other user";

    // The user's own start is still answered.
    EXPECT_TRUE(handedOver(session.start()));
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
}

TEST(SingleInstance, TheSelfTestRunsBesideARunningInstance) {
    Session session;
    QProcess& first = session.start();
    ASSERT_FALSE(session.waitForSocket().isEmpty()) << said(first);

    QProcess& selfTest =
        session.start({QStringLiteral("-selfTest"), session.root() + QStringLiteral("/report.json"),
                       QStringLiteral("-selfTestFixtures"), QStringLiteral("small")});
    // It runs its checks, and each prints a line as it is made.
    QByteArray out;
    const bool checking = QTest::qWaitFor(
        [&] {
            out += selfTest.readAllStandardOutput() + selfTest.readAllStandardError();
            return out.contains("[PASS] ") || out.contains("[FAIL] ") ||
                   selfTest.state() == QProcess::NotRunning;
        },
        300000);
    ASSERT_TRUE(checking) << "no check within five minutes";
    EXPECT_TRUE(out.contains("[PASS] ") || out.contains("[FAIL] "))
        << "the self-test ended before its first check: " << out.toStdString();
    EXPECT_FALSE(out.contains("already running")) << out.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
}

TEST(SingleInstance, StartsMeetWhateverRuntimeFolderTheirEnvironmentNames) {
    Session session;
    QProcess& first = session.start();
    ASSERT_FALSE(session.waitForSocket().isEmpty()) << said(first);

    // Started from a shell without a session (su, ssh) or with another runtime folder, a start
    // finds the running one all the same.
    EXPECT_TRUE(handedOver(
        session.start({}, [](QProcessEnvironment& env) { env.remove(QStringLiteral("XDG_RUNTIME_DIR")); })));
    const QString other = TestEnv::freshDir(QStringLiteral("other-runtime"));
    ASSERT_TRUE(QFile::setPermissions(
        other, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(handedOver(session.start(
        {}, [&](QProcessEnvironment& env) { env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other); })));
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
}

TEST(SingleInstance, AStartStoppedInItsCheckHoldsLaterStartsAFewSecondsOnly) {
    Session session;
    QProcess& stopped = startStoppedInItsCheck(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isStopped(stopped); }, 60000)) << said(stopped);

    // A later start waits for it a few seconds, then ends saying what it waited for.
    // It ends after its 10 s wait; 15 s more are for a busy machine.
    QProcess& later = session.start();
    const testing::AssertionResult ended = endsWithin(later, 25);
    // The later start may go on only once the stopped one let go of its lock: a stopped start
    // that ran again or ended meanwhile tells nothing of the wait.
    ASSERT_EQ(notStopped(stopped), "") << (ended ? "" : ended.message());
    ASSERT_TRUE(ended) << "a start stopped in its check holds the next one; "
                       << (session.waitForSocket(0).isEmpty() ? "no start listens" : "a start listens");
    const std::string text = said(later);
    EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(later.exitCode(), 1) << text;
    EXPECT_NE(text.find("waiting for it"), std::string::npos) << text;
    EXPECT_NE(text.find("waited 10 s for another start of Plenko to finish checking"), std::string::npos)
        << text;

    // Once the stopped one is gone, a start runs, and the next is handed over to it.
    stopped.kill();
    ASSERT_TRUE(stopped.waitForFinished());
    QProcess& next = session.start();
    ASSERT_FALSE(session.waitForSocket().isEmpty()) << said(next);
    EXPECT_TRUE(handedOver(session.start()));
    EXPECT_EQ(next.state(), QProcess::Running) << said(next);
}

// Whether no start holds the lock file `path` (taken and let go again at once).
bool startLockIsFree(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A running instance that takes no connection (stopped, its queue of connections full) made a
// later start say, after the 2 s its connection may take, that Plenko did not answer within
// 30 s: it says now what it waited for, and how long.
TEST(SingleInstance, AStartThatIsNotTakenSaysItWaitedForTheConnection) {
    Session session;
    QProcess& first = session.start();
    const QString socket = session.waitForSocket();
    ASSERT_FALSE(socket.isEmpty()) << said(first);
    // It listens before it lets go of the start lock: stopped in between, it would hold later
    // starts at the lock rather than at its socket.
    ASSERT_TRUE(QTest::qWaitFor([&] { return startLockIsFree(socket + QStringLiteral(".lock")); }, 60000))
        << said(first);
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0) << std::strerror(errno);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isStopped(first); }, 60000));
    // Connections no one takes, until the kernel queues no more.
    std::vector<int> queued;
    const QByteArray path = QFile::encodeName(socket);
    for (bool full = false; !full && queued.size() < 100000;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            queued.push_back(fd);
            continue;
        }
        full = errno == EAGAIN;
        ::close(fd);
        ASSERT_TRUE(full) << std::strerror(errno);
    }
    ASSERT_FALSE(queued.empty());

    // It ends after the 2 s its connection may take; 15 s more are for a busy machine.
    QProcess& later = session.start();
    ASSERT_TRUE(endsWithin(later, 17)) << "a start met by a listener that takes nothing";
    const std::string text = said(later);
    EXPECT_EQ(later.exitCode(), 1) << text;
    EXPECT_NE(text.find("did not take the connection of this start within 2 s"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << text;
    for (int fd : queued) ::close(fd);
    ::kill(pid_t(first.processId()), SIGCONT);
}

TEST(SingleInstance, TwoStartsThatRaceEndWithOneRunning) {
    Session session;
    // The first found nothing listening and stops before it listens; the second then looks.
    QProcess& first = startStoppedInItsCheck(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isStopped(first); }, 60000)) << said(first);
    QProcess& second = session.start();
    QByteArray secondSaid;
    // It waits for the first one's check (or, were the check not one start's at a time, it would
    // find nothing listening and listen itself, or end).
    const bool looked = QTest::qWaitFor(
        [&] {
            secondSaid += second.readAllStandardError();
            return secondSaid.contains("waiting for it") || second.state() == QProcess::NotRunning ||
                   !session.waitForSocket(0).isEmpty();
        },
        60000);
    ASSERT_TRUE(looked) << "the second start neither waited, listened nor ended";
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGCONT), 0);

    std::string rest;
    EXPECT_TRUE(handedOver(second, &rest)) << secondSaid.toStdString();
    const std::string text = secondSaid.toStdString() + rest;
    EXPECT_NE(text.find("waiting for it"), std::string::npos) << text;
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
    // And it is the first one that answers.
    EXPECT_TRUE(handedOver(session.start()));
    EXPECT_EQ(first.state(), QProcess::Running) << said(first);
}

TEST(SingleInstance, AStartWithoutARuntimeFolderRunsWithoutQtsWarning) {
    Session session;
    QProcess& first =
        session.start({}, [](QProcessEnvironment& env) { env.remove(QStringLiteral("XDG_RUNTIME_DIR")); });
    ASSERT_FALSE(session.waitForSocket().isEmpty()) << said(first);
    // Answered: its start is over, its event loop runs.
    EXPECT_TRUE(handedOver(session.start()));
    ASSERT_EQ(first.state(), QProcess::Running) << said(first);
    first.terminate();
    ASSERT_TRUE(ends(first)) << "it did not end when asked to";
    const std::string text = said(first);
    EXPECT_EQ(text.find("XDG_RUNTIME_DIR"), std::string::npos) << text;
}

// The sockets' folder of the user's own, with no PLENKO_INSTANCE_DIR (which every other test
// here sets, and which passes over the default): it follows the user, not XDG_RUNTIME_DIR, so
// that starts whose environments name different runtime folders (a session's, a shell's after
// su) meet. A display of the test's own keeps the socket apart from a Plenko the user runs.
TEST(SingleInstance, StartsWithDifferentRuntimeFoldersMeetInTheUsersOwnSocketFolder) {
    Session session;
    const QString display = QStringLiteral(":plenko-test-%1").arg(::getpid());
    const auto own = [&](QProcessEnvironment& env, const QString& runtime) {
        env.remove(QStringLiteral("PLENKO_INSTANCE_DIR"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    };
    // Short names, so that a socket below them would fit a socket's address (108 bytes), as one
    // below a session's /run/user/UID does.
    QTemporaryDir a(QDir::tempPath() + QStringLiteral("/plenko-rt-XXXXXX")),
        b(QDir::tempPath() + QStringLiteral("/plenko-rt-XXXXXX"));
    ASSERT_TRUE(a.isValid() && b.isValid());
    const QString first = a.path(), second = b.path();
    // Where the user's runtime folder is: the system's when it is ours, else one in /tmp.
    const QString uid = QString::number(::geteuid());
    const QString name = QStringLiteral("/plenko/instance-offscreen-_plenko-test-%1").arg(::getpid());
    const QStringList places = {QStringLiteral("/run/user/") + uid + name,
                                QStringLiteral("/tmp/plenko-") + uid + name};
    const auto cleanup = qScopeGuard([&] {
        for (const QString& p : places) QFile::remove(p);
    });

    QProcess& running = session.start({}, [&](QProcessEnvironment& env) { own(env, first); });
    QString socket;
    const QString followed = first + name;  // where a socket that followed the environment would be
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString& p : places + QStringList{followed})
                if (listens(p)) socket = p;
            return !socket.isEmpty() || running.state() == QProcess::NotRunning;
        },
        30000))
        << "no socket in the user's folder (" << places.join(QStringLiteral(" or ")).toStdString()
        << ") within 30 s: " << said(running);
    ASSERT_FALSE(socket.isEmpty()) << "it ended: " << said(running);
    ASSERT_NE(socket, followed) << "the socket followed XDG_RUNTIME_DIR";

    EXPECT_TRUE(handedOver(session.start({}, [&](QProcessEnvironment& env) { own(env, second); })));
    EXPECT_EQ(running.state(), QProcess::Running) << said(running);
}
