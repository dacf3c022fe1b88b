#include "Tools.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "CoreError.h"
#include "Sha256.h"
#include "StopFlag.h"

namespace {

constexpr qsizetype kMessageChars = 300;
// Enough of the error output's end for a message of 300 characters after trimming.
constexpr qsizetype kTailBytes = 64 << 10;
constexpr qint64 kChunk = 1 << 20;
constexpr auto kPoll = std::chrono::milliseconds(200);
// A stoppable run looks first after this, then twice as long each time up to kPoll: a child
// that ends in a few milliseconds (qpdf on a small file) is not waited for a whole poll.
constexpr auto kFirstPoll = std::chrono::milliseconds(5);
constexpr auto kKillGrace = std::chrono::seconds(2);

std::mutex g_foldersLock;
std::optional<QStringList> g_folders;  // guarded by g_foldersLock

void keepTail(QByteArray& tail, const char* bytes, qsizetype n, qsizetype limit) {
    tail.append(bytes, n);
    if (limit > 0 && tail.size() > limit) tail.remove(0, tail.size() - limit);
}

// Reads `fd` until its writer closes it or the child has ended (its pidfd becomes readable;
// what is left in the pipe is then read without waiting, so a grandchild that holds the pipe
// open does not hold the caller). Keeps all bytes, or the last `limit` when above 0.
QByteArray readWhileRunning(ChildProcess& child, int fd, qsizetype limit) {
    QByteArray out;
    char buffer[65536];
    bool childEnded = false;
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {child.pidfd(), POLLIN, 0}};
        const nfds_t n = child.pidfd() >= 0 && !childEnded ? 2 : 1;
        const int timeout = childEnded ? 0 : child.pidfd() >= 0 ? -1 : 100;
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (n == 2 && fds[1].revents != 0) childEnded = true;
        if (fds[0].revents == 0) {
            if (ready == 0 && childEnded) break;
            // Without a pidfd the child is looked at between reads.
            if (child.pidfd() < 0 && child.ended()) childEnded = true;
            continue;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            keepTail(out, buffer, got, limit);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return out;
}

// Drains a child's error output on a thread of its own while a stoppable run sleeps between
// polls, keeping the end of it.
class ErrorTail final {
  public:
    explicit ErrorTail(int fd) : m_fd(fd), m_thread([this] { loop(); }) {}
    ~ErrorTail() { finish(); }

    // Stops after what is in the pipe now has been read; gives the kept end.
    QByteArray finish() {
        m_quit = true;
        if (m_thread.joinable()) m_thread.join();
        std::lock_guard<std::mutex> l(m_lock);
        return m_tail;
    }

  private:
    void loop() {
        char buffer[65536];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return;
            if (ready == 0) {
                if (m_quit) return;
                continue;
            }
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got > 0) {
                std::lock_guard<std::mutex> l(m_lock);
                keepTail(m_tail, buffer, got, kTailBytes);
            } else if (got == 0 || errno != EINTR) {
                return;
            }
        }
    }

    int m_fd;
    std::atomic<bool> m_quit{false};
    std::mutex m_lock;
    QByteArray m_tail;  // guarded by m_lock
    std::thread m_thread;
};

}  // namespace

