// The treemap at full scale:
//
//   bench_treemap [FILES] [FOLDERS] [FRAMES]   (default 1,000,000 files in 50,000 folders, 5 frames)
//
// The tree is made by SQL in an in-memory database (folders hang under random earlier
// folders; file sizes are heavy-tailed: a uniform mantissa times a power of two up to 2^30)
// and loaded once. Each figure is the median of 5 runs:
// 1. Squarify::layout of 800, 5,000, 100,000 and 1,000,000 values, one thread.
// 2. The whole tree laid out into 1920×1080: every cell over 1×1 px is kept, and folders are
//    laid out again inside their cells; large subtrees run as oneTBB tasks.
// 3. TreemapPainter over those rectangles into a 1920×1080 image, in 8 bands on 8 threads.
// 4. TreemapView offscreen at 1920×1080 with 800 items: one resize frame, one hover frame. The
//    offscreen platform swaps no buffers, so a frame is timed from the change to a finished
//    grabWindow() (layout, the layers' painting and the scene drawn into an image); the
//    change with the events it posts (a resize draws a frame there already) and the frame's
//    CPU time are printed beside it, and a frame without any change, the grab's own cost.
//    FRAMES frames of each kind are run (the median is printed): many, for a profiler.
//
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no bench_treemap 1000 100) the
// third frame of each kind is collected alone and dumped as "resize frame", "hover frame" and
// "idle frame": instruction counts, whatever the load.
#include <sqlite3.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>
#include <time.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Statements that do nothing, so that "if (x) CALLGRIND_TOGGLE_COLLECT;" has a body.
#define CALLGRIND_TOGGLE_COLLECT ((void)0)
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "Category.h"
#include "Squarify.h"
#include "TreemapModel.h"
#include "TreemapPainter.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double median5(F&& run) {
    std::vector<double> t;
    for (int i = 0; i < 5; ++i) t.push_back(run());
    std::sort(t.begin(), t.end());
    return t[2];
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "SQL failed: %s\n", error ? error : "?");
        std::exit(1);
    }
}

struct Tree {
    std::vector<int> parent;                 // by folder; -1 for the root
    std::vector<std::vector<int>> folders;   // child folders
    std::vector<std::vector<double>> files;  // sizes of the files directly inside
    std::vector<double> total;               // every depth below
};

