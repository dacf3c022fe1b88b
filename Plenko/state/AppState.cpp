#include "AppState.h"

#include <QDesktopServices>
#include <QDir>
#include <QTimer>

#include "Blocking.h"
#include "Core.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "KeepAwake.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "SettingsKeys.h"
#include "ShrinkEngine.h"
#include "Trash.h"
#include "VisualAnalyzer.h"

namespace {

// Runs the retired photo model's removal off the GUI thread and remembers a success.
// `defaults` must outlive the task.
QCoro::Task<void> removeMobileCLIPTask(QString support, Defaults* defaults) {
    auto work = [support] { return VisualAnalyzer::removeMobileCLIP(support); };
    QCoro::Task<bool> removing = Blocking::run(std::move(work));
    const bool gone = co_await std::move(removing);
    if (gone) defaults->set(QStringLiteral("mobileclipRemoved"), true);
}

}  // namespace

AppState::AppState(Deps deps, QObject* parent)
    : QObject(parent),
      m_core(deps.core ? deps.core : &Core::shared()),
      m_defaults(deps.defaults ? deps.defaults : &Defaults::standard()),
      m_supportDir(deps.supportDir ? std::move(deps.supportDir)
                                   : std::function<QString()>(&Core::supportDir)) {
    Trash& trash = deps.trash ? *deps.trash : Trash::system();
    PhotosLibrary& photos = deps.photos ? *deps.photos : PhotosLibrary::shared();
    // Window state has its initial values (the member initialisers). The services, in this
    // order:
    m_activity =
        std::make_unique<Activity>(deps.keepAwake ? *deps.keepAwake : KeepAwake::system(), *m_defaults);
    Services::Deps serviceDeps{*m_defaults, *m_activity, photos, deps.openURL,
                               std::move(deps.shrinkEncoders)};
    serviceDeps.core = m_core;
    serviceDeps.supportDir = m_supportDir;
    m_services = std::make_unique<Services>(std::move(serviceDeps), *this);
    // What the shrink runs record to and move originals with.
    m_services->shrinkMedia()->setServices(m_core, &trash, &photos);
    m_services->shrinkDocs()->setServices(m_core, &trash, &photos);
    if (deps.embedQuery) {
        m_embedQuery = std::move(deps.embedQuery);
    } else {
        EmbedRunner* embed = m_services->embed();
        m_embedQuery = [embed](QString text) { return embed->vector(std::move(text), EmbedPrompt::query); };
    }

    // The scan settings, without writing them back.
    m_scanSettings = std::make_unique<ScanSettings>(*m_defaults);

    // The core. A failure is shown once the window is up; everything else goes on.
    try {
        m_core->open(m_defaults->string(QStringLiteral("dbPath")));
        // What a shrink run that was killed left half done is settled now.
        ShrinkEngine::recover(m_core);
    } catch (const CoreError& e) {
        m_error = e.message();
    }

    // The scan as the core knows it, the Trash and Quick Look.
    ScanRun::Links scanLinks;
    scanLinks.passes = std::move(deps.passes);
    PhotosLibrary* library = &photos;
    scanLinks.resetPhotosCache = deps.resetPhotosCache
                                     ? std::move(deps.resetPhotosCache)
                                     : std::function<void()>([library] { library->resetCache(); });
    scanLinks.pollInterval = deps.pollInterval;
    m_scanRun = std::make_unique<ScanRun>(*m_core, *m_activity, *m_scanSettings, *this, std::move(scanLinks));
    auto openURL =
        deps.openURL
            ? std::move(deps.openURL)
            : std::function<void(const QUrl&)>([](const QUrl& url) { QDesktopServices::openUrl(url); });
    m_trashActions = std::make_unique<TrashActions>(*m_core, trash, photos, *m_activity,
                                                    *m_services->permissions(), *this, std::move(openURL));
    m_quickLook = std::make_unique<QuickLookState>(photos, *this);
    connect(m_quickLook.get(), &QuickLookState::urlChanged, this, &AppState::quickLookURLChanged);
    connect(m_quickLook.get(), &QuickLookState::itemsChanged, this, &AppState::quickLookItemsChanged);

    removeMobileCLIPOnce();

    // The launch switches and onboarding.
    if (auto name = m_defaults->string(QStringLiteral("startPage"))) {
        if (auto page = Pages::named(*name)) setPage(*page);
    }
    const bool autoScan = m_defaults->boolValue(QStringLiteral("autoScan"));
    if (autoScan) m_scanRun->start();
    const bool selfTest = m_defaults->string(QStringLiteral("selfTest")).has_value();
    const QString onboarded = QStringLiteral("onboarded");
    setShowOnboarding(!m_defaults->boolValue(onboarded, SettingsKeys::boolFallback(onboarded)) && !selfTest &&
                      !autoScan);

    refreshSaved();

    // The test runs, after normal start-up.
    if (auto report = m_defaults->string(QStringLiteral("selfTest"))) {
        auto run = deps.selfTest ? std::move(deps.selfTest)
                                 : std::function<void(AppState&, const QString&)>(&SelfTest::run);
        QTimer::singleShot(0, this, [this, run, path = *report] { run(*this, path); });
    }
    if (auto folder = m_defaults->string(QStringLiteral("embedSmoke"))) {
        if (deps.embedSmoke)
            deps.embedSmoke(*folder);
        else
            GemmaEmbedEngine::smokeAndExit(*folder);
    }
}