namespace Tools {

QStringList folders() {
    return {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
            QDir::homePath() + QStringLiteral("/.local/bin"), QStringLiteral("/usr/bin"),
            QStringLiteral("/bin")};
}

void overrideFolders(std::optional<QStringList> folders) {
    std::lock_guard<std::mutex> l(g_foldersLock);
    g_folders = std::move(folders);
}

std::optional<QString> find(const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    QStringList searched;
    {
        std::lock_guard<std::mutex> l(g_foldersLock);
        searched = g_folders.value_or(folders());
    }
    for (const QString& folder : searched) {
        const QString candidate = folder + QLatin1Char('/') + name;
        // access(X_OK) asks the kernel about this user; a folder is executable too, so it must
        // be a file.
        if (QFileInfo(candidate).isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

QString searchPath() {
    const QString inherited =
        qEnvironmentVariableIsSet("PATH") ? qEnvironmentVariable("PATH") : QStringLiteral("/usr/bin:/bin");
    return QStringLiteral("/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:") + QDir::homePath() +
           QStringLiteral("/.local/bin:") + inherited;
}

QString installHint(const QString& formula, const QString& package) {
    return find(QStringLiteral("brew")) ? QStringLiteral("brew install ") + formula
                                        : QStringLiteral("sudo apt install ") + package;
}

QString missingText(const QString& name, const QString& formula, const QString& package) {
    return name + QStringLiteral(" not found. Install it with: ") + installHint(formula, package);
}

QString failureText(const QString& tool, const QByteArray& errorOutput) {
    const QString text = QString::fromUtf8(errorOutput).trimmed();
    if (text.isEmpty()) return QFileInfo(tool).fileName() + QStringLiteral(" failed");
    return text.right(kMessageChars);
}

void run(const QString& tool, const QStringList& arguments, const std::optional<QString>& cwd,
         const std::optional<QString>& stdinFile) {
    ChildProcess::Setup setup{tool, arguments, cwd, stdinFile};
    setup.err = ChildProcess::Stream::pipe;
    ChildProcess child(setup);
    const QByteArray errors = readWhileRunning(child, child.errFd(), kTailBytes);
    child.wait();
    if (!child.succeeded()) throw CoreError(failureText(tool, errors));
}

QByteArray output(const QString& tool, const QStringList& arguments) {
    ChildProcess::Setup setup{tool, arguments};
    setup.out = ChildProcess::Stream::pipe;
    setup.cLocale = true;
    ChildProcess child(setup);
    QByteArray out = readWhileRunning(child, child.outFd(), 0);
    child.wait();
    return out;
}

QCoro::Task<void> runCancellable(QString tool, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                 std::optional<QString> cwd) {
    Stoppable how;
    how.cwd = std::move(cwd);
    return runCancellable(std::move(tool), std::move(arguments), std::move(stop), std::move(how));
}

QCoro::Task<void> runCancellable(QString tool, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                 Stoppable how) {
    ChildProcess::Setup setup{tool, arguments, how.cwd, how.input};
    setup.err = ChildProcess::Stream::pipe;
    setup.stdoutFile = how.output;
    ChildProcess child(setup);
    ErrorTail tail(child.errFd());
    std::optional<std::chrono::steady_clock::time_point> askedToEnd;
    std::chrono::milliseconds pause = kFirstPoll;
    // The process descriptor turns readable when the child ends: the run goes on at once
    // rather than at its next look.
    std::optional<QSocketNotifier> ending;
    if (child.pidfd() >= 0) ending.emplace(qintptr(child.pidfd()), QSocketNotifier::Read);
    for (;;) {
        const bool running = !child.ended();
        const bool stopped = stop && stop->value();
        if (!running) {
            const QByteArray errors = tail.finish();
            if (stopped) throw CoreError(QStringLiteral("Stopped"));
            if (child.succeeded()) co_return;
            throw CoreError(failureText(tool, errors));
        }
        if (stopped) {
            const auto now = std::chrono::steady_clock::now();
            if (!askedToEnd) askedToEnd = now;
            // One that ignores SIGTERM would keep its job for ever.
            child.signalGroup(now - *askedToEnd >= kKillGrace ? SIGKILL : SIGTERM);
        } else if (how.watch) {
            how.watch(child.pid());
        }
        if (ending) {
            co_await qCoro(&*ending, &QSocketNotifier::activated, kPoll);
        } else {
            co_await QCoro::sleepFor(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(kPoll));
        }
    }
}

std::optional<qint64> bytesRead(pid_t pid) {
    QFile io(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/io"));
    if (!io.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (!line.startsWith("rchar:")) continue;
        bool ok = false;
        const qint64 bytes = line.mid(6).trimmed().toLongLong(&ok);
        if (ok) return bytes;
    }
    return std::nullopt;
}

std::optional<qint64> bytesReadByChildren(pid_t pid) {
    const QString id = QString::number(pid);
    QFile list(QStringLiteral("/proc/") + id + QStringLiteral("/task/") + id + QStringLiteral("/children"));
    if (!list.open(QIODevice::ReadOnly)) return std::nullopt;
    std::optional<qint64> sum;
    for (const QByteArray& child : list.readAll().split(' ')) {
        bool ok = false;
        const pid_t c = pid_t(child.trimmed().toInt(&ok));
        if (!ok) continue;
        if (const std::optional<qint64> n = bytesRead(c)) sum = sum.value_or(0) + *n;
    }
    return sum;
}

std::function<void(pid_t)> readProgress(std::shared_ptr<StopFlag> stop, qint64 total, bool byChildren) {
    if (!stop || total <= 0) return {};
    return [stop, total, byChildren](pid_t pid) {
        const std::optional<qint64> read = byChildren ? bytesReadByChildren(pid) : bytesRead(pid);
        if (read) stop->setProgress(std::min(0.99, double(*read) / double(total)));
    };
}

std::optional<QByteArray> digest(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = f.read(buffer.data(), kChunk);
        if (got <= 0) break;
        hash.add(buffer.constData(), size_t(got));
    }
    return hash.result();
}

std::optional<QByteArray> digestOfOutput(const QString& tool, const QStringList& arguments) {
    ChildProcess::Setup setup{tool, arguments};
    setup.out = ChildProcess::Stream::pipe;
    std::optional<ChildProcess> child;
    try {
        child.emplace(setup);
    } catch (const CoreError&) {
        return std::nullopt;
    }
    // A pipe as large as the reads: fewer, fuller reads and fewer switches to the writer.
    ::fcntl(child->outFd(), F_SETPIPE_SZ, int(kChunk));
    Sha256 hash;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(child->outFd(), buffer.data(), size_t(kChunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        hash.add(buffer.constData(), size_t(got));
    }
    child->wait();
    if (!child->succeeded()) return std::nullopt;
    return hash.result();
}

}  // namespace Tools
