#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CoreError.h"
#include "Tools.h"
#include "noatime.h"

extern char** environ;

namespace {

// LD_PRELOAD with the library that opens every read with O_NOATIME ahead of what it held: the
// programs read the user's files by name and must not move their access times either. The
// loader splits the list at spaces and colons, so a path with one is left out.
std::string preloadWithNoatime(const char* held) {
    const char* lib = plenko_noatime_library();
    std::string list = held ? held : "";
    if (!lib || lib[0] != '/' || std::strpbrk(lib, " :\t\n")) return list;
    return list.empty() ? std::string(lib) : std::string(lib) + ":" + list;
}

std::vector<std::string> childEnvironment(bool cLocale) {
    std::vector<std::string> env;
    const char* preload = nullptr;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) continue;
        if (cLocale && std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0) {
            preload = *e + 11;
            continue;
        }
        env.emplace_back(*e);
    }
    if (const std::string list = preloadWithNoatime(preload); !list.empty())
        env.push_back("LD_PRELOAD=" + list);
    env.push_back("PATH=" + QFile::encodeName(Tools::searchPath()).toStdString());
    if (cLocale) env.push_back("LC_ALL=C");
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes both ends of the pipes made so far when the start fails.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in = -1;
    int outFile = -1;
    ~Pipes() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in, &outFile}) closeFd(*fd);
    }
};

// The null device for the streams that get nothing, opened once per child.
struct NullDevice {
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ~NullDevice() {
        closeFd(in);
        closeFd(out);
    }
};

// Everything the child needs between fork and exec, made before the fork: the child may only
// make system calls (another thread may hold the allocator's lock at the fork).
struct Plan {
    char** argv = nullptr;
    char** envp = nullptr;
    const char* cwd = nullptr;  // none: stay in this process's folder
    int in = -1;
    int out = -1;
    int err = -1;
    pid_t parent = 0;
    int highestFd = 1024;  // where closing stops when the kernel cannot close a range
    int report = -1;       // the write end of the pipe that carries a failed exec's errno
    int watch = -1;        // the group watcher's socket (-1: none)
};

struct Started {
    pid_t pid = -1;
    int pidfd = -1;
    int error = 0;  // errno of a fork or exec that failed
};

// The children running now, by process id (the id of their group too).
std::mutex g_runningLock;
std::set<pid_t> g_running;  // guarded by g_runningLock

void closeAbove(int from, int to, int highest) {
    if (from > to) return;
    if (::syscall(SYS_close_range, unsigned(from), unsigned(to), 0) == 0) return;
    for (int fd = from; fd <= std::min(to, highest); ++fd) ::close(fd);
}

// The group watcher: a shell, in a session of its own, that reads "+ ID" for each child's
// process group and "- ID" once that child was reaped, and kills the groups still listed when
// the socket reaches its end: when this process ends, however it ends. A child's own death
// signal reaches only the child; what it started in turn (bsdtar's xz, a thumbnailer script's
// programs) stays in its group, and the watcher ends it. It runs a shell, not a fork of this
// process, which would keep every page this process has now for as long as it runs.
constexpr const char* kWatcherScript =
    "groups=' '\n"
    "while read -r op id; do\n"
    "  case $id in ''|*[!0-9]*) continue ;; esac\n"
    "  case $op in\n"
    "    +) groups=\"$groups$id \" ;;\n"
    "    -) left=' '; for g in $groups; do [ \"$g\" = \"$id\" ] || left=\"$left$g \"; done; groups=$left ;;\n"
    "  esac\n"
    "done\n"
    "for g in $groups; do kill -KILL \"-$g\" 2>/dev/null; done\n";

// This process's end of the watcher's socket (close-on-exec); -1 when there is no watcher. Set
// on the forking thread under g_runningLock; read there, or under that lock.
std::atomic<int> g_watch{-1};

