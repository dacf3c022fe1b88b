// The program: a widgets application (for the tray icon) whose windows are Qt Quick views in
// the Fusion style; PlenkoApp declares and opens them over the state the composition root
// (AppRoot.h) builds on first use. The hidden switch "-appWalk <report>" drives the windows as
// a person would (AppWalk.h). A start beside a running Plenko on the same display brings that
// one's window to the front and ends (SingleInstance.h).
#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "AppRoot.h"
#include "AppWalk.h"
#include "ChildProcess.h"
#include "Defaults.h"
#include "EndSignals.h"
#include "PlenkoApp.h"
#include "SceneGraph.h"
#include "ShrinkJournal.h"
#include "SingleInstance.h"

namespace {

// Hands this start over to a Plenko that runs on the same display: the exit status when it did
// (this process is then to end); none when this process is to run, as the one running or, with
// no socket to be had, beside any other. The test runs (the self-test, the smoke test, the walk)
// drive windows of their own beside a running Plenko and never ask.
std::optional<int> handOverToRunning(SingleInstance& instance) {
    const Defaults& launch = Defaults::standard();
    if (launch.string(QStringLiteral("selfTest")) || launch.string(QStringLiteral("embedSmoke")) ||
        AppWalk::reportPath(QCoreApplication::arguments()))
        return std::nullopt;
    // A running instance answers once its own start is over, which takes seconds at most.
    switch (instance.claim(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), std::chrono::seconds(30))) {
        case SingleInstance::Claim::handedOver:
            std::fputs("Plenko is already running: its window was brought to the front.\n", stderr);
            // The running one keeps its own settings and index.
            if (QCoreApplication::arguments().size() > 1)
                std::fputs("The options given here take effect only when Plenko is not running.\n", stderr);
            return 0;
        case SingleInstance::Claim::noAnswer:
            std::fputs("Plenko is already running but does not answer; end it before starting it again.\n",
                       stderr);
            return 1;
        case SingleInstance::Claim::running:
        case SingleInstance::Claim::unavailable:
            break;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Plenko"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Plenko"));
    // The id of the installed desktop entry, so the desktop joins the windows to it; its icon
    // from the icon theme where installed, else the same drawing built in.
    QGuiApplication::setDesktopFileName(QStringLiteral("dev.corvane.Plenko"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("dev.corvane.Plenko"),
                                                    QIcon(QStringLiteral(":/Plenko/icons/plenko.svg"))));

    SingleInstance instance(SingleInstance::displayName());
    if (const std::optional<int> status = handOverToRunning(instance)) return *status;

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
    QObject::connect(
        &instance, &SingleInstance::activationRequested, &plenko, [&plenko](const QString& token) {
            // Under Wayland the window may take the focus only with the later start's token, which
            // Qt reads from the environment when the window asks to be activated.
            if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
                qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
            plenko.openWindow(QStringLiteral("main"));
        });
    plenko.start();
    if (const std::optional<QString> report = AppWalk::reportPath(QCoreApplication::arguments()))
        AppWalk::start(plenko, *report);
    return app.exec();
}
