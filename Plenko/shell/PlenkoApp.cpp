#include "PlenkoApp.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>

#include "AboutModel.h"
#include "Alerts.h"
#include "AppCommands.h"
#include "AppLinks.h"
#include "AppState.h"
#include "BundleInfo.h"
#include "CachesModel.h"
#include "ContentModel.h"
#include "Core.h"
#include "DataSettings.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "FolderPhotosLibrary.h"
#include "LegalDoc.h"
#include "MenuBarContent.h"
#include "Permissions.h"
#include "RulesModel.h"
#include "ShrinkEngine.h"
#include "SingleInstance.h"
#include "ThumbStore.h"
#include "TrayMenu.h"
#include "UpdateChecker.h"
#include "WindowPlacement.h"

namespace {

const QString kModule = QStringLiteral("qrc:/Plenko/");

double secondsNow() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

PlenkoApp::PlenkoApp(std::function<Parts()> parts, Options options, QObject* parent)
    : QObject(parent),
      m_options(options),
      m_makeParts(std::move(parts)),
      m_engine(std::make_unique<QQmlApplicationEngine>()),
      m_network(std::make_unique<QNetworkAccessManager>()),
      m_alerts(std::make_unique<AlertQueue>()),
      m_photosConfirmer(std::make_unique<AlertPhotosConfirmer>(*m_alerts)) {
    if (auto* folder = dynamic_cast<FolderPhotosLibrary*>(&PhotosLibrary::shared()))
        folder->setConfirmer(m_photosConfirmer.get());
    // An alert without a window to show it opens one (the tray alone asked).
    connect(m_alerts.get(), &AlertQueue::needsHost, this, [this] {
        if (!mainWindow()) openMain();
        m_alerts->setHost(mainWindow());
    });
    QDesktopServices::setUrlHandler(QStringLiteral("plenko"), this, "openLink");
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // Qt.quit() of a window that has no commands of its own (Ctrl+Q in the settings window)
    // quits as "Quit Plenko" does.
    connect(m_engine.get(), &QQmlEngine::quit, this, [this] {
        state();
        m_commands->quit();
    });
    UpdateChecker::Config config;
    config.feed = AppLinks::updateFeed();
    UpdateChecker::Deps deps;
    deps.defaults = &Defaults::standard();
    deps.network = m_network.get();
    deps.alerts = m_alerts.get();
    deps.bundle = BundleInfo::dictionary();
    deps.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    deps.now = secondsNow;
    m_updates = std::make_unique<UpdateChecker>(config, deps);
    m_placer = std::make_unique<WindowPlacer>([this] { return mainWindow(); },
                                              [this](const QWindow* w) {
                                                  return std::any_of(m_mains.cbegin(), m_mains.cend(),
                                                                     [w](const auto& m) { return m == w; });
                                              });
    qApp->installEventFilter(m_placer.get());
}

const QString PlenkoApp::kMainWindowFrameKey = QStringLiteral("mainWindowFrame");
const QString PlenkoApp::kSettingsWindowFrameKey = QStringLiteral("settingsWindowFrame");

PlenkoApp::PlenkoApp(std::function<Parts()> parts, QObject* parent)
    : PlenkoApp(std::move(parts), Options(), parent) {}

PlenkoApp::~PlenkoApp() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("plenko"));
    if (auto* folder = dynamic_cast<FolderPhotosLibrary*>(&PhotosLibrary::shared()))
        folder->setConfirmer(nullptr);
    // Closing windows finds no new host: what still waits is answered -1.
    disconnect(m_alerts.get(), nullptr, this, nullptr);
    // Windows first: their models point at the state.
    for (const auto& w : m_mains) delete w.data();
    delete m_about.data();
    delete m_settings.data();
    for (const auto& w : m_docs) delete w.data();
    m_tray.reset();
    m_menuContent.reset();
    m_commands.reset();
}

