#include "TestMain.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#ifdef PLENKO_TEST_WIDGETS
#include <QApplication>
#endif
#ifdef PLENKO_TEST_GUI
#include <QGuiApplication>
#endif
#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> g_root;

// The running WarningCollector's messages and the handler it replaced.
QMutex g_warningsLock;
QStringList g_warnings;
QtMessageHandler g_previousHandler = nullptr;

void collectWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) {
        QMutexLocker l(&g_warningsLock);
        g_warnings.append(message);
    }
    if (g_previousHandler) g_previousHandler(type, context, message);
}

}  // namespace

namespace TestEnv {

QString root() {
    return g_root->path();
}

QString freshDir(const QString& name) {
    static std::atomic<int> counter{0};
    const QString dir = root() + QLatin1String("/") + name + QLatin1String("-") + QString::number(++counter);
    QDir().mkpath(dir);
    return dir;
}

QString otherFileSystem() {
    const QByteArray given = qgetenv("PLENKO_TEST_OTHER_FS");
    const QByteArray other = given.isEmpty() ? QByteArray("/dev/shm") : given;
    struct stat a, b;
    const bool usable = ::stat(other.constData(), &a) == 0 && S_ISDIR(a.st_mode) &&
                        ::stat(QFile::encodeName(root()).constData(), &b) == 0 && a.st_dev != b.st_dev &&
                        ::access(other.constData(), W_OK) == 0;
    if (!usable && !given.isEmpty())
        ADD_FAILURE() << "PLENKO_TEST_OTHER_FS=" << given.constData()
                      << " is not a writable folder on a file system other than the test folder's";
    return usable ? QFile::decodeName(other) : QString();
}

namespace {

// The device of `path`, or none.
std::optional<dev_t> deviceOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

}  // namespace

OtherDisk::OtherDisk(const QString& name) {
    QString top;
    if (::geteuid() == 0) {
        const QString at = freshDir(QStringLiteral("disk")) + QLatin1Char('/') + name;
        QDir().mkpath(at);
        if (::mount("plenko-test-disk", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=16m,mode=0755") != 0) {
            m_why = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_mount = at;
        top = at;
    } else {
        const QByteArray given = qgetenv("PLENKO_TEST_OTHER_FS");
        if (given.isEmpty()) {
            m_why = QStringLiteral(
                "needs a disk of its own: run as root (to mount one) or set PLENKO_TEST_OTHER_FS");
            return;
        }
        top = QDir::cleanPath(QFile::decodeName(given));
        const QString above = QFileInfo(top).path();
        if (!deviceOf(top) || deviceOf(top) == deviceOf(above) || deviceOf(top) == deviceOf(root())) {
            ADD_FAILURE() << "PLENKO_TEST_OTHER_FS=" << given.constData()
                          << " is not the top of a file system other than the test folder's";
            m_why = QStringLiteral("PLENKO_TEST_OTHER_FS is no disk of its own");
            return;
        }
    }
    if (deviceOf(top) == deviceOf(root())) {
        ADD_FAILURE() << "the disk at " << top.toStdString() << " shares the test folder's device";
        m_why = QStringLiteral("the mount made no second file system");
        return;
    }
    QTemporaryDir made(top + QStringLiteral("/work-XXXXXX"));
    if (!made.isValid()) {
        m_why = QStringLiteral("cannot write on ") + top;
        return;
    }
    made.setAutoRemove(false);
    m_folder = made.path();
    m_name = top.section(QLatin1Char('/'), -1);
}

OtherDisk::~OtherDisk() {
    if (!m_folder.isEmpty()) QDir(m_folder).removeRecursively();
    // A file still open on it keeps it busy: it is then detached, never left behind.
    if (!m_mount.isEmpty() && ::umount(QFile::encodeName(m_mount).constData()) != 0)
        ::umount2(QFile::encodeName(m_mount).constData(), MNT_DETACH);
}

std::string howItEnded(int status) {
    if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               ::strsignal(WTERMSIG(status)) + ")";
    return "is in wait status " + std::to_string(status);
}

QString userName(unsigned uid) {
    const struct passwd* entry = ::getpwuid(uid);
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name)
                                   : QStringLiteral("user ") + QString::number(uid);
}

QString writeFile(const QString& path, const QByteArray& bytes, const std::optional<QDateTime>& modified) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << f.errorString().toStdString();
        return path;
    }
    EXPECT_EQ(f.write(bytes), bytes.size()) << path.toStdString();
    // Bytes still buffered would be written at close, after the time, and set it to now.
    EXPECT_TRUE(f.flush()) << path.toStdString();
    if (modified)
        EXPECT_TRUE(f.setFileTime(*modified, QFileDevice::FileModificationTime)) << path.toStdString();
    return path;
}

QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& b : bytes) b = char(random.generate());
    return bytes;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

WarningCollector::WarningCollector() {
    {
        QMutexLocker l(&g_warningsLock);
        g_warnings.clear();
    }
    g_previousHandler = qInstallMessageHandler(collectWarning);
}

WarningCollector::~WarningCollector() {
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
}

