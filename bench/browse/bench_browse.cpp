// File lists at a click, on one core (the process is pinned to its first allowed CPU):
//
//   bench_browse [ITEMS] [STEPS]   (default 5,000 items, every row)
//
// Over ITEMS items in a FileBrowser offscreen (grid layout, 1200x800):
// 1. Stepping down the grid row by row with the arrow key from the first tile to the last (or
//    STEPS rows), one frame drawn per step: p50/p95/max frame, and the most tile delegates
//    alive at once against the visible rows plus the cache buffer (and the row a grid view keeps
//    beyond it before releasing). Goal: frames <= 16 ms.
// 2. The name sort with collation keys, Select All, a Shift range over all items (a Shift click
//    on the last tile, scrolled into view, with the anchor on the first) and a table header
//    re-sort, each timed from the call to its frame drawn, median of 5, each from a settled
//    window (the selection bar's slide over). Goal: <= 5 ms.
//    The first name sort of new items, which makes their collation keys, is printed beside it.
//
// Under callgrind (valgrind --tool=callgrind --collect-atstart=no bench_browse) each timed
// operation is collected alone and dumped under its own name ("name sort", "Select All",
// "Shift range", "header re-sort", "grid frame", and "first name sort"): instruction counts, whatever the
// load.
#include <sched.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Statements that do nothing, so that "if (x) CALLGRIND_TOGGLE_COLLECT;" has a body.
#define CALLGRIND_TOGGLE_COLLECT ((void)0)
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "../qt_bench.h"
#include "AppRoot.h"
#include "AppState.h"
#include "BrowserItem.h"
#include "Core.h"
#include "Defaults.h"
#include "FileBrowserController.h"

namespace {

using qtbench::fail;

// The name under which the next timed operation is dumped under callgrind; none: not collected.
const char* g_collect = nullptr;

double timed(const std::function<void()>& run) {
    if (g_collect) CALLGRIND_TOGGLE_COLLECT;
    QElapsedTimer t;
    t.start();
    run();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (g_collect) {
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(g_collect);
        g_collect = nullptr;
    }
    return ms;
}

// Frames drawn so far.
int g_frames = 0;

// One step and the frame that shows it: the events it posted, then, unless they drew the frame
// already, the update the window would be sent (the platform sends it after a few ms).
double msOf(QQuickWindow* window, const std::function<void()>& step) {
    return timed([&] {
        const int before = g_frames;
        step();
        QCoreApplication::processEvents();
        if (g_frames == before) {
            QEvent update(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(window, &update);
        }
    });
}

// Lets animations (the selection bar's slide) end and their frames be drawn before a timed step.
void settle() {
    QEventLoop wait;
    QTimer::singleShot(300, &wait, &QEventLoop::quit);
    wait.exec();
}

// One step of the grid and its frame drawn.
double frameOf(QQuickWindow* window, const std::function<void()>& step) {
    return timed([&] {
        step();
        QCoreApplication::processEvents();
        if (window->grabWindow().isNull()) fail("no frame");
    });
}

// Collects the median run (the third of five) under callgrind.
double median5(const char* name, const std::function<double()>& run) {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) {
        if (i == 2) g_collect = name;
        v.push_back(run());
    }
    std::sort(v.begin(), v.end());
    return v[2];
}

QList<BrowserItem> makeItems(int count) {
    const char* stems[] = {"IMG_", "Report ", "invoice-", "Scan ", "track", "Notes ", "draft_", "Photo "};
    const char* kinds[] = {"document", "archive", "code", "other", "log"};
    QList<BrowserItem> out;
    for (int i = 0; i < count; ++i) {
        BrowserItem it;
        const int n = (i * 7919) % count;
        it.name = QString::fromLatin1(stems[n % 8]) + QString::number(n) +
                  (n % 3 ? QStringLiteral(".pdf") : QStringLiteral(".txt"));
        it.path = QStringLiteral("/bench/list/") + it.name;
        it.kind = QString::fromLatin1(kinds[n % 5]);
        it.size = 1000 + qint64(n) * 37 % 5000000;
        it.modified = 1.6e9 + double(n) * 3600;
        out.append(it);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int steps = argc > 2 ? std::atoi(argv[2]) : -1;
    // One core: the first CPU this process may use.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(c, &one);
                sched_setaffinity(0, sizeof one, &one);
                break;
            }
    }
    QTemporaryDir work;
    qtbench::isolate(work);
    QGuiApplication app(argc, argv);
    std::printf("cores (nproc): %u, pinned to one, items: %d\n", std::thread::hardware_concurrency(), count);

