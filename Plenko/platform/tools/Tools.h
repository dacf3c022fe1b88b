// Finding and running the external command-line tools the application uses (ffmpeg,
// ffprobe, the encoders, the archivers). A desktop session's PATH often lacks the folders
// where users install such tools, so the lookup uses a fixed list of folders and the children
// get those folders in front of the inherited PATH. Nothing is cached: a tool installed while
// the program runs is found at the next call. Children start from a full path with an
// argument list, never through a shell (ChildProcess).
#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class StopFlag;

namespace Tools {

// The folders searched, in order: "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin",
// the home folder + "/.local/bin", "/usr/bin", "/bin".
QStringList folders();

// For tests: search `folders` in place of folders(); none goes back to folders().
void overrideFolders(std::optional<QStringList> folders);

// The full path of the first file named `name` in folders() that this user may execute; none
// when there is none (or the name is empty or holds a "/"). Blocking: a few file checks.
std::optional<QString> find(const QString& name);

// "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:" + home + "/.local/bin:" + the inherited
// PATH, or "/usr/bin:/bin" in its place when this process has no PATH. Any thread.
QString searchPath();

// How to install a tool: "brew install <formula>" when brew is found, else "sudo apt install
// <package>".
QString installHint(const QString& formula, const QString& package);

// What a missing tool's failure says: name + " not found. Install it with: " + "brew install
// <formula>" when brew is found, else "sudo apt install <package>".
QString missingText(const QString& name, const QString& formula, const QString& package);

// Runs `tool` (a full path) with `arguments` and waits for it; standard input is `stdinFile`
// or the null device, standard output the null device. Throws CoreError: with the last 300
// characters of its trimmed error output when it ends other than with status 0 (else its file
// name + " failed"), and with the system's reason when it cannot be started. Blocking.
void run(const QString& tool, const QStringList& arguments, const std::optional<QString>& cwd = std::nullopt,
         const std::optional<QString>& stdinFile = std::nullopt);

// Runs `tool` and gives its whole standard output, whatever its exit status (callers judge
// the content). Input and error output are the null device; the child runs with LC_ALL=C so
// that what it prints can be parsed. Throws CoreError only when it cannot be started. Blocking.
QByteArray output(const QString& tool, const QStringList& arguments);

// Runs `tool` without blocking the calling thread (which needs an event loop): looks at the
// child and `stop` at least every 0.2 s, and at once when the child ends (through its process
// descriptor; sooner at first where the kernel gives none). Once `stop` is set the child's
// process group gets SIGTERM on every poll and SIGKILL 2 s after the first, and the run throws
// CoreError "Stopped" whatever the exit status. Otherwise throws as run() does. The error
// output is drained all along (keeping its end), so a chatty child never blocks on it.
QCoro::Task<void> runCancellable(QString tool, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                 std::optional<QString> cwd = std::nullopt);

// The rest of what a stoppable run may be given.
struct Stoppable {
    std::optional<QString> cwd;     // none: this process's folder
    std::optional<QString> input;   // the child's standard input: this file (else the null device)
    std::optional<QString> output;  // its standard output: this file, made or emptied
    // Runs at each look at the running child, with its process id (to measure its progress).
    std::function<void(pid_t)> watch;
};

// runCancellable() with input and output files and a watch.
QCoro::Task<void> runCancellable(QString tool, QStringList arguments, std::shared_ptr<StopFlag> stop,
                                 Stoppable how);

// The bytes the process `pid` has read so far (its "rchar"); none when it cannot be told.
std::optional<qint64> bytesRead(pid_t pid);

// The bytes that the processes `pid` started have read so far, summed; none when it cannot be
// told (the process started none yet).
std::optional<qint64> bytesReadByChildren(pid_t pid);

// A watch for runCancellable() that reports the share of `total` bytes read to `stop`
// (StopFlag::setProgress), at most 0.99 until the child ends, by the child itself or, with
// `byChildren`, by the programs it started.
std::function<void(pid_t)> readProgress(std::shared_ptr<StopFlag> stop, qint64 total,
                                        bool byChildren = false);

// The SHA-256 of the file's bytes, read in 1 MiB pieces; none when it cannot be opened (a
// read error ends the input there). Blocking.
std::optional<QByteArray> digest(const QString& file);

// The SHA-256 of everything `tool` writes to its standard output, streamed in 1 MiB pieces;
// none when it cannot start or ends other than with status 0. Blocking.
std::optional<QByteArray> digestOfOutput(const QString& tool, const QStringList& arguments);

// The user-facing message of a failed child from its error output: the last 300 characters
// of the output decoded as UTF-8 and trimmed, else the tool's file name + " failed".
QString failureText(const QString& tool, const QByteArray& errorOutput);

}  // namespace Tools