AppState& PlenkoApp::state() {
    if (!m_parts.state) {
        m_parts = m_makeParts();
        if (m_parts.provideViews) m_parts.provideViews(*m_engine);
        AppCommands::Links links;
        links.updates = m_updates.get();
        links.openWindow = [this](const QString& id) { openWindow(id); };
        links.quit = [] { QCoreApplication::quit(); };
        m_commands = std::make_unique<AppCommands>(m_parts.state, links);
    }
    return *m_parts.state;
}

void PlenkoApp::start() {
    AppState& s = state();
    const bool tray = m_options.useTray && QSystemTrayIcon::isSystemTrayAvailable();
    if (tray) {
        MenuBarContent::Links links;
        links.core = &Core::shared();
        links.openMain = [this] { openMain(); };
        links.quit = [] { QCoreApplication::quit(); };
        m_menuContent = std::make_unique<MenuBarContent>(s.scanRun(), links);
        m_tray = std::make_unique<TrayMenu>(m_menuContent.get());
        m_tray->show();
    }
    QGuiApplication::setQuitOnLastWindowClosed(!tray);
    openMain();
}

QQuickWindow* PlenkoApp::mainWindow() const {
    for (auto it = m_mains.crbegin(); it != m_mains.crend(); ++it)
        if (*it) return it->data();
    return nullptr;
}

QQuickWindow* PlenkoApp::aboutWindow() const {
    return m_about;
}

QQuickWindow* PlenkoApp::docWindow(const QString& value) const {
    return m_docs.value(value);
}

QQuickWindow* PlenkoApp::settingsWindow() const {
    return m_settings;
}

QQuickWindow* PlenkoApp::create(const QUrl& url, const QVariantMap& properties) {
    QQmlComponent component(m_engine.get(), url, QQmlComponent::PreferSynchronous);
    QObject* object = component.isReady() ? component.createWithInitialProperties(properties) : nullptr;
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        // A view that does not load is a broken build, not a state to live with.
        const QByteArray why = component.errorString().toUtf8();
        qFatal("Plenko: %s did not load:\n%s", url.toString().toUtf8().constData(), why.constData());
    }
    // A closed window goes away; the next request builds it afresh.
    connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
        if (!visible) window->deleteLater();
    });
    return window;
}

QSize PlenkoApp::mainWindowSize(QSize preferred, QSize minimum, QSize available) {
    // The title bar and borders a window manager adds around the window.
    constexpr int frameWidth = 24, frameHeight = 48;
    return QSize(std::max(minimum.width(), std::min(preferred.width(), available.width() - frameWidth)),
                 std::max(minimum.height(), std::min(preferred.height(), available.height() - frameHeight)));
}

