// The program: a widgets application (for the tray icon) whose windows are Qt Quick views in
// the Fusion style; PlenkoApp declares and opens them over the state the composition root
// (AppRoot.h) builds on first use. The hidden switch "-appWalk <report>" drives the windows as
// a person would (AppWalk.h).
#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <memory>

#include "AppRoot.h"
#include "AppWalk.h"
#include "ChildProcess.h"
#include "Defaults.h"
#include "EndSignals.h"
#include "PlenkoApp.h"
#include "SceneGraph.h"
#include "ShrinkJournal.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Plenko"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Plenko"));
    // The id of the installed desktop entry, so the desktop joins the windows to it; its icon
    // from the icon theme where installed, else the same drawing built in.
    QGuiApplication::setDesktopFileName(QStringLiteral("dev.corvane.Plenko"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("dev.corvane.Plenko"),
                                                    QIcon(QStringLiteral(":/Plenko/icons/plenko.svg"))));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    SceneGraph::choose();
    // Whatever way the program ends, the tools it runs (encoders, ffmpeg) end with it at once
    // and the shrink work files go; an item on its way into place is settled at the next start.
    const auto endWork = [] {
        ChildProcess::endAll();
        ShrinkJournal::close();
    };
    QObject::connect(&app, &QCoreApplication::aboutToQuit, endWork);
    // The settings store writes a moment after a change: a session's SIGTERM writes it first.
    EndSignals::install([endWork] {
        Defaults::standard().sync();
        endWork();
    });

    // Declared before the windows' owner, so that it outlives them.
    std::unique_ptr<AppRoot> root;
    PlenkoApp plenko([&root] {
        if (!root) root = std::make_unique<AppRoot>();
        return root->shellParts();
    });
    plenko.start();
    if (const std::optional<QString> report = AppWalk::reportPath(QCoreApplication::arguments()))
        AppWalk::start(plenko, *report);
    return app.exec();
}
