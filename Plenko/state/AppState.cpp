#include "AppState.h"

#include <QDesktopServices>
#include <QDir>

#include "Core.h"
#include "Defaults.h"
#include "OwnFiles.h"
#include "OwnIndex.h"
#include "Permissions.h"
#include "SavingsSummary.h"
#include "SettingsKeys.h"

namespace {

// The index's files are SQLite's alone for as long as the core has the index open, which is
// until the process ends (the core outlives the state) or it opens another: no preview,
// thumbnail or hash of the application's may open them. The core reads them outside SQLite only
// while it has no connection to them, by the system call itself.
void keepIndexFiles(const QString& path) {
    static auto* held = new OwnFiles::Held;
    held->reset(path);
    OwnIndex::set(path);
}

}  // namespace

AppState::AppState(Parts parts, QObject* parent)
    : QObject(parent),
      m_core(&parts.core),
      m_defaults(&parts.defaults),
      m_activity(parts.activity),
      m_permissions(parts.permissions),
      m_embedQuery(std::move(parts.embedQuery)),
      m_queueForShrink(std::move(parts.queueForShrink)),
      m_shrinkable(std::move(parts.shrinkable)),
      m_canArchive(std::move(parts.canArchive)) {
    // Every assignment of the revision reloads the lifetime savings, whoever made it.
    connect(&m_indexRevision, &IndexRevision::changed, this, &AppState::revisionChanged);
    connect(&m_indexRevision, &IndexRevision::assigned, this, &AppState::refreshSaved);
    connect(&m_notices, &Notices::errorChanged, this, &AppState::errorChanged);
    connect(&m_notices, &Notices::toastChanged, this, &AppState::toastChanged);

    // Window state has its initial values (the member initialisers). The scan settings,
    // without writing them back:
    m_scanSettings = std::make_unique<ScanSettings>(*m_defaults);

    // The core. A failure is shown once the window is up; everything else goes on.
    try {
        m_core->open(m_defaults->string(QStringLiteral("dbPath")));
        keepIndexFiles(m_core->indexPath());
        if (parts.opened) parts.opened();
        // An index found damaged at the open was set aside: one alert says what was kept. One
        // that can only be read is said once too, before a scan or a Trash record fails on it.
        if (auto notice = m_core->takeRecoveryNotice())
            m_notices.setError(*notice);
        else if (auto readOnly = m_core->readOnlyNotice())
            m_notices.setError(*readOnly);
    } catch (const CoreError& e) {
        m_notices.setError(e.message());
    }
    // One found damaged later, by a request: the same alert, and every page reads again.
    m_core->setRecoveryHandler([this](const QString& notice) {
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                m_notices.setError(notice);
                m_indexRevision.raise();
            },
            Qt::QueuedConnection);
    });

    // The scan as the core knows it, the Trash and Quick Look.
    m_scanRun = std::make_unique<ScanRun>(*m_core, m_activity, *m_scanSettings, m_notices, m_indexRevision,
                                          std::move(parts.scan));
    auto openURL =
        parts.openURL
            ? std::move(parts.openURL)
            : std::function<void(const QUrl&)>([](const QUrl& url) { QDesktopServices::openUrl(url); });
    m_trashActions =
        std::make_unique<TrashActions>(*m_core, parts.trash, parts.photos, m_activity, m_permissions,
                                       m_notices, m_indexRevision, std::move(openURL));
    m_quickLook = std::make_unique<QuickLookState>(parts.photos, m_notices);
    connect(m_quickLook.get(), &QuickLookState::urlChanged, this, &AppState::quickLookURLChanged);
    connect(m_quickLook.get(), &QuickLookState::itemsChanged, this, &AppState::quickLookItemsChanged);
}

AppState::~AppState() {
    m_core->setRecoveryHandler({});
}

void AppState::launch() {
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
    m_indexRevision.set(revision);
}

void AppState::setError(const std::optional<QString>& error) {
    m_notices.setError(error);
}

void AppState::setToast(const std::optional<Toast>& toast) {
    m_notices.setToast(toast);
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
    return &m_permissions;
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

QUrl AppState::quickLookURL() const {
    return m_quickLook->url().value_or(QUrl());
}

void AppState::setQuickLookURL(const QUrl& url) {
    m_quickLook->setURL(url.isEmpty() ? std::nullopt : std::optional<QUrl>(url));
}

QList<QUrl> AppState::quickLookItems() const {
    return m_quickLook->items();
}