void PlenkoApp::bringToFront(QQuickWindow* window) {
    const bool wasShown = window->isVisible();
    // A minimized window comes back as it was.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    // Not show(), which would also undo a maximised state the window opens in.
    window->setVisible(true);
    // A window drawn only in memory (the offscreen platform) has no stacking order to change.
    if (wasShown && QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
    window->requestActivate();
}

void PlenkoApp::openMain() {
    if (QQuickWindow* existing = mainWindow()) {
        bringToFront(existing);
        return;
    }
    AppState& s = state();
    ContentModel::Links links;
    links.defaults = &Defaults::standard();
    links.updates = m_updates.get();
    links.reopened = &m_reopened;
    links.openWindow = [this](const QString& id) { openWindow(id); };
    // The toast's Undo; the state reports the outcome in a toast of its own.
    links.undo = [&s](const QString& batch) { s.trashActions()->undo(batch); };
    links.performTrash = [&s](TrashRequest request) {
        return s.trashActions()->performTrash(std::move(request));
    };
    // The confirmed archive request: packed by the documents engine, which reports to the window.
    ShrinkEngine* docs = m_parts.shrinkDocs;
    links.archive = [docs](const ArchiveRequest& request) {
        docs->archiveFolder(request.path, request.format);
    };
    links.permissions = m_parts.permissions;
    auto* content = new ContentModel(&s, links);
    QQuickWindow* window = create(QUrl(kModule + QStringLiteral("MainWindow.qml")),
                                  {{QStringLiteral("appState"), QVariant::fromValue(&s)},
                                   {QStringLiteral("content"), QVariant::fromValue(content)},
                                   {QStringLiteral("commands"), QVariant::fromValue(m_commands.get())},
                                   {QStringLiteral("alerts"), QVariant::fromValue(m_alerts.get())}});
    content->setParent(window);
    m_mains.append(window);
    placeMain(window);
    m_alerts->setHost(window);
    // The alerts move on to the newest main window left, or wait for the next one.
    connect(window, &QObject::destroyed, m_alerts.get(), [this] { m_alerts->setHost(mainWindow()); });
    bringToFront(window);
    content->start();
}

void PlenkoApp::placeMain(QQuickWindow* window) {
    const QMargins frame = WindowPlacement::kFrameGuess;
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
    const auto stored = WindowPlacement::fromStored(Defaults::standard().object(kMainWindowFrameKey));
    const std::optional<QRect> last =
        stored ? WindowPlacement::restored(stored->first, window->minimumSize(), frame, areas) : std::nullopt;
    if (last) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().intersects(last->marginsAdded(frame))) {
                window->setScreen(screen);
                break;
            }
        window->setGeometry(*last);
        if (stored->second) window->setWindowStates(Qt::WindowMaximized);
    } else if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize size = mainWindowSize(window->size(), window->minimumSize(), area.size());
        window->setGeometry(WindowPlacement::placed(size, window->minimumSize(), frame, area, std::nullopt));
    }
    // Kept as it changes, so that a quit, a crash or a kill still finds it where it was: once
    // a move or resize has come to rest, when the window manager has also said whether the
    // window is maximised now (it says so after the new size).
    auto* rest = new QTimer(window);
    rest->setSingleShot(true);
    rest->setInterval(300);
    connect(rest, &QTimer::timeout, window, [window] { storeFrame(window); });
    const auto moved = [rest] { rest->start(); };
    for (auto signal :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, signal, rest, moved);
    connect(window, &QWindow::windowStateChanged, rest, moved);
}

void PlenkoApp::storeFrame(QQuickWindow* window) {
    // Only a shown window's place is its own; a maximised or full-screen one keeps the place it
    // comes back to, with the flag.
    if (!window->isVisible() || (window->windowStates() & Qt::WindowMinimized)) return;
    const bool maximized = window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    Defaults& defaults = Defaults::standard();
    QRect normal = window->geometry();
    if (maximized)
        if (const auto before = WindowPlacement::fromStored(defaults.object(kMainWindowFrameKey)))
            normal = before->first;
    defaults.set(kMainWindowFrameKey, WindowPlacement::toStored(normal, maximized));
}

void PlenkoApp::placeSettings(QQuickWindow* window) {
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens()) areas.append(screen->availableGeometry());
    const auto stored = WindowPlacement::fromStored(Defaults::standard().object(kSettingsWindowFrameKey));
    const std::optional<QRect> last =
        stored ? WindowPlacement::restored(QRect(stored->first.topLeft(), window->size()),
                                           window->minimumSize(), WindowPlacement::kFrameGuess, areas)
               : std::nullopt;
    if (last) {
        for (QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().intersects(*last)) {
                window->setScreen(screen);
                break;
            }
        window->setPosition(last->topLeft());
        WindowPlacer::markPlaced(window);
    }
    // Kept once a move has come to rest, so that a quit or a crash still finds it.
    auto* rest = new QTimer(window);
    rest->setSingleShot(true);
    rest->setInterval(300);
    connect(rest, &QTimer::timeout, window, [window] {
        if (window->isVisible() && !(window->windowStates() & Qt::WindowMinimized))
            Defaults::standard().set(kSettingsWindowFrameKey,
                                     WindowPlacement::toStored(window->geometry(), false));
    });
    for (auto signal : {&QWindow::xChanged, &QWindow::yChanged})
        connect(window, signal, rest, [rest] { rest->start(); });
}

