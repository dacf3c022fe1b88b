// The one way the application starts an external program: a fork and exec of a full path
// with an argument vector (no shell), the environment of this process with PATH replaced by
// Tools::searchPath(), in a process group of its own (so that stopping it reaches the programs
// it starts in turn), with only the three standard streams inherited: the index database's
// and the keep-awake lock's descriptors never leak into a child. Each standard stream is the
// null device, a pipe read by the parent, or (input only) a file; the error output may also
// share the output's pipe, so that the parent reads both in the order written.
//
// A child never outlives the application: it is killed when this process ends, however it
// ends (a quit, a crash, a kill). The kernel sends that signal when the thread that forked
// the child ends, so every child is forked by one thread kept for the process's life, and a
// child whose parent was already gone as it started ends itself. What a child starts in turn
// (bsdtar's compressor, the programs of a thumbnailer script) gets no such signal: it stays in
// the child's process group, which a small watcher process, started with the first child and
// outliving this one, kills once this process has ended (a watcher that was killed is started
// again at once, told of the groups running then); and when a child ends, what it left running
// in its group is killed before it is reaped. endAll() kills the children at once, for
// a quit that must not wait for them.
//
// Tools' run operations and the picture code's Subprocess both start their children here.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <QString>
#include <QStringList>
#include <optional>

class ChildProcess final {
  public:
    enum class Stream { null, pipe, toOut };  // toOut: standard error only, with out a pipe

    struct Setup {
        QString program;  // full path
        QStringList arguments;
        std::optional<QString> cwd{};        // none: this process's folder
        std::optional<QString> stdinFile{};  // opened for reading; none: the null device
        Stream out = Stream::null;
        // With `out` null: the output goes into this file, made (mode 0666 less the umask) or
        // emptied.
        std::optional<QString> stdoutFile{};
        Stream err = Stream::null;
        bool cLocale = false;  // LC_ALL=C, for output that is parsed
    };

    // Starts the child. Throws CoreError with the system's reason when the input or output
    // file cannot be opened or the program cannot be started.
    explicit ChildProcess(const Setup& setup);
    // Ends a child that is still running (SIGKILL to its group) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    int pidfd() const { return m_pidfd; }  // -1 when the kernel has none
    int outFd() const { return m_out; }    // -1 unless out is a pipe, or after closeOut()
    int errFd() const { return m_err; }
    void closeOut();
    void closeErr();
    // Hands the read end of the output pipe to the caller, who closes it.
    void releaseOut() { m_out = -1; }

    // Whether the child has ended; reaps it without blocking (killing what is left in its group
    // first). Once true, status() is its wait status.
    bool ended();
    // Blocks until the child has ended; gives its wait status.
    int wait();
    int status() const { return m_status; }
    // Whether the child ended on its own with exit status 0.
    bool succeeded() const { return m_reaped && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0; }

    // Sends `signal` to the child's whole process group (nothing once it was reaped).
    void signalGroup(int signal);

    // Kills the process group of every child that is still running (SIGKILL); they are reaped
    // by their owners. Any thread.
    static void endAll();
    // How many children are running now. Any thread.
    static int runningCount();

  private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_reaped = false;
    int m_status = 0;
};