AppState::AppState(QObject* parent) : AppState(Deps(), parent) {}

AppState::~AppState() = default;

void AppState::removeMobileCLIPOnce() {
    Defaults& d = *m_defaults;
    if (d.boolValue(QStringLiteral("mobileclipRemoved"))) return;
    // Test runs leave the installation as it is.
    if (d.string(QStringLiteral("selfTest")) || d.string(QStringLiteral("embedSmoke"))) return;
    d.remove(QStringLiteral("clipModel"));
    d.remove(QStringLiteral("visionBackend"));
    removeMobileCLIPTask(m_supportDir(), m_defaults);
}

// --- setters: emit only on change

void AppState::setPage(Page page) {
    if (m_page == page) return;
    m_page = page;
    emit pageChanged();
}

void AppState::setPageName(const QString& name) {
    if (auto page = Pages::named(name)) setPage(*page);
}

void AppState::setRevision(qint64 revision) {
    if (m_revision != revision) {
        m_revision = revision;
        emit revisionChanged();
    }
    refreshSaved();
}

void AppState::setError(const std::optional<QString>& error) {
    if (m_error == error) return;
    m_error = error;
    emit errorChanged();
}

void AppState::setToast(const std::optional<Toast>& toast) {
    if (m_toast == toast) return;
    m_toast = toast;
    emit toastChanged();
}

void AppState::setPendingTrash(const std::optional<TrashRequest>& request) {
    m_pendingTrash = request;
    emit pendingTrashChanged();
}

void AppState::setPendingArchive(const std::optional<ArchiveRequest>& request) {
    m_pendingArchive = request;
    emit pendingArchiveChanged();
}

void AppState::setTrashSheetHosted(bool hosted) {
    if (m_trashSheetHosted == hosted) return;
    m_trashSheetHosted = hosted;
    emit trashSheetHostedChanged();
}

void AppState::setFocusPath(const std::optional<QString>& path) {
    if (m_focusPath == path) return;
    m_focusPath = path;
    emit focusPathChanged();
}

void AppState::setFocusKinds(const std::optional<QStringList>& kinds) {
    if (m_focusKinds == kinds) return;
    m_focusKinds = kinds;
    emit focusKindsChanged();
}

void AppState::setLifetimeSaved(qint64 bytes) {
    if (m_lifetimeSaved == bytes) return;
    m_lifetimeSaved = bytes;
    emit lifetimeSavedChanged();
}

QVariant AppState::lifetimeSavedVariant() const {
    return m_lifetimeSaved ? QVariant(*m_lifetimeSaved) : QVariant();
}

Permissions* AppState::permissions() const {
    return m_services->permissions();
}

void AppState::setShowOnboarding(bool show) {
    if (m_showOnboarding == show) return;
    m_showOnboarding = show;
    emit showOnboardingChanged();
}

// --- savings

void AppState::refreshSaved() {
    loadSaved(QPointer<AppState>(this), m_core);
}

QCoro::Task<void> AppState::loadSaved(QPointer<AppState> self, Core* core) {
    const std::optional<SavingsSummary> summary = co_await SavingsSummary::load(*core);
    if (!self || !summary) co_return;
    self->setLifetimeSaved(summary->total);
}

QString AppState::displayPath(const QString& path, const QString& home) {
    // Only the home folder itself or a path inside it: /home/anna is not inside /home/ann.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QUrl AppState::quickLookURL() const {
    return m_quickLook->url().value_or(QUrl());
}

void AppState::setQuickLookURL(const QUrl& url) {
    m_quickLook->setURL(url.isEmpty() ? std::nullopt : std::optional<QUrl>(url));
}

QList<QUrl> AppState::quickLookItems() const {
    return m_quickLook->items();
}