Tree makeTree(long files, long folders) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    exec(db, "CREATE TABLE folders(id INTEGER PRIMARY KEY, parent INTEGER)");
    exec(db, "CREATE TABLE files(id INTEGER PRIMARY KEY, folder INTEGER, size INTEGER)");
    char sql[512];
    std::snprintf(sql, sizeof sql,
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %ld) "
                  "INSERT INTO folders SELECT i, CASE WHEN i = 0 THEN -1 ELSE abs(random()) %% i END FROM n",
                  folders);
    exec(db, sql);
    std::snprintf(sql, sizeof sql,
                  "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < %ld) "
                  "INSERT INTO files SELECT i, abs(random()) %% %ld, "
                  "(abs(random()) %% 1000 + 1) * (1 << (abs(random()) %% 21)) FROM n",
                  files, folders);
    exec(db, sql);
    Tree t;
    t.parent.assign(size_t(folders), -1);
    t.folders.resize(size_t(folders));
    t.files.resize(size_t(folders));
    t.total.assign(size_t(folders), 0);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, parent FROM folders ORDER BY id", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        const int id = sqlite3_column_int(s, 0);
        const int p = sqlite3_column_int(s, 1);
        t.parent[size_t(id)] = p;
        if (p >= 0) t.folders[size_t(p)].push_back(id);
    }
    sqlite3_finalize(s);
    sqlite3_prepare_v2(db, "SELECT folder, size FROM files", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        t.files[size_t(sqlite3_column_int(s, 0))].push_back(double(sqlite3_column_int64(s, 1)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    // Parents have smaller ids, so one pass from the end sums every depth.
    for (long i = folders - 1; i >= 0; --i) {
        for (double f : t.files[size_t(i)]) t.total[size_t(i)] += f;
        if (t.parent[size_t(i)] >= 0) t.total[size_t(t.parent[size_t(i)])] += t.total[size_t(i)];
    }
    return t;
}

struct Cell {
    Squarify::Rect rect;
    int folder;  // the folder a cell shows, or -1 for a file
    int depth;   // 0 for the root's cells: a cell is painted after the cells it lies in
};

// What one thread lays out with: its cells, and the weights and rectangles of the folders it
// is inside of, as a stack (a folder's share starts where its parent's ends), so that the walk
// allocates only while the buffers grow.
struct Arena {
    std::vector<Cell> cells;
    std::vector<double> weights;
    std::vector<Squarify::Rect> rects;
};

using Arenas = tbb::enumerable_thread_specific<Arena>;

// A folder whose cell is larger than this many pixels is laid out as its own task.
constexpr double kTaskArea = 40000;

void layoutFolder(const Tree& t, int folder, Squarify::Rect rect, int depth, Arenas& arenas, Arena& arena,
                  tbb::task_group& group) {
    const auto& subs = t.folders[size_t(folder)];
    const auto& files = t.files[size_t(folder)];
    const size_t n = subs.size() + files.size();
    const size_t base = arena.rects.size();
    arena.weights.clear();
    for (int f : subs) arena.weights.push_back(std::max(t.total[size_t(f)], 1.0));
    for (double f : files) arena.weights.push_back(std::max(f, 1.0));
    arena.rects.resize(base + n);
    Squarify::layout(arena.weights, rect, std::span(arena.rects).subspan(base, n));
    for (size_t i = 0; i < n; ++i) {
        // A copy: laying out a subfolder below may move the buffer.
        const Squarify::Rect r = arena.rects[base + i];
        if (!(r.width > 1 && r.height > 1)) continue;
        const int sub = i < subs.size() ? subs[i] : -1;
        arena.cells.push_back({r, sub, depth});
        if (sub < 0 || (t.folders[size_t(sub)].empty() && t.files[size_t(sub)].empty())) continue;
        if (r.width * r.height > kTaskArea)
            group.run([&t, sub, r, depth, &arenas, &group] {
                layoutFolder(t, sub, r, depth + 1, arenas, arenas.local(), group);
            });
        else
            layoutFolder(t, sub, r, depth + 1, arenas, arena, group);
    }
    arena.rects.resize(base);
}

// The visible cells of the whole tree, in no particular order across threads.
std::vector<Cell> layoutTree(const Tree& t, Arenas& arenas) {
    for (Arena& arena : arenas) arena.cells.clear();
    tbb::task_group group;
    layoutFolder(t, 0, {0, 0, 1920, 1080}, 0, arenas, arenas.local(), group);
    group.wait();
    size_t count = 0;
    for (const Arena& arena : arenas) count += arena.cells.size();
    std::vector<Cell> all;
    all.reserve(count);
    for (const Arena& arena : arenas) all.insert(all.end(), arena.cells.begin(), arena.cells.end());
    return all;
}

// The CPU time of the process so far: beside a frame's time, what the frame cost on a machine
// whose other work makes wall-clock times vary.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const long files = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long folders = argc > 2 ? std::atol(argv[2]) : 50'000;
    const int frameCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const unsigned cores = std::thread::hardware_concurrency();
    std::printf("treemap bench: %ld files in %ld folders, %u cores\n", files, folders, cores);

    // 1. The layout alone.
    std::mt19937_64 random(7);
    std::lognormal_distribution<double> heavy(10, 3);
    for (size_t n : {size_t(800), size_t(5'000), size_t(100'000), size_t(1'000'000)}) {
        std::vector<double> values(n);
        for (double& v : values) v = heavy(random);
        const double t = median5([&] {
            const auto a = Clock::now();
            const auto cells = Squarify::layout(values, {0, 0, 1920, 1080});
            const auto b = Clock::now();
            if (cells.size() != n) std::abort();
            return ms(a, b);
        });
        std::printf("1. Squarify::layout %8zu values: %9.3f ms\n", n, t);
    }

    const auto made = Clock::now();
    const Tree tree = makeTree(files, folders);
    std::printf("   tree made by SQL and loaded in %.0f ms\n", ms(made, Clock::now()));

    // 2. The whole tree.
    std::vector<Cell> cells;
    Arenas arenas;
    const double whole = median5([&] {
        const auto a = Clock::now();
        cells = layoutTree(tree, arenas);
        return ms(a, Clock::now());
    });
    std::printf(
        "2. whole tree into 1920x1080: %zu visible rectangles in %.2f ms (goal <= 50 ms on 8 cores)\n",
        cells.size(), whole);

    // 3. Painting them in bands, each cell after the folder cells it lies in.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.depth < b.depth; });
    std::vector<TreemapCell> painted;
    painted.reserve(cells.size());
    const QString fileKinds[] = {QStringLiteral("video"), QStringLiteral("image"), QStringLiteral("document"),
                                 QStringLiteral("archive"), QStringLiteral("binary")};
    size_t nth = 0;
    for (const Cell& c : cells) {
        TreemapCell p;
        p.item.path = QStringLiteral("/data/%1").arg(c.folder);
        p.item.name = c.folder >= 0 ? QStringLiteral("folder %1").arg(c.folder) : QStringLiteral("file.bin");
        p.item.kind = c.folder >= 0 ? QStringLiteral("folder") : fileKinds[nth++ % 5];
        p.item.isFolder = c.folder >= 0;
        p.item.size = qint64(c.folder >= 0 ? tree.total[size_t(c.folder)] : c.rect.width * c.rect.height);
        p.rect = QRectF(c.rect.x, c.rect.y, c.rect.width, c.rect.height);
        // As the map's model does once per item when it is given its items.
        p.category = (p.item.isFolder ? Category::ofFolder(p.item.path) : Category::ofKind(p.item.kind)).id();
        painted.push_back(std::move(p));
    }
    constexpr int kBands = 8;
    QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    std::vector<std::vector<const TreemapCell*>> bands(kBands);
    for (const TreemapCell& c : painted) {
        const QRect px = TreemapPainter::pixelRect(c.rect);
        for (int b = 0; b < kBands; ++b) {
            const int top = b * 1080 / kBands;
            const int bottom = (b + 1) * 1080 / kBands;
            if (px.bottom() >= top && px.top() < bottom) bands[size_t(b)].push_back(&c);
        }
    }
    std::vector<TreemapPainter> painters(kBands);
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kBands);
    const double paint = median5([&] {
        const auto a = Clock::now();
        tbb::parallel_for(0, kBands, [&](int b) {
            const int top = b * 1080 / kBands;
            const int bottom = (b + 1) * 1080 / kBands;
            // Each band is its own image over its rows of the shared buffer.
            QImage band(image.scanLine(top), 1920, bottom - top, image.bytesPerLine(), image.format());
            painters[size_t(b)].paintLayer(band, QPoint(0, top), bands[size_t(b)], false);
            painters[size_t(b)].paintLayer(band, QPoint(0, top), bands[size_t(b)], true);
        });
        return ms(a, Clock::now());
    });
    const auto labelled = std::count_if(painted.begin(), painted.end(), [](const TreemapCell& c) {
        return c.rect.width() > 50 && c.rect.height() > 24;
    });
    std::printf(
        "3. TreemapPainter, %zu cells (%td labelled) into 1920x1080 in %d bands: %.2f ms a frame (goal <= 16 "
        "ms)\n",
        painted.size(), labelled, kBands, paint);

    // 4. The view offscreen.
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.loadData(R"(
import QtQuick
import QtQuick.Window
import Plenko
Window {
    width: 1920; height: 1080; visible: true; color: Theme.window
    TreemapView { objectName: "map"; anchors.fill: parent; appState: null }
}
)",
                    QUrl(QStringLiteral("qrc:/Plenko/TreemapBench.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    auto* view = window->findChild<QQuickItem*>(QStringLiteral("map"));
    auto* model = view->property("model").value<TreemapModel*>();
    QList<BrowserItem> items;
    std::lognormal_distribution<double> sizes(16, 2.5);
    for (int i = 0; i < 800; ++i) {
        BrowserItem it;
        it.path = QStringLiteral("/data/item %1").arg(i);
        it.name = QStringLiteral("item %1.dat").arg(i);
        it.kind = i % 5 == 0 ? QStringLiteral("folder") : QStringLiteral("video");
        it.isFolder = i % 5 == 0;
        it.size = qint64(sizes(random));
        items.append(it);
    }
    model->setItems(items);
    // A frame: the change, the events it posts, then the scene drawn into an image; beside
    // its time, the time of the change and its events alone, and its CPU time.
    struct Frame {
        double wall = 0;
        double events = 0;
        double cpu = 0;
    };
    auto frame = [&](const std::function<void()>& change, const char* collect = nullptr) {
        QCoreApplication::processEvents();
        if (collect) CALLGRIND_TOGGLE_COLLECT;
        Frame f;
        const double cpu = cpuMs();
        QElapsedTimer t;
        t.start();
        change();
        QCoreApplication::processEvents();
        f.events = double(t.nsecsElapsed()) / 1e6;
        const QImage shot = window->grabWindow();
        if (shot.isNull()) std::abort();
        f.wall = double(t.nsecsElapsed()) / 1e6;
        f.cpu = cpuMs() - cpu;
        if (collect) {
            CALLGRIND_TOGGLE_COLLECT;
            CALLGRIND_DUMP_STATS_AT(collect);
        }
        return f;
    };
    // The median of the frames, by each of their figures; the third is collected under callgrind.
    auto frames = [&](const std::function<void()>& change, const char* name) {
        std::vector<double> wall, events, cpu;
        for (int i = 0; i < frameCount; ++i) {
            const Frame f = frame(change, i == 2 ? name : nullptr);
            wall.push_back(f.wall);
            events.push_back(f.events);
            cpu.push_back(f.cpu);
        }
        return Frame{median(wall), median(events), median(cpu)};
    };
    frame([] {});
    int flip = 0;
    const Frame resize =
        frames([&] { window->resize(flip++ % 2 ? QSize(1920, 1080) : QSize(1900, 1060)); }, "resize frame");
    window->resize(1920, 1080);
    frame([] {});
    int next = 0;
    const Frame hover = frames(
        [&] {
            const TreemapCell& c = model->cells()[size_t(next++ % model->cellCount())];
            model->pointerAt(c.rect.center().x(), c.rect.center().y());
        },
        "hover frame");
    // A frame with no change at all: what the grab costs by itself.
    const Frame idle = frames([] {}, "idle frame");
    std::printf("   idle frame %.2f ms (cpu %.2f ms)\n", idle.wall, idle.cpu);
    std::printf(
        "4. TreemapView 1920x1080, 800 items, %d cells: resize frame %.2f ms (goal <= 8; change and its "
        "events %.2f ms; cpu %.2f ms), hover frame %.2f ms (goal <= 2; change and its events %.2f ms; cpu "
        "%.2f "
        "ms)\n",
        model->cellCount(), resize.wall, resize.events, resize.cpu, hover.wall, hover.events, hover.cpu);
    return 0;
}
