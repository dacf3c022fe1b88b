// The Home page's time to its sections on a generated index of the core's own format:
//
//   bench_home [FILES]   (default 1,000,000)
//
// Makes FILES files by SQL (bench/candidates/index_rows.h: ten kinds, duplicate pairs, decision-
// model answers, photo notes), then builds the Home page offscreen at 1200x800 over a full
// AppState and times it from creating the view to its sections on screen: the overview, savings
// and plan loads stored, then the first frame drawn. Cold: the core's cached lists dropped
// first (the index reopened, as at launch); warm: the page built again with the candidate cache
// in place. Median of three each. The housekeeping groups look at an empty temporary home.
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

// Milliseconds from creating the page to its sections drawn once.
double buildPage(QQmlEngine& engine, AppState& state) {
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
    while (!page->loaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::processEvents();
    if (window->grabWindow().isNull()) fail("no frame");
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (page->view() != QLatin1String("content")) fail("the page does not show its sections");
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const long long files = argc > 1 ? std::atoll(argv[1]) : 1000000;
    QTemporaryDir work;
    qtbench::isolate(work);  // nothing of the real home is read or written
    QGuiApplication app(argc, argv);
    std::printf("cores (nproc): %u, files: %lld\n", std::thread::hardware_concurrency(), files);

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
                                ";" + benchindex::extras_sql() + "COMMIT;";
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

    std::vector<double> cold, warm;
    for (int round = 0; round < 3; ++round) {
        core.open(db);  // drops the cached candidate, cluster and overview lists
        cold.push_back(buildPage(engine, state));
        warm.push_back(buildPage(engine, state));
    }
    std::printf(
        "Home page to its sections on screen (median of 3): cold %.0f ms, warm %.0f ms (goal warm <= 1000 "
        "ms)\n",
        median(cold), median(warm));
    return 0;
}
