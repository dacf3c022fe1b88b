// Times Maintenance::refresh() over a home folder (bench/maintenance/run.sh drives it).
//
//   bench_maintenance --home DIR [--list] [--runs N] [--paths FILE]
//
// --list prints each group's count and size; otherwise one warm-up refresh, then N (5) timed
// ones and their median. --paths writes the distinct paths the groups sized, each followed by
// a NUL byte, for du --files0-from and the find oracle. The folders are DIR's own: HOME is DIR
// and the XDG folders take their defaults below it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

#include "Maintenance.h"

namespace {

QCoro::Task<void> drive(Maintenance& m, QEventLoop& loop) {
    co_await m.refresh();
    loop.quit();
}

double refreshSeconds(Maintenance& m) {
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QCoro::Task<void> task = drive(m, loop);
    if (!task.isReady()) loop.exec();
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString home;
    QString pathsFile;
    bool list = false;
    int runs = 5;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--home") && i + 1 < args.size())
            home = args[++i];
        else if (args[i] == QLatin1String("--paths") && i + 1 < args.size())
            pathsFile = args[++i];
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--list"))
            list = true;
    }
    if (home.isEmpty() || runs < 1) {
        std::fprintf(stderr, "usage: bench_maintenance --home DIR [--list] [--runs N] [--paths FILE]\n");
        return 2;
    }
    qputenv("HOME", home.toUtf8());
    for (const char* v : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qunsetenv(v);
    Maintenance m(Maintenance::Places::fromEnvironment());

    std::vector<double> secs;
    secs.push_back(refreshSeconds(m));
    if (!list)
        for (int i = 0; i < runs; ++i) secs.push_back(refreshSeconds(m));

    QSet<QString> distinct;
    qint64 total = 0;
    qint64 items = 0;
    for (Maintenance::Group g : Maintenance::allGroups()) {
        const QList<Maintenance::Entry> entries = m.entries().value(g);
        items += entries.size();
        if (list)
            std::printf("%-11s %6lld items %16lld bytes\n", qPrintable(Maintenance::rawValue(g)),
                        static_cast<long long>(entries.size()), static_cast<long long>(m.total(g)));
        for (const Maintenance::Entry& e : entries)
            if (!distinct.contains(e.path)) {
                distinct.insert(e.path);
                total += e.size;
            }
    }
    if (!pathsFile.isEmpty()) {
        QFile out(pathsFile);
        if (!out.open(QIODevice::WriteOnly)) return 1;
        QStringList sorted(distinct.begin(), distinct.end());
        sorted.sort();
        for (const QString& p : sorted) out.write(QFile::encodeName(p) + '\0');
    }
    std::printf("cores %u\n", std::thread::hardware_concurrency());
    std::printf("items %lld distinct %lld\n", static_cast<long long>(items),
                static_cast<long long>(distinct.size()));
    std::printf("total %lld\n", static_cast<long long>(total));
    if (!list) {
        std::vector<double> timed(secs.begin() + 1, secs.end());
        std::sort(timed.begin(), timed.end());
        std::printf("median %.4f\n", timed[timed.size() / 2]);
    }
    return 0;
}
