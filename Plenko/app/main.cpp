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
#include <cstring>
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
#include "UserRuntime.h"

namespace {

// How long a start waits for the running instance's answer: it answers once its own start is
// over, which takes seconds at most.
constexpr std::chrono::seconds kAnswerWait{30};

// Hands this start over to a Plenko that runs on the same display: the exit status when it did
// (this process is then to end); none when this process is to run, as the one running or, with
// no socket to be had, beside any other. The test runs (the self-test, the smoke test, the walk)
// drive windows of their own beside a running Plenko and never ask.
std::optional<int> handOverToRunning(SingleInstance& instance) {
    const Defaults& launch = Defaults::standard();
    if (launch.string(QStringLiteral("selfTest")) || launch.string(QStringLiteral("embedSmoke")) ||
        AppWalk::reportPath(QCoreApplication::arguments()))
        return std::nullopt;
    switch (instance.claim(qEnvironmentVariable("XDG_ACTIVATION_TOKEN"), kAnswerWait)) {
        case SingleInstance::Claim::handedOver:
            std::fputs("Plenko is already running: its window was brought to the front.\n", stderr);
            // The running one keeps its own settings and index.
            if (QCoreApplication::arguments().size() > 1)
                std::fputs("The options given here take effect only when Plenko is not running.\n", stderr);
            return 0;
        case SingleInstance::Claim::notTaken:
            std::fprintf(
                stderr,
                "Plenko is already running but did not take the connection of this start within %lld "
                "s (is it stopped?); end it before starting it again.\n",
                qint64(SingleInstance::kConnectWait.count()));
            return 1;
        case SingleInstance::Claim::noAnswer:
            std::fprintf(stderr,
                         "Plenko is already running but did not answer within %lld s; end it before starting "
                         "it again.\n",
                         qint64(kAnswerWait.count()));
            return 1;
        case SingleInstance::Claim::declined:
            std::fputs(
                "Plenko is already running but ended this start's request without bringing its window "
                "to the front; end it before starting it again.\n",
                stderr);
            return 1;
        case SingleInstance::Claim::startBusy:
            std::fprintf(
                stderr,
                "Plenko: waited %lld s for another start of Plenko to finish checking whether Plenko "
                "runs, and it did not (is it stopped?); end it before starting Plenko again.\n",
                qint64(SingleInstance::kStartWait.count()));
            return 1;
        case SingleInstance::Claim::running:
        case SingleInstance::Claim::unavailable:
            break;
    }
    return std::nullopt;
}

// Whether Qt has a platform to show windows on: a display named, a platform chosen in the
// environment or on the command line. Without one Qt aborts with a long text that does not say
// it, so the start ends first with one line.
bool hasDisplay(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (!hasDisplay(argc, argv)) {
        std::fputs(
            "Plenko needs a display: start it in a desktop session (neither DISPLAY nor WAYLAND_DISPLAY "
            "is set), or set QT_QPA_PLATFORM=offscreen to run it without a screen.\n",
            stderr);
        return 1;
    }
    // A session without XDG_RUNTIME_DIR (su, ssh, a container) gets the user's own runtime
    // folder, the one the running instance's socket lives below.
    UserRuntime::provide();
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
    plenko.followLaterStarts(instance);
    plenko.start();
    if (const std::optional<QString> report = AppWalk::reportPath(QCoreApplication::arguments()))
        AppWalk::start(plenko, *report);
    return app.exec();
}