QStringList WarningCollector::warnings() const {
    QMutexLocker l(&g_warningsLock);
    return g_warnings;
}

void WarningCollector::add(const QString& warning) {
    QMutexLocker l(&g_warningsLock);
    g_warnings.append(warning);
}

ScopedEnv::ScopedEnv(const char* name, const QString& value)
    : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
    qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv() {
    if (m_had)
        qputenv(m_name, m_old);
    else
        qunsetenv(m_name);
}

}  // namespace TestEnv

namespace {

// Why the folder `path` cannot hold this user's test homes, in a few words; empty when it can:
// a folder (not a link to one) of this user's in which no one else may read or write. It is made
// 0700; passing through is allowed, as the tests that run a child as another user open the
// folders above their own for it.
QString notOurs(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        const int error = errno;
        if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            return path + QStringLiteral(" is a symbolic link, not a folder of its own");
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    }
    const bool read = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!read) return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    if (st.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to ") + TestEnv::userName(st.st_uid) +
               QStringLiteral(", not to ") + TestEnv::userName(::geteuid());
    if ((st.st_mode & 0066) != 0)
        return path + QStringLiteral(" has mode ") +
               QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0') +
               QStringLiteral(": others may read or write in it");
    return {};
}

// The folder that holds this program's temporary home: a fresh one inside the run's folder
// (PLENKO_TEST_RUN, a plain name: the build's, or the environment's, with the user's id after
// it), which the test run removes once it ends, so that a program that crashed or was killed
// leaves nothing behind either. The run's folder is made when missing and must be this user's
// alone: another user's (one who ran the tests first, or made it to see into them), a link or
// one that others may read or write in is not used. Null, with `why` saying why in one line, otherwise.
std::unique_ptr<QTemporaryDir> makeRoot(QString& why) {
    QString base = QDir::tempPath();
#ifdef PLENKO_TEST_RUN
    const QString run = qEnvironmentVariable("PLENKO_TEST_RUN", QStringLiteral(PLENKO_TEST_RUN));
#else
    const QString run = qEnvironmentVariable("PLENKO_TEST_RUN");
#endif
    if (!run.isEmpty() && !run.contains(QLatin1Char('/')) && !run.startsWith(QLatin1Char('.'))) {
        base += QLatin1Char('/') + run + QLatin1Char('-') + QString::number(::geteuid());
        if (::mkdir(QFile::encodeName(base).constData(), 0700) != 0 && errno != EEXIST) {
            why = base + QStringLiteral(" cannot be made: ") + QString::fromLocal8Bit(std::strerror(errno));
            return nullptr;
        }
        why = notOurs(base);
        if (!why.isEmpty()) return nullptr;
    }
    auto root = std::make_unique<QTemporaryDir>(base + QLatin1String("/plenko-test-XXXXXX"));
    if (root->isValid()) return root;
    why = QStringLiteral("no folder can be made in ") + base + QStringLiteral(": ") + root->errorString();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    QString why;
    g_root = makeRoot(why);
    if (!g_root) {
        std::fprintf(stderr, "The tests cannot start: %s\n", why.toLocal8Bit().constData());
        return 2;
    }
    const QString home = g_root->path() + QLatin1String("/home");
    const QByteArray h = home.toUtf8();
    // PulseAudio's client folder goes inside the temporary folder too, not into a pulse-*
    // folder of its own beside it. XDG_RUNTIME_DIR stays the session's: with one per program
    // the cleanup sheet's reload test failed whenever other programs ran beside it. Where the
    // session gave none (CI, su), the program's own private one stands in, so that Qt does not
    // warn and the private temporary files of programs that run side by side stay apart.
    const QByteArray runtime = QFile::encodeName(g_root->path() + QLatin1String("/run"));
    ::mkdir(runtime.constData(), 0700);
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    // Windows are offscreen unless PLENKO_TEST_QPA names another platform: "xcb" runs a
    // window test in a real X server (DISPLAY), where video reaches the screen as it does for
    // a user.
    const std::pair<const char*, QByteArray> vars[] = {
        {"HOME", h},
        {"XDG_DATA_HOME", h + "/.local/share"},
        {"XDG_CACHE_HOME", h + "/.cache"},
        {"XDG_CONFIG_HOME", h + "/.config"},
        {"PULSE_RUNTIME_PATH", runtime + "/pulse"},
        {"TZ", "UTC"},
        {"LC_ALL", "en_US.UTF-8"},
        {"QT_QPA_PLATFORM", qEnvironmentVariable("PLENKO_TEST_QPA", QStringLiteral("offscreen")).toUtf8()},
    };
    for (const auto& [name, value] : vars) setenv(name, value.constData(), 1);
    tzset();
    QDir().mkpath(home);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

#ifdef PLENKO_TEST_GUI
    // Windows are drawn in memory, by the software renderer, the same on every machine.
    setenv("QT_QUICK_BACKEND", "software", 0);
#ifdef PLENKO_TEST_WIDGETS
    QApplication app(argc, argv);
#else
    QGuiApplication app(argc, argv);
#endif
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    g_root.reset();
    return rc;
}