void PlenkoApp::openWindow(const QString& id, const QString& value) {
    if (id == QLatin1String("main")) {
        openMain();
    } else if (id == QLatin1String("about")) {
        if (!m_about) {
            auto* about = new AboutModel(BundleInfo::dictionary(), AppLinks::website());
            about->setOpenDocument([this](const QString& name) { openWindow(QStringLiteral("doc"), name); });
            m_about = create(QUrl(kModule + QStringLiteral("AboutView.qml")),
                             {{QStringLiteral("about"), QVariant::fromValue(about)}});
            about->setParent(m_about);
        }
        bringToFront(m_about);
    } else if (id == QLatin1String("doc")) {
        QPointer<QQuickWindow>& doc = m_docs[value];
        if (!doc)
            doc = create(QUrl(kModule + QStringLiteral("LegalDocView.qml")),
                         {{QStringLiteral("value"), value}});
        bringToFront(doc);
    } else if (id == QLatin1String("settings")) {
        if (!m_settings) {
            m_settings = createSettings();
            placeSettings(m_settings);
        }
        // A named tab ("Permissions") is shown; without one the window stays where it is.
        if (!value.isEmpty()) QMetaObject::invokeMethod(m_settings, "showTab", Q_ARG(QVariant, value));
        bringToFront(m_settings);
    }
}

void PlenkoApp::followLaterStarts(SingleInstance& instance) {
    connect(&instance, &SingleInstance::activationRequested, this, [this](const QString& token) {
        // Under Wayland the window may take the focus only with the later start's token, which
        // Qt reads from the environment when the window asks to be activated.
        if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
        openWindow(QStringLiteral("main"));
    });
}

void PlenkoApp::openLink(const QUrl& url) {
    if (url.scheme() != QLatin1String("plenko")) return;
    const QString path = url.path();
    if (path == QLatin1String("settings") || path.startsWith(QLatin1String("settings/")))
        openWindow(QStringLiteral("settings"), path.section(QLatin1Char('/'), 1));
}

QQuickWindow* PlenkoApp::createSettings() {
    AppState& s = state();
    RulesModel::Deps deps;
    deps.core = &Core::shared();
    EmbedRunner* embed = m_parts.embed;
    deps.hasTextTower = [embed] { return embed->installedTowers().testFlag(GemmaTower::text); };
    // The permission model reports no denied file access yet.
    deps.accessDenied = [] { return false; };
    deps.openAccessSettings = [this] {
        openWindow(QStringLiteral("settings"), QStringLiteral("Permissions"));
    };
    auto* rules = new RulesModel(&s, std::move(deps));
    auto* data =
        new DataSettings({*s.defaults(), *s.activity(), *s.notices(), [&s] { s.setShowOnboarding(true); }},
                         DataSettings::Deps{});
    CachesModel::Deps cacheDeps;
    cacheDeps.clearPreviews = [] { ThumbStore::shared().clear(); };
    cacheDeps.previewFolders = {ThumbStore::shared().dir(), ThumbStore::shared().motion()};
    cacheDeps.indexPath = data->indexPath();
    cacheDeps.ilvo = m_parts.ilvo;
    auto* caches = new CachesModel(s.indexRevision(), s.notices(), std::move(cacheDeps));
    QQuickWindow* window = create(QUrl(kModule + QStringLiteral("SettingsView.qml")),
                                  {{QStringLiteral("appState"), QVariant::fromValue(&s)},
                                   {QStringLiteral("rules"), QVariant::fromValue(rules)},
                                   {QStringLiteral("dataSettings"), QVariant::fromValue(data)},
                                   {QStringLiteral("caches"), QVariant::fromValue(caches)}});
    rules->setParent(window);
    data->setParent(window);
    caches->setParent(window);
    return window;
}
