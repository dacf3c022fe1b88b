// The Home page's time to its sections on a generated index of the core's own format:
//
//   bench_home [FILES] [big]   (default 1,000,000)
//
// Makes FILES files by SQL (bench/candidates/index_rows.h: ten kinds, duplicate pairs, decision-
// model answers, photo notes), then builds the Home page offscreen at 1200x800 over a full
// AppState and times it from creating the view to its figures on screen (the overview and the
// savings stored, the first frame drawn), and on to the whole plan loaded and counted. With
// "big", a third of the files are copies in two groups (a sixth each), as a home of many
// identical small files has them: the plan's copies then take long, the figures must not. Cold:
// the core's cached lists dropped first (the index reopened, as at launch); warm: the page built
// again with the candidate cache in place. Median of three each. The housekeeping groups look
// at an empty temporary home.
#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "../candidates/index_rows.h"
#include "../qt_bench.h"
#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "Defaults.h"
#include "OverviewPage.h"

namespace {

using qtbench::fail;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Times {
    double figures = 0;  // ms to the figures drawn
    double plan = 0;     // ms to the plan loaded and its safe figure counted
};

// Milliseconds from creating the page to its figures drawn once, and to its plan counted.
Times buildPage(QQmlEngine& engine, AppState& state) {
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Window
import Plenko
Window {
    id: root
    required property AppState appState
    width: 1200; height: 800; visible: true; color: Theme.window
    OverviewView { anchors.fill: parent; appState: root.appState }
}
)",
                      QUrl(QStringLiteral("qrc:/Plenko/HomeBench.qml")));
    QElapsedTimer t;
    t.start();
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&state)}}));
    auto* window = qobject_cast<QQuickWindow*>(made.get());
    if (!window) fail(qPrintable(component.errorString()));
    OverviewPage* page = window->findChild<OverviewPage*>();
    if (!page) fail("no OverviewPage in the view");
    while (!page->figuresLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    if (window->grabWindow().isNull()) fail("no frame");
    Times out;
    out.figures = double(t.nsecsElapsed()) / 1e6;
    if (page->view() != QLatin1String("content")) fail("the page does not show its sections");
    while (!page->loaded() || page->counting())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    out.plan = double(t.nsecsElapsed()) / 1e6;
    return out;
}

// Two groups of copies of a sixth of the files each (ids 6k+2 and 6k+3), in place of the pairs.
std::string bigGroupsSql() {
    return "DELETE FROM dup_members; DELETE FROM dup_groups;"
           "UPDATE files SET size = 50000, logical = 50000 WHERE id % 6 IN (2, 3);"
           "INSERT INTO dup_groups(id, hash, size, count, wasted, keeper, user_count, user_wasted) "
           "SELECT g, 'big' || g, 50000, c, 50000 * (c - 1), k, c, 50000 * (c - 1) FROM "
           "(SELECT id % 6 AS g, count(*) AS c, min(id) AS k FROM files WHERE id % 6 IN (2, 3) GROUP BY g);"
           "INSERT INTO dup_members(group_id, file_id) SELECT id % 6, id FROM files WHERE id % 6 IN (2, 3);";
}

}  // namespace

int main(int argc, char** argv) {
    const long long files = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const bool big = argc > 2 && std::string(argv[2]) == "big";
    QTemporaryDir work;
    qtbench::isolate(work);  // nothing of the real home is read or written
    QGuiApplication app(argc, argv);
    std::printf("cores (nproc): %u, files: %lld%s\n", std::thread::hardware_concurrency(), files,
                big ? ", two groups of copies of a sixth of them each" : "");

    const QString db = work.filePath(QStringLiteral("index.sqlite"));
    Core core(CoreApi::real());
    core.open(db);
    QElapsedTimer t;
    t.start();
    {
        sqlite3* c = nullptr;
        if (sqlite3_open(db.toUtf8().constData(), &c) != SQLITE_OK) fail("cannot open the index");
        sqlite3_busy_timeout(c, 10000);
        const std::string sql = "BEGIN;" + benchindex::file_rows_sql(files, double(std::time(nullptr))) +
                                ";" + benchindex::extras_sql() + (big ? bigGroupsSql() : std::string()) +
                                "COMMIT;";
        char* error = nullptr;
        if (sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) fail(error);
        sqlite3_close(c);
    }
    std::printf("index made by SQL in %.1f s\n", double(t.elapsed()) / 1000);

    Defaults defaults(work.filePath(QStringLiteral("settings.json")), {QStringLiteral("bench_home")});
    defaults.set(QStringLiteral("dbPath"), db);
    defaults.set(QStringLiteral("onboarded"), true);
    AppRoot::Deps deps;
    deps.core = &core;
    deps.defaults = &defaults;
    deps.supportDir = [&work] { return work.filePath(QStringLiteral("support")); };
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    QQmlEngine engine;

    std::vector<double> cold, warm, coldPlan, warmPlan;
    for (int round = 0; round < 3; ++round) {
        core.open(db);  // drops the cached candidate, cluster and overview lists
        const Times c = buildPage(engine, state);
        const Times w = buildPage(engine, state);
        cold.push_back(c.figures);
        coldPlan.push_back(c.plan);
        warm.push_back(w.figures);
        warmPlan.push_back(w.plan);
    }
    std::printf(
        "Home page to its figures on screen (median of 3): cold %.0f ms, warm %.0f ms (goal about 1000 ms)\n"
        "Home page to its plan counted (median of 3): cold %.0f ms, warm %.0f ms (the figures waited for "
        "this before they came first)\n",
        median(cold), median(warm), median(coldPlan), median(warmPlan));
    return 0;
}
