// The similar-photo search over a scanned index, as the Similar Photos page runs it, at each
// match level; bench/similar/run.sh drives it.
//
//   bench_similar DB OUT_PREFIX [--again] [LEVEL...]
//
// LEVEL is a name ("pixel", "near", "similar", "loose") or a threshold. For each level the
// search runs once; its seconds go to stdout as "<level> <seconds> <groups>" and its groups to
// OUT_PREFIX<level>.tsv as "<group>\t<path>" lines. The finder keeps its hashes, prints and
// metadata in the index's media cache, so a second run over the same index is the warm one.
// With --again every level runs a second time in the same process, as "<level>-again" (the
// finder also remembers its pixel digests while it lives).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <map>

#include "Core.h"
#include "SimilarFinder.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_similar DB OUT_PREFIX [LEVEL...]\n");
        return 2;
    }
    const std::map<QString, double> named{{QStringLiteral("pixel"), 0.0},
                                          {QStringLiteral("near"), 0.25},
                                          {QStringLiteral("similar"), 0.45},
                                          {QStringLiteral("loose"), 0.7}};
    QStringList levels = args.mid(3);
    const bool again = levels.removeAll(QStringLiteral("--again")) > 0;
    if (levels.isEmpty())
        levels = {QStringLiteral("pixel"), QStringLiteral("near"), QStringLiteral("similar")};

    Core& core = Core::shared();
    try {
        core.open(args[1]);
    } catch (const CoreError& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    SimilarFinder finder(core, SimilarFinder::Tools{});
    int status = 0;
    QStringList runs = levels;
    if (again)
        for (const QString& level : levels) runs.append(level + QStringLiteral("-again"));
    QTimer::singleShot(0, [&] {
        for (const QString& run : runs) {
            const QString level = run.endsWith(QStringLiteral("-again")) ? run.chopped(6) : run;
            const auto it = named.find(level);
            bool ok = it != named.end();
            const double threshold = ok ? it->second : level.toDouble(&ok);
            if (!ok) {
                std::fprintf(stderr, "unknown level %s\n", qPrintable(level));
                status = 2;
                break;
            }
            finder.setThreshold(threshold);
            QElapsedTimer clock;
            clock.start();
            // Each phase's start goes to stderr, so a slow step shows.
            const QMetaObject::Connection phases =
                QObject::connect(&finder, &SimilarFinder::phaseChanged, [&] {
                    std::fprintf(stderr, "  %s %.3f %s\n", qPrintable(run), clock.nsecsElapsed() / 1e9,
                                 qPrintable(finder.phase()));
                });
            QEventLoop wait;
            QObject::connect(&finder, &SimilarFinder::runningChanged, &wait, [&] {
                if (!finder.running()) wait.quit();
            });
            finder.run(false);
            if (finder.running()) wait.exec();
            QObject::disconnect(phases);
            const double seconds = clock.nsecsElapsed() / 1e9;

            QFile out(args[2] + run + QStringLiteral(".tsv"));
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "can't write %s\n", qPrintable(out.fileName()));
                status = 1;
                break;
            }
            QTextStream text(&out);
            int n = 0;
            for (const SimilarGroup& g : finder.groups()) {
                for (const FileItem& f : g.members) text << n << '\t' << f.path << '\n';
                ++n;
            }
            std::printf("%s %.3f %d\n", qPrintable(run), seconds, n);
            std::fflush(stdout);
        }
        QCoreApplication::exit(status);
    });
    return app.exec();
}
