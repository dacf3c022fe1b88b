// What the benchmarks of the application's views share: a temporary home (so that nothing of
// the real one is read or written), the offscreen platform, and a full AppState over the real
// core on an index of the bench's own.
#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace qtbench {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// HOME and the XDG folders inside `work`, and the offscreen platform unless one is chosen.
// Call before the application object is made.
inline void isolate(const QTemporaryDir& work) {
    for (const char* name :
         {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString dir = work.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        qputenv(name, dir.toUtf8());
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace qtbench