    Core core(CoreApi::real());
    Defaults defaults(work.filePath(QStringLiteral("settings.json")), {QStringLiteral("bench_browse")});
    defaults.set(QStringLiteral("dbPath"), work.filePath(QStringLiteral("index.sqlite")));
    defaults.set(QStringLiteral("onboarded"), true);
    AppRoot::Deps deps;
    deps.core = &core;
    deps.defaults = &defaults;
    deps.supportDir = [&work] { return work.filePath(QStringLiteral("support")); };
    AppRoot root(std::move(deps));
    AppState& state = root.state();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Plenko
Window {
    id: root
    required property AppState appState
    width: 1200; height: 800; visible: true; color: Theme.window
    FileBrowser {
        id: browser
        objectName: "browser"
        anchors.fill: parent
        appState: root.appState
        sortable: true
        layoutKey: "benchBrowse"
        onSelectionEdited: (paths) => browser.selection = paths
    }
}
)",
                      QUrl(QStringLiteral("qrc:/Plenko/BrowseBench.qml")));
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&state)}}));
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) fail(qPrintable(component.errorString()));
    QObject* browser = window->findChild<QObject*>(QStringLiteral("browser"));
    auto* ctl = browser ? browser->property("controller").value<FileBrowserController*>() : nullptr;
    auto* grid = window->findChild<QQuickItem*>(QStringLiteral("grid"));
    if (!ctl || !grid) fail("no FileBrowser");
    QObject::connect(
        window, &QQuickWindow::afterRendering, window, [] { ++g_frames; }, Qt::DirectConnection);
    const QList<BrowserItem> items = makeItems(count);
    ctl->setItems(items);
    ctl->chooseSort(QStringLiteral("largest"));
    QCoreApplication::processEvents();
    window->grabWindow();

    // 1. Stepping through the grid, first: a grid that has jumped far (as the clicks below make
    // it) keeps the tiles of the place it left until a scroll reuses them.
    ctl->click(0, 0);
    settle();
    std::vector<double> frames;
    int most = 0;
    auto liveTiles = [&] {
        int n = 0;
        for (QQuickItem* child : grid->property("contentItem").value<QQuickItem*>()->childItems())
            if (child->isVisible()) ++n;
        return n;
    };
    while (ctl->anchorRow() + ctl->columns() < count && (steps < 0 || int(frames.size()) < steps)) {
        if (frames.size() == 10) g_collect = "grid frame";
        frames.push_back(frameOf(window, [&] { ctl->move(Qt::Key_Down, false); }));
        most = std::max(most, liveTiles());
    }
    std::sort(frames.begin(), frames.end());
    const double cell = grid->property("cellHeight").toDouble();
    const int columns = ctl->columns();
    const double buffer = grid->property("cacheBuffer").toDouble();
    // The rows that meet the visible height plus the buffer above and below, and one row more at
    // each end: a grid view releases a tile only once it lies up to a row beyond its buffer
    // (staggered by column), so that a row is not made and dropped again at a small scroll.
    const int bound = int(std::ceil((grid->height() + 2 * buffer) / cell) + 1 + 2) * columns;
    std::printf("grid of %d tiles, %d columns, %zu steps down (goal: frames <= 16 ms):\n", count, columns,
                frames.size());
    std::printf("  frame p50 %.2f ms  p95 %.2f ms  max %.2f ms\n", frames[frames.size() / 2],
                frames[std::min(frames.size() - 1, frames.size() * 95 / 100)], frames.back());
    std::printf(
        "  tiles alive at most: %d (visible rows plus the %.0f px cache buffer and the release row: %d)\n",
        most, buffer, bound);

    // 2. At a click.
    g_collect = "first name sort";
    const double firstName = msOf(window, [&] { ctl->chooseSort(QStringLiteral("name")); });
    ctl->chooseSort(QStringLiteral("largest"));
    QCoreApplication::processEvents();
    int flip = 0;
    const double sortName = median5("name sort", [&] {
        return msOf(window, [&] {
            ctl->chooseSort(flip++ % 2 ? QStringLiteral("largest") : QStringLiteral("name"));
        });
    });
    ctl->chooseSort(QStringLiteral("name"));
    const double selectAll = median5("Select All", [&] {
        ctl->setSelection({});
        settle();
        return msOf(window, [&] { ctl->selectAll(); });
    });
    // The anchor on the first tile, then the grid scrolled to its end, where the last tile is
    // Shift-clicked as a person would: in view.
    const double shiftRange = median5("Shift range", [&] {
        ctl->setSelection({});
        ctl->click(0, 0);
        QCoreApplication::processEvents();
        QMetaObject::invokeMethod(grid, "positionViewAtEnd");
        settle();
        return msOf(window, [&] { ctl->click(count - 1, Qt::ShiftModifier); });
    });
    const double header =
        median5("header re-sort", [&] { return msOf(window, [&] { ctl->headerClicked(1); }); });
    std::printf("at a click (median of 5, goal <= 5 ms each):\n");
    std::printf("  name sort of %d items      %6.2f ms (the first, making the keys: %.2f ms)\n", count,
                sortName, firstName);
    std::printf("  Select All                  %6.2f ms\n", selectAll);
    std::printf("  Shift range over all        %6.2f ms\n", shiftRange);
    std::printf("  table header re-sort        %6.2f ms\n", header);

    return 0;
}
