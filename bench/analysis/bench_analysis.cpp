// Photo analysis without the embedding model over a scanned index (bench/analysis/run.sh scans
// each part of the set with cvq into its own index first):
//
//   bench_analysis --db PATH [--costs N] [--boxes FILE]
//
// Runs VisualAnalyzer's pass, wired by a full AppRoot, on the real core (decode, faces, labels,
// "vision_set" in batches of 64) and prints the pictures looked at, the wall time, pictures a
// second, the time in the core's requests, the core's photo statistics afterwards and the peak
// resident memory. With --costs N it then decodes and searches for faces in the first N
// pictures again, one at a time on one thread, and prints the mean milliseconds of each step
// (pictures only: a video's still comes from ffmpeg). --boxes FILE writes the face boxes the
// cost step found, a line a picture, to compare two builds' detections.
// libvips first: its glib headers have members named "signals", which Qt's headers define.
// clang-format off
#include <vips/vips8>
// clang-format on

#include <sys/resource.h>
#include <time.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "../qt_bench.h"
#include "AppRoot.h"
#include "Core.h"
#include "Defaults.h"
#include "FaceDetector.h"
#include "VipsPicture.h"
#include "VisualAnalyzer.h"

namespace {

long peakKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// CPU seconds of the whole process so far (every thread, the face detector's helpers too).
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// The real core, with the wall time of each kind of request the pass sends added up.
struct Timed {
    const char* op;
    std::atomic<int64_t> micros{0};
    std::atomic<int> count{0};
};
Timed timed[] = {{"vision_pending", {}, {}}, {"vision_set", {}, {}}, {"vision_stats", {}, {}}};
CoreApi realApi;

char* timedQuery(const char* request) {
    const auto t = std::chrono::steady_clock::now();
    char* reply = realApi.query(request);
    for (Timed& k : timed)
        if (std::strstr(request, (std::string("\"op\":\"") + k.op + "\"").c_str())) {
            k.micros += int64_t(msSince(t) * 1000);
            ++k.count;
        }
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    QString db;
    QString boxesPath;
    int costCount = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--db") db = QString::fromLocal8Bit(argv[i + 1]);
        if (QByteArray(argv[i]) == "--costs") costCount = std::atoi(argv[i + 1]);
        if (QByteArray(argv[i]) == "--boxes") boxesPath = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (db.isEmpty()) qtbench::fail("usage: bench_analysis --db PATH [--costs N] [--boxes FILE]");
    QTemporaryDir work;
    qtbench::isolate(work);
    QGuiApplication app(argc, argv);

    realApi = CoreApi::real();
    CoreApi api = realApi;
    api.query = &timedQuery;
    Core core(api);
    Defaults defaults(work.filePath(QStringLiteral("settings.json")), {QStringLiteral("bench_analysis")});
    defaults.set(QStringLiteral("dbPath"), db);
    defaults.set(QStringLiteral("onboarded"), true);
    AppRoot::Deps deps;
    deps.core = &core;
    deps.defaults = &defaults;
    deps.supportDir = [&work] { return work.filePath(QStringLiteral("support")); };
    AppRoot root(std::move(deps));
    VisualAnalyzer* visual = &root.visual();

    // The pictures the pass will look at, for the cost step afterwards.
    QStringList sample;
    if (costCount > 0) {
        const std::string ask =
            nlohmann::json{{"op", "vision_pending"}, {"limit", costCount}, {"read", false}}.dump();
        char* reply = realApi.query(ask.c_str());
        const nlohmann::json rows = nlohmann::json::parse(reply ? reply : "{}", nullptr, false);
        realApi.free(reply);
        if (rows.is_object() && rows.contains("ok"))
            for (const nlohmann::json& r : rows["ok"])
                if (r.value("kind", "") != "video") sample << QString::fromStdString(r.value("path", ""));
    }

    bool done = false;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    visual->start([&] {
        done = true;
        loop.quit();
    });
    if (!done) loop.exec();
    const double secs = double(t.elapsed()) / 1000;
    const double cpu = cpuSeconds() - cpu0;
    const int seen = visual->processed();
    std::printf("cores (nproc): %u\n", std::thread::hardware_concurrency());
    std::printf("looked at %d pictures in %.2f s: %.1f pictures/s, peak RSS %.0f MiB\n", seen, secs,
                secs > 0 ? seen / secs : 0.0, double(peakKiB()) / 1024);
    std::printf("CPU time: %.1f s, %.1f ms a picture, %.2f cores busy on average\n", cpu,
                seen > 0 ? cpu * 1000 / seen : 0.0, secs > 0 ? cpu / secs : 0.0);
    for (const Timed& k : timed)
        std::printf("%s: %d requests, %.1f ms in all\n", k.op, k.count.load(),
                    double(k.micros.load()) / 1000);
    char* reply = realApi.query(R"({"op":"vision_stats"})");
    std::printf("vision_stats: %s\n", reply ? reply : "(none)");
    realApi.free(reply);

    if (!sample.isEmpty()) {
        QFile boxes(boxesPath);
        if (!boxesPath.isEmpty() && !boxes.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qtbench::fail("cannot write the boxes file");
        sample.sort();
        OpenCVFaceDetector faces;
        faces.usable();  // loads this thread's cascades before the clock runs
        double decode = 0, detect = 0, decodeCpu = 0, detectCpu = 0;
        int decoded = 0;
        for (const QString& path : sample) {
            auto t0 = std::chrono::steady_clock::now();
            double c0 = cpuSeconds();
            const std::optional<vips::VImage> image = VipsPicture::decode(path, 512);
            decode += msSince(t0);
            decodeCpu += cpuSeconds() - c0;
            if (!image) continue;
            ++decoded;
            t0 = std::chrono::steady_clock::now();
            c0 = cpuSeconds();
            const std::vector<FaceDetector::Face> found = faces.detect(*image);
            detect += msSince(t0);
            detectCpu += cpuSeconds() - c0;
            if (boxes.isOpen()) {
                QByteArray line = QFile::encodeName(QFileInfo(path).fileName());
                for (const FaceDetector::Face& f : found)
                    line += QByteArray(" ") + QByteArray::number(f.x, 'g', 17) + ',' +
                            QByteArray::number(f.y, 'g', 17) + ',' + QByteArray::number(f.width, 'g', 17) +
                            ',' + QByteArray::number(f.height, 'g', 17);
                boxes.write(line + '\n');
            }
        }
        if (decoded > 0)
            std::printf(
                "one at a time over %d pictures, a picture: decode %.1f ms (CPU %.1f ms), faces %.1f ms (CPU "
                "%.1f ms)\n",
                decoded, decode / decoded, decodeCpu * 1000 / decoded, detect / decoded,
                detectCpu * 1000 / decoded);
    }
    return seen > 0 ? 0 : 1;
}
