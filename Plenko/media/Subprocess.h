// Running an external program for the picture code: started directly from its full path with an
// argument list (no shell), the standard streams on the null device (or standard output
// captured), the environment of this process with PATH set to Tools::searchPath(), a time
// limit and a cancellation test. A run that overstays or is no longer wanted is asked to stop
// with SIGTERM and killed with SIGKILL when it has not ended 2 s later, so a stuck child never
// holds its caller. Its address space is limited too (RLIMIT_AS), so that a broken file that
// makes a reader allocate without end fails that reader alone. Blocking: callers run it on a
// worker thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace Subprocess {

struct Options {
    double seconds = 0;               // time limit; 0 or less: none
    std::function<bool()> cancelled;  // polled at most 0.25 s apart; any thread
    bool captureOutput = false;       // keep standard output (up to outputLimit bytes)
    qint64 outputLimit = 16 << 20;
    // The child's address-space limit in bytes (set through util-linux's prlimit program
    // where it is installed, else just after the start); 0: none. ffmpeg decoding an 8K frame
    // on every core stays well under the default.
    qint64 addressSpaceBytes = qint64(8) << 30;
};

struct Result {
    bool started = false;  // the program was launched
    bool exited = false;   // it ended on its own (not stopped by us)
    int exitStatus = -1;   // its exit status when it exited normally
    QByteArray output;     // standard output when captured

    bool succeeded() const { return exited && exitStatus == 0; }
};

// Runs `program` with `arguments` and waits for it as described above.
Result run(const QString& program, const QStringList& arguments, const Options& options = {});

}  // namespace Subprocess
