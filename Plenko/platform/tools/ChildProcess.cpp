#include "ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <string>
#include <vector>

#include "CoreError.h"
#include "Tools.h"

extern char** environ;

namespace {

std::vector<std::string> childEnvironment(bool cLocale) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) continue;
        if (cLocale && std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
        env.emplace_back(*e);
    }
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
    ~Pipes() {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &in}) closeFd(*fd);
    }
};

}  // namespace

ChildProcess::ChildProcess(const Setup& setup) {
    Pipes pipes;
    if (setup.stdinFile) {
        pipes.in = ::open(QFile::encodeName(*setup.stdinFile).constData(), O_RDONLY | O_CLOEXEC);
        if (pipes.in < 0) throw CoreError(*setup.stdinFile + QStringLiteral(": ") + systemText(errno));
    }
    if ((setup.out == Stream::pipe && ::pipe2(pipes.out, O_CLOEXEC) != 0) ||
        (setup.err == Stream::pipe && ::pipe2(pipes.err, O_CLOEXEC) != 0))
        throw CoreError(systemText(errno));

    std::vector<std::string> argStrings{QFile::encodeName(setup.program).toStdString()};
    for (const QString& a : setup.arguments) argStrings.push_back(a.toStdString());
    std::vector<std::string> envStrings = childEnvironment(setup.cLocale);
    std::vector<char*> argv = pointers(argStrings);
    std::vector<char*> envp = pointers(envStrings);
    const std::string cwd = setup.cwd ? QFile::encodeName(*setup.cwd).toStdString() : std::string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipes.in >= 0)
        posix_spawn_file_actions_adddup2(&actions, pipes.in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (setup.out == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (setup.err == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
    else if (setup.err == Stream::toOut && setup.out == Stream::pipe)
        posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened without O_CLOEXEC by libraries (SQLite's, the keep-awake lock) stay
    // behind.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (setup.cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        m_pid = -1;
        throw CoreError(QFileInfo(setup.program).fileName() + QStringLiteral(": ") + systemText(spawned));
    }
    std::swap(m_out, pipes.out[0]);
    std::swap(m_err, pipes.err[0]);
    m_pidfd = int(::syscall(SYS_pidfd_open, m_pid, 0));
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
    int status = 0;
    const pid_t got = ::waitpid(m_pid, &status, WNOHANG);
    if (got == m_pid) {
        m_reaped = true;
        m_status = status;
    }
    return m_reaped;
}

int ChildProcess::wait() {
    while (!m_reaped) {
        int status = 0;
        const pid_t got = ::waitpid(m_pid, &status, 0);
        if (got == m_pid) {
            m_reaped = true;
            m_status = status;
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return m_status;
}

void ChildProcess::signalGroup(int signal) {
    // After the reap the group's id may name someone else's processes.
    if (m_pid > 0 && !m_reaped) ::kill(-m_pid, signal);
}