// Writes `sign`, a space, `id` and a newline to the watcher; async-signal-safe. A watcher that
// is gone is no error (MSG_NOSIGNAL: no SIGPIPE either).
void tellWatcher(int fd, char sign, pid_t id) {
    if (fd < 0) return;
    char line[32];
    char digits[16];
    int n = 0;
    for (unsigned long v = (unsigned long)id; n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    int at = 0;
    line[at++] = sign;
    line[at++] = ' ';
    while (n > 0) line[at++] = digits[--n];
    line[at++] = '\n';
    while (::send(fd, line, size_t(at), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// Starts a watcher on the forking thread and makes it the one told of the groups, the groups of
// the children running now listed to it first; its process id, or -1 when the shell cannot be
// started (the watcher before it, if any, stays the one told).
pid_t startWatcher() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Under the lock from the listing to the switch, so that no child reaped meanwhile stays
    // listed (its group's id could be someone else's by then). The lines wait in the socket
    // until the shell reads them: once the watcher runs, it knows every group.
    std::lock_guard<std::mutex> l(g_runningLock);
    for (const pid_t running : g_running) tellWatcher(pair[0], '+', running);
    static char shell[] = "/bin/sh";
    static char dashC[] = "-c";
    static char name[] = "plenko-group-watch";
    static char script[4096];
    std::strncpy(script, kWatcherScript, sizeof script - 1);
    static char* argv[] = {shell, dashC, script, name, nullptr};
    static char path[] = "PATH=/usr/bin:/bin";
    static char locale[] = "LC_ALL=C";
    static char* envp[] = {path, locale, nullptr};
    const pid_t pid = null < 0 ? -1 : ::_Fork();
    if (pid == 0) {
        // Out of this process's session: a Ctrl+C or hang-up of its terminal must not reach it.
        ::setsid();
        if (::dup2(pair[1], 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
        closeAbove(3, INT_MAX, 1 << 16);
        struct sigaction action {};
        action.sa_handler = SIG_IGN;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(s, &action, nullptr);
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv, envp);
        ::_exit(127);
    }
    ::close(pair[1]);
    if (null >= 0) ::close(null);
    if (pid < 0) {
        ::close(pair[0]);
        return -1;
    }
    const int before = g_watch.exchange(pair[0]);
    if (before >= 0) ::close(before);
    return pid;
}

// In the forked child: becomes the program or ends with 127, its errno written to the report
// pipe. Only async-signal-safe calls.
[[noreturn]] void becomeProgram(const Plan& plan) {
    ::setpgid(0, 0);
    // Ends with this process's parent; a parent that ended before this line is seen at once.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != plan.parent) ::_exit(127);
    // The group is listed before the program can start anything; should this process end from
    // now on, the watcher ends the group.
    tellWatcher(plan.watch, '+', ::getpid());
    int error = 0;
    if (::dup2(plan.in, 0) < 0 || ::dup2(plan.out, 1) < 0 || ::dup2(plan.err, 2) < 0) error = errno;
    if (error == 0) {
        // Descriptors opened without O_CLOEXEC by libraries (SQLite's, the keep-awake lock)
        // stay behind; the report pipe closes itself at the exec.
        closeAbove(3, plan.report - 1, plan.highestFd);
        closeAbove(plan.report + 1, INT_MAX, plan.highestFd);
        if (plan.cwd && ::chdir(plan.cwd) != 0) error = errno;
    }
    if (error == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::sigaction(s, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.argv[0], plan.argv, plan.envp);
        error = errno;
    }
    while (::write(plan.report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The one thread that forks the children, kept for the life of the process: the kernel kills a
// child when the thread that forked it ends (PR_SET_PDEATHSIG), so a pool's thread that ends
// when idle would take the children it started with it.
class Forker final {
  public:
    static Forker& instance() {
        // Never destroyed: its thread runs until the process ends.
        static Forker* forker = new Forker;
        return *forker;
    }

    // Starts the child of `plan` on the forking thread; waits for the exec.
    Started start(Plan plan) {
        std::unique_lock<std::mutex> l(m_lock);
        const std::uint64_t ticket = ++m_queued;
        Started started;
        m_queue.push_back({&plan, &started});
        const std::uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_done.wait(l, [&] { return m_finished >= ticket; });
        return started;
    }

  private:
    // A killed watcher is started again at once. One started again that ends within this time
    // of its start (a shell that cannot run) makes the next start wait, twice as long each time
    // up to a minute.
    static constexpr std::chrono::milliseconds kShortLife{1000};
    static constexpr std::chrono::milliseconds kLongestRestartWait{60000};

    Forker() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        using Clock = std::chrono::steady_clock;
        // No handler of this process runs here, nor, before the exec, in a child.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        pid_t watcher = startWatcher();
        Clock::time_point started = Clock::now();
        std::chrono::milliseconds restartWait{0};
        bool restarted = false;  // the watcher running is not the first
        for (;;) {
            forkQueued();
            // The watcher never writes: its socket turns readable only at its end, when it was
            // killed. Another is started, told of the groups running then, so that they still
            // end with this process.
            const bool watching = watcher > 0;
            const Clock::time_point due = started + restartWait;
            int timeoutMs = -1;
            if (!watching)
                timeoutMs = int(std::max<std::int64_t>(
                    0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
            // Without an eventfd the queue is looked at every few milliseconds.
            if (m_wake < 0 && (timeoutMs < 0 || timeoutMs > 5)) timeoutMs = 5;
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {watching ? g_watch.load() : -1, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) ::poll(nullptr, 0, 5);
            std::uint64_t count;
            if (fds[0].revents & POLLIN) (void)!::read(m_wake, &count, sizeof count);
            if (watching && fds[1].revents != 0) {
                // Reaped here, as no one else waits for it; it has ended, since only it held the
                // other end of the socket.
                while (::waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
                }
                watcher = -1;
                restartWait = restarted && Clock::now() - started < kShortLife ? longerWait(restartWait)
                                                                               : std::chrono::milliseconds(0);
            }
            if (!watching && Clock::now() >= due) {
                watcher = startWatcher();
                started = Clock::now();
                restarted = true;
                if (watcher < 0) restartWait = longerWait(restartWait);
            }
        }
    }

    static std::chrono::milliseconds longerWait(std::chrono::milliseconds wait) {
        return wait.count() == 0 ? kShortLife : std::min(wait * 2, kLongestRestartWait);
    }

    // Starts every child queued so far.
    void forkQueued() {
        std::unique_lock<std::mutex> l(m_lock);
        while (!m_queue.empty()) {
            const auto [plan, started] = m_queue.front();
            m_queue.pop_front();
            l.unlock();
            *started = fork(*plan);
            l.lock();
            ++m_finished;
            m_done.notify_all();
        }
    }

    static Started fork(Plan& plan) {
        Started out;
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            out.error = errno;
            return out;
        }
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            plan.highestFd = int(std::min<rlim_t>(files.rlim_cur, 1 << 16));
        plan.parent = ::getpid();
        plan.report = report[1];
        plan.watch = g_watch;
        // _Fork runs no fork handlers: a library's (the BLAS pool's) must not stop its threads
        // for every child.
        const pid_t pid = ::_Fork();
        if (pid == 0) becomeProgram(plan);
        ::close(report[1]);
        if (pid < 0) {
            out.error = errno;
            ::close(report[0]);
            return out;
        }
        // Also here, so that endAll() reaches the group from the start.
        ::setpgid(pid, pid);
        {
            std::lock_guard<std::mutex> l(g_runningLock);
            g_running.insert(pid);
        }
        int error = 0;
        ssize_t got;
        while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
        if (got == ssize_t(sizeof error)) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> l(g_runningLock);
            g_running.erase(pid);
            tellWatcher(g_watch, '-', pid);
            out.error = error;
            return out;
        }
        out.pid = pid;
        out.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        return out;
    }

    std::mutex m_lock;
    const int m_wake;  // an eventfd: a child is queued
    std::condition_variable m_done;
    std::deque<std::pair<Plan*, Started*>> m_queue;  // guarded by m_lock
    std::uint64_t m_queued = 0;                      // guarded by m_lock
    std::uint64_t m_finished = 0;                    // guarded by m_lock
};

}  // namespace

ChildProcess::ChildProcess(const Setup& setup) {
    Pipes pipes;
    if (setup.stdinFile) {
        pipes.in = ::open(QFile::encodeName(*setup.stdinFile).constData(), O_RDONLY | O_CLOEXEC);
        if (pipes.in < 0) throw CoreError(*setup.stdinFile + QStringLiteral(": ") + systemText(errno));
    }
    if (setup.stdoutFile && setup.out == Stream::null) {
        pipes.outFile = ::open(QFile::encodeName(*setup.stdoutFile).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (pipes.outFile < 0) throw CoreError(*setup.stdoutFile + QStringLiteral(": ") + systemText(errno));
    }
    if ((setup.out == Stream::pipe && ::pipe2(pipes.out, O_CLOEXEC) != 0) ||
        (setup.err == Stream::pipe && ::pipe2(pipes.err, O_CLOEXEC) != 0))
        throw CoreError(systemText(errno));
    NullDevice null;
    if (null.in < 0 || null.out < 0) throw CoreError(systemText(errno));

    std::vector<std::string> argStrings{QFile::encodeName(setup.program).toStdString()};
    for (const QString& a : setup.arguments) argStrings.push_back(a.toStdString());
    std::vector<std::string> envStrings = childEnvironment(setup.cLocale);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    const std::string cwd = setup.cwd ? QFile::encodeName(*setup.cwd).toStdString() : std::string();

    Plan plan;
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = setup.cwd ? cwd.c_str() : nullptr;
    plan.in = pipes.in >= 0 ? pipes.in : null.in;
    plan.out = setup.out == Stream::pipe ? pipes.out[1] : pipes.outFile >= 0 ? pipes.outFile : null.out;
    plan.err = setup.err == Stream::pipe                                 ? pipes.err[1]
               : setup.err == Stream::toOut && setup.out == Stream::pipe ? pipes.out[1]
                                                                         : null.out;
    const Started started = Forker::instance().start(plan);
    if (started.error != 0)
        throw CoreError(QFileInfo(setup.program).fileName() + QStringLiteral(": ") +
                        systemText(started.error));
    m_pid = started.pid;
    m_pidfd = started.pidfd;
    std::swap(m_out, pipes.out[0]);
    std::swap(m_err, pipes.err[0]);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !ended()) {
        signalGroup(SIGKILL);
        wait();
    }
    closeOut();
    closeErr();
    closeFd(m_pidfd);
}

void ChildProcess::closeOut() {
    closeFd(m_out);
}

void ChildProcess::closeErr() {
    closeFd(m_err);
}

bool ChildProcess::ended() {
    if (m_reaped) return true;
    // Reaped under the lock: endAll() never signals a group whose id may be taken again.
    std::lock_guard<std::mutex> l(g_runningLock);
    siginfo_t info{};
    if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == ECHILD) g_running.erase(m_pid);
        return false;
    }
    if (info.si_pid != m_pid) return false;
    // Ended and not yet reaped, so its group's id is no one else's: what it started and left
    // running there ends now.
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_status = status;
    g_running.erase(m_pid);
    tellWatcher(g_watch, '-', m_pid);
    return true;
}

int ChildProcess::wait() {
    while (!m_reaped) {
        // Waits for the end without reaping; ended() reaps.
        siginfo_t info{};
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            std::lock_guard<std::mutex> l(g_runningLock);
            g_running.erase(m_pid);
            break;
        }
        ended();
    }
    return m_status;
}

void ChildProcess::endAll() {
    std::lock_guard<std::mutex> l(g_runningLock);
    for (const pid_t pid : g_running) ::kill(-pid, SIGKILL);
}

int ChildProcess::runningCount() {
    std::lock_guard<std::mutex> l(g_runningLock);
    return int(g_running.size());
}

void ChildProcess::signalGroup(int signal) {
    // After the reap the group's id may name someone else's processes.
    if (m_pid > 0 && !m_reaped) ::kill(-m_pid, signal);
}
