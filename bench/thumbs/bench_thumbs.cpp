// The thumbnail benchmark's helper.
//
//   bench_thumbs make DIR COUNT            writes COUNT varied 4000x3000 JPEGs without embedded
//                                          thumbnails (several at a time)
//   bench_thumbs run DIR CACHE THREADS     ThumbStore::image at side 128 (256 px) for every JPEG
//                                          of DIR with empty caches in CACHE, on THREADS pool
//                                          threads, until every PNG is on disk; then memory and
//                                          disk hits. Prints "key value" lines.
#include <vips/vips.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ThumbStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One photo-like picture: a gradient with noise, different for each index, made at 1000x750
// and enlarged four times (cheap), then encoded as a 4000x3000 JPEG.
bool makeOne(const QString& path, int i) {
    VipsImage *xy = nullptr, *noise = nullptr, *mixed = nullptr, *small = nullptr, *out = nullptr;
    bool ok = vips_xyz(&xy, 1000, 750, nullptr) == 0;
    VipsImage* bands[3] = {};
    if (ok) {
        const double a[3] = {0.12 + (i % 7) * 0.016, 0.2 + (i % 5) * 0.012, 0.08 + (i % 11) * 0.008};
        const double b[3] = {double(i % 50), double((i * 7) % 60), double((i * 13) % 70)};
        VipsImage* x = nullptr;
        ok = vips_extract_band(xy, &x, 0, nullptr) == 0;
        for (int k = 0; ok && k < 3; ++k) ok = vips_linear1(x, &bands[k], a[k], b[k], nullptr) == 0;
        if (x) g_object_unref(x);
    }
    if (ok) ok = vips_bandjoin(bands, &mixed, 3, nullptr) == 0;
    if (ok) ok = vips_gaussnoise(&noise, 1000, 750, "sigma", 4.0, "mean", 0.0, nullptr) == 0;
    VipsImage* sum = nullptr;
    if (ok) ok = vips_add(mixed, noise, &sum, nullptr) == 0;
    if (ok) ok = vips_cast_uchar(sum, &small, nullptr) == 0;
    if (ok) ok = vips_zoom(small, &out, 4, 4, nullptr) == 0;
    if (ok)
        ok = vips_jpegsave(out, QFile::encodeName(path).constData(), "Q", 80, "strip", TRUE, nullptr) == 0;
    for (VipsImage* im : {xy, noise, mixed, small, out, sum, bands[0], bands[1], bands[2]})
        if (im) g_object_unref(im);
    return ok;
}

int make(const QString& dir, int count) {
    QDir().mkpath(dir);
    std::vector<int> indices(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) indices[size_t(i)] = i;
    std::atomic<int> failed{0};
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 2));
    QtConcurrent::blockingMap(&pool, indices, [&](int i) {
        if (!makeOne(QStringLiteral("%1/photo-%2.jpg").arg(dir).arg(i, 5, 10, QLatin1Char('0')), i)) ++failed;
    });
    return failed ? 1 : 0;
}

QCoro::Task<void> request(ThumbStore* store, QString path, int* done) {
    co_await store->image(path, 128);
    ++*done;
}

int run(const QString& dir, const QString& cache, int threads) {
    QDir(cache).removeRecursively();
    ThumbStore::pool().setMaxThreadCount(threads);
    const QStringList names = QDir(dir).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    QStringList paths;
    for (const QString& n : names) paths.append(dir + QLatin1Char('/') + n);

    int done = 0;
    const auto start = Clock::now();
    {
        ThumbStore store(ThumbStore::Options{cache, nullptr});
        std::vector<QCoro::Task<void>> tasks;
        tasks.reserve(size_t(paths.size()));
        for (const QString& p : paths) tasks.push_back(request(&store, p, &done));
        while (done < paths.size()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ThumbStore::pool().waitForDone();  // the PNG writes
        const auto end = Clock::now();
        const int pngs = int(QDir(store.dir()).entryList({QStringLiteral("*.png")}, QDir::Files).size());
        std::printf("files %lld\npngs %d\nthreads %d\nseconds %.3f\nthumbs_per_s %.1f\n",
                    qlonglong(paths.size()), pngs, threads, seconds(start, end),
                    paths.size() / seconds(start, end));

        // Memory hits (the pictures the memory limits kept, the latest first): such a request
        // completes without suspending.
        std::vector<double> memory;
        std::vector<QCoro::Task<std::optional<QImage>>> misses;
        const int kept = store.memoryCount();
        for (qsizetype i = paths.size() - 1; i >= 0 && int(memory.size()) < kept; --i) {
            const auto t0 = Clock::now();
            auto task = store.image(paths[i], 128);
            const double us = seconds(t0, Clock::now()) * 1e6;
            if (task.isReady())
                memory.push_back(us);
            else
                misses.push_back(std::move(task));
        }
        for (auto& task : misses)
            while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ThumbStore::pool().waitForDone();
        std::printf("memory_hits %zu\nmemory_p50_us %.2f\nmemory_p95_us %.2f\n", memory.size(),
                    percentile(memory, 0.5), percentile(memory, 0.95));
    }
    // Disk hits: a fresh store with the PNGs of the run, one request at a time.
    ThumbStore store(ThumbStore::Options{cache, nullptr});
    std::vector<double> disk;
    for (const QString& p : paths) {
        int one = 0;
        const auto t0 = Clock::now();
        auto task = request(&store, p, &one);
        while (!one) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        disk.push_back(seconds(t0, Clock::now()) * 1e6);
    }
    std::printf("disk_p50_us %.1f\ndisk_p95_us %.1f\n", percentile(disk, 0.5), percentile(disk, 0.95));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (VIPS_INIT(argv[0]) != 0) return 2;
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("make")) return make(args[2], args[3].toInt());
    if (args.size() == 5 && args[1] == QLatin1String("run")) return run(args[2], args[3], args[4].toInt());
    std::fprintf(stderr, "usage: bench_thumbs make DIR COUNT | run DIR CACHE THREADS\n");
    return 2;
}
