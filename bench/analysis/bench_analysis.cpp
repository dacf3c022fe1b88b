// Photo analysis without the embedding model over a scanned index (bench/analysis/run.sh scans
// each part of the set with cvq into its own index first):
//
//   bench_analysis --db PATH
//
// Runs VisualAnalyzer's pass over a full AppState on the real core (decode, faces, labels,
// "vision_set" in batches of 64) and prints the pictures looked at, the wall time, pictures a
// second, the core's photo statistics afterwards and the peak resident memory.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <thread>

#include "../qt_bench.h"
#include "AppState.h"
#include "Core.h"
#include "Defaults.h"
#include "Services.h"
#include "VisualAnalyzer.h"

namespace {

long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QString db;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--db") db = QString::fromLocal8Bit(argv[i + 1]);
    if (db.isEmpty()) qtbench::fail("usage: bench_analysis --db PATH");
    QTemporaryDir work;
    qtbench::isolate(work);
    QGuiApplication app(argc, argv);

    Core core(CoreApi::real());
    Defaults defaults(work.filePath(QStringLiteral("settings.json")), {QStringLiteral("bench_analysis")});
    defaults.set(QStringLiteral("dbPath"), db);
    defaults.set(QStringLiteral("onboarded"), true);
    AppState::Deps deps;
    deps.core = &core;
    deps.defaults = &defaults;
    deps.supportDir = [&work] { return work.filePath(QStringLiteral("support")); };
    AppState state(std::move(deps));
    VisualAnalyzer* visual = state.services().visual();

    bool done = false;
    QElapsedTimer t;
    t.start();
    visual->start(state, [&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double secs = double(t.elapsed()) / 1000;
    const int seen = visual->processed();
    std::printf("cores (nproc): %u\n", std::thread::hardware_concurrency());
    std::printf("looked at %d pictures in %.2f s: %.1f pictures/s, peak RSS %.0f MiB\n", seen, secs,
                secs > 0 ? seen / secs : 0.0, double(peakKiB()) / 1024);
    const char* request = R"({"op":"vision_stats"})";
    char* reply = CoreApi::real().query(request);
    std::printf("vision_stats: %s\n", reply ? reply : "(none)");
    CoreApi::real().free(reply);
    return seen > 0 ? 0 : 1;
}
