// The digest benchmark helper (bench/digest/run.sh drives it): the SHA-256 of a file, or of a
// tool's standard output, as the shrink checks take them, with the time and the peak resident
// memory.
//
//   bench_digest file PATH
//   bench_digest output TOOL ARG...
//
// Prints "digest HEX", "seconds S" and "rss_kib K".
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "Tools.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args[1] != QLatin1String("file") && args[1] != QLatin1String("output"))) {
        std::fputs("usage: bench_digest file PATH | output TOOL ARG...\n", stderr);
        return 2;
    }
    QElapsedTimer clock;
    clock.start();
    const std::optional<QByteArray> digest = args[1] == QLatin1String("file")
                                                 ? Tools::digest(args[2])
                                                 : Tools::digestOfOutput(args[2], args.mid(3));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!digest) {
        std::fputs("no digest\n", stderr);
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("digest %s\nseconds %.3f\nrss_kib %ld\n", digest->toHex().constData(), seconds,
                usage.ru_maxrss);
    return 0;
}
