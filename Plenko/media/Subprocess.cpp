#include "Subprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <optional>

#include "ChildProcess.h"
#include "CoreError.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(250);
constexpr auto kKillGrace = std::chrono::seconds(2);

// Whether the child has ended, without reaping it: ChildProcess reaps it and ends what it left
// in its group.
bool hasEnded(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits until the child has ended or `until` has passed, reading its output meanwhile (when
// `out` >= 0). True when it has ended (it is not reaped yet).
bool waitUntil(pid_t pid, int pidfd, int& out, QByteArray& output, qint64 limit, Clock::time_point until) {
    for (;;) {
        // Without a pidfd, or with nothing left to read, check the child directly.
        if ((pidfd < 0 || out < 0) && hasEnded(pid)) return true;
        const auto now = Clock::now();
        if (now >= until) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        int timeout = int(std::min<long long>(left.count() + 1, kPoll.count()));
        pollfd fds[2];
        nfds_t n = 0;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (pidfd < 0) timeout = std::min(timeout, 10);
        if (n == 0) {
            ::usleep(useconds_t(timeout) * 1000);
            continue;
        }
        const int ready = ::poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].fd == out && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[65536];
                const ssize_t got = ::read(out, buffer, sizeof buffer);
                if (got > 0) {
                    if (output.size() < limit)
                        output.append(buffer, int(std::min<qint64>(got, limit - output.size())));
                } else if (got == 0 || errno != EINTR) {
                    ::close(out);
                    out = -1;
                }
            }
            if (fds[i].fd == pidfd && (fds[i].revents & POLLIN) && hasEnded(pid)) return true;
        }
    }
}

// What the child left in the pipe after it ended (without waiting for any grandchild that
// still holds the pipe open).
void drain(int out, QByteArray& output, qint64 limit) {
    ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(out, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        if (output.size() < limit) output.append(buffer, int(std::min<qint64>(got, limit - output.size())));
    }
}

}  // namespace

namespace Subprocess {

Result run(const QString& program, const QStringList& arguments, const Options& options) {
    Result result;
    ChildProcess::Setup setup{program, arguments};
    // util-linux's prlimit sets the limit on itself and then becomes the program, so the
    // limit holds from the program's first instruction on.
    static const QString kPrlimit = QStringLiteral("/usr/bin/prlimit");
    const bool wrapped =
        options.addressSpaceBytes > 0 && ::access(QFile::encodeName(kPrlimit).constData(), X_OK) == 0;
    if (wrapped) {
        setup.program = kPrlimit;
        setup.arguments = QStringList{QStringLiteral("--as=") + QString::number(options.addressSpaceBytes),
                                      QStringLiteral("--"), program} +
                          arguments;
    }
    if (options.captureOutput) setup.out = ChildProcess::Stream::pipe;
    std::optional<ChildProcess> child;
    try {
        child.emplace(setup);
    } catch (const CoreError&) {
        return result;
    }
    result.started = true;
    const pid_t pid = child->pid();
    if (options.addressSpaceBytes > 0 && !wrapped) {
        // Without the wrapper, at once after the start: the program is still loading its
        // libraries then, long before it reads its input.
        const rlimit limit{rlim_t(options.addressSpaceBytes), rlim_t(options.addressSpaceBytes)};
        ::prlimit(pid, RLIMIT_AS, &limit, nullptr);
    }
    const int pidfd = child->pidfd();
    int out = child->outFd();
    // The loop below reads and closes the pipe itself.
    child->releaseOut();

    const auto deadline = options.seconds > 0
                              ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(options.seconds))
                              : Clock::time_point::max();
    bool ended = false;
    for (;;) {
        const auto tick = std::min(deadline, Clock::now() + kPoll);
        if (waitUntil(pid, pidfd, out, result.output, options.outputLimit, tick)) {
            ended = true;
            break;
        }
        if (Clock::now() >= deadline || (options.cancelled && options.cancelled())) break;
    }
    if (ended) {
        const int status = child->wait();
        if (out >= 0) drain(out, result.output, options.outputLimit);
        result.exited = WIFEXITED(status);
        if (result.exited) result.exitStatus = WEXITSTATUS(status);
    } else {
        // Asked to stop; one that ignores SIGTERM is killed after the grace period.
        child->signalGroup(SIGTERM);
        int ignoredOut = -1;
        QByteArray ignored;
        if (!waitUntil(pid, pidfd, ignoredOut, ignored, 0, Clock::now() + kKillGrace))
            child->signalGroup(SIGKILL);
        child->wait();
    }
    if (out >= 0) ::close(out);
    return result;
}

}  // namespace Subprocess
