// The environment every application test runs in: HOME and the XDG data, cache and config
// folders point into one fresh temporary folder (removed at exit), the time zone is UTC,
// the locale en_US, and a QCoreApplication (a QGuiApplication in the GUI tests) exists for event
// loops and coroutines. Beside it, the helpers the tests share: files written and read, and
// the collector of Qt's warnings.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace TestEnv {

// The temporary folder that stands in for this test process's home.
QString root();

// A new empty folder inside root(), named after `name` with a unique suffix.
QString freshDir(const QString& name);

// A writable folder on a file system other than root()'s, for moves across devices: the one
// PLENKO_TEST_OTHER_FS names (CI mounts a small tmpfs there), or else /dev/shm where it is one.
// Empty when there is none; a PLENKO_TEST_OTHER_FS that is no such folder also fails the test.
QString otherFileSystem();

// A disk of the test's own, for what must tell disks apart: as root a 16 MB tmpfs mounted at
// "<a fresh folder>/<name>" (unmounted at destruction), else the folder PLENKO_TEST_OTHER_FS
// names when it is the top of a file system other than root()'s. `folder()` is a fresh folder
// on it (removed at destruction) and `name()` the disk's name, the last component of its top;
// both are empty, and `why()` says why, when there is no such disk.
class OtherDisk {
  public:
    explicit OtherDisk(const QString& name);
    ~OtherDisk();
    OtherDisk(const OtherDisk&) = delete;
    OtherDisk& operator=(const OtherDisk&) = delete;
    const QString& folder() const { return m_folder; }
    const QString& name() const { return m_name; }
    const QString& why() const { return m_why; }

  private:
    QString m_mount, m_folder, m_name, m_why;
};

// How a process that ended did, from its wait status: "exited with 0" or "was killed by signal 9
// (Killed)".
std::string howItEnded(int status);

// The user name of `uid` in the user database, or "user <uid>" when it has none: how the
// application names a file's owner.
QString userName(unsigned uid);

// Writes `bytes` to `path`, making the folders above it, and gives its modification time
// `modified` when given; returns the path. A failure fails the test (it goes on).
QString writeFile(const QString& path, const QByteArray& bytes,
                  const std::optional<QDateTime>& modified = std::nullopt);

// `size` bytes that no file system compresses away (allocated sizes stay real); the same
// seed gives the same bytes.
QByteArray randomBytes(qint64 size, quint32 seed);

// The file's contents, or "<unreadable>".
QByteArray readFile(const QString& path);

// Collects every warning, critical and fatal message Qt reports while it lives (QML's among
// them), and passes each on to the handler installed before it. One at a time.
class WarningCollector {
  public:
    WarningCollector();
    ~WarningCollector();
    WarningCollector(const WarningCollector&) = delete;
    WarningCollector& operator=(const WarningCollector&) = delete;

    QStringList warnings() const;
    // For errors that reach the test by another way (a component's errors).
    void add(const QString& warning);
};

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

namespace detail {

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
template <>
struct Outcome<void> {
    std::exception_ptr error;
};

template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T>& out, QEventLoop& loop, bool& done) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            out.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out.error = std::current_exception();
    }
    done = true;
    loop.quit();
}

}  // namespace detail

// Runs `task` to its end in a nested event loop and returns its value, or rethrows what it
// threw. (QCoro::waitFor of QCoro 0.8 never returns when the task throws.)
template <class T>
T waitFor(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    detail::Outcome<T> out;
    auto driver = detail::drive(std::move(task), out, loop, done);
    if (!done) loop.exec();
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

}  // namespace TestEnv
