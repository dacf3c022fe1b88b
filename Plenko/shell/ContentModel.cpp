/*
 * Translates AppState into the texts, flags and sheet models the main window binds to, and turns
 * its clicks back into AppState calls or the functions in Links. Getters compute from AppState on
 * each call, so the signals joined in the constructor are what make bindings read again. Trash
 * requests are the exception: updateTrashSheet builds an object for each one and keeps it while
 * the request lasts. AppState is held by a weak pointer, so after it is destroyed getters give
 * empty values and actions do nothing.
 */
#include "ContentModel.h"

#include <QFileInfo>
#include <QMetaProperty>

#include "AppState.h"
#include "ArchiveEncoder.h"
#include "Core.h"
#include "Defaults.h"
#include "DelayClock.h"
#include "DisplayPath.h"
#include "Fmt.h"
#include "PageInfo.h"
#include "Permissions.h"
#include "SidebarModel.h"
#include "ToastController.h"
#include "TrashConfirmModel.h"
#include "UpdateChecker.h"

namespace {

// Takes what follows the last slash: "/a/b" gives "b", while "/a/b/" gives an empty name.
QString lastComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

}  // namespace

// Needs a non-null state, which is dereferenced here; the later null checks cover a state
// destroyed before this model. The clock is read from m_links because `links` has already been
// moved from, which works since m_links is declared before m_toast.
ContentModel::ContentModel(AppState* state, Links links, QObject* parent)
    : QObject(parent),
      m_state(state),
      m_links(std::move(links)),
      m_sidebar(std::make_unique<SidebarModel>()),
      m_toast(std::make_unique<ToastController>(state->notices(),
                                                m_links.clock ? *m_links.clock : DelayClock::system())) {
    if (m_links.undo) m_toast->setUndoAction(m_links.undo);
    connect(state, &AppState::pageChanged, this, &ContentModel::pageChanged);
    connect(state->scanRun(), &ScanRun::progressChanged, this, &ContentModel::scanButtonChanged);
    connect(state->scanSettings(), &ScanSettings::rootsChanged, this, &ContentModel::scanButtonChanged);
    connect(state, &AppState::pendingTrashChanged, this, &ContentModel::updateTrashSheet);
    connect(state, &AppState::trashSheetHostedChanged, this, &ContentModel::updateTrashSheet);
    connect(state, &AppState::pendingArchiveChanged, this, &ContentModel::archiveChanged);
    watchPermissions();
}

// Defined here, where SidebarModel and ToastController are complete types, as their unique_ptr
// members need for deletion.
ContentModel::~ContentModel() = default;

// --- page and sidebar

QString ContentModel::windowTitle() const {
    return m_state ? PageInfo::title(m_state->page()) : QString();
}

QString ContentModel::pageIcon() const {
    return m_state ? PageInfo::icon(m_state->page()) : QString();
}

QString ContentModel::page() const {
    return m_state ? m_state->pageName() : QString();
}

QString ContentModel::selectedRow() const {
    return historyShown() ? QString() : page();
}

bool ContentModel::historyShown() const {
    return m_state && m_state->page() == Page::history;
}

QObject* ContentModel::sidebar() const {
    return m_sidebar.get();
}

QObject* ContentModel::toast() const {
    return m_toast.get();
}

void ContentModel::select(const QString& pageId) {
    if (!m_state || pageId.isEmpty()) return;
    if (auto p = Pages::named(pageId); p && *p != m_state->page()) m_state->setPage(*p);
}

void ContentModel::showHistory() {
    if (m_state) m_state->setPage(Page::history);
}

// --- scan button

bool ContentModel::scanning() const {
    return m_state && m_state->scanRun()->isScanning();
}

QString ContentModel::scanButtonTitle() const {
    return scanning() ? QStringLiteral("Stop Scan") : QStringLiteral("Scan");
}

QString ContentModel::scanButtonIcon() const {
    return scanning() ? QStringLiteral("stop.circle") : QStringLiteral("arrow.clockwise");
}

// Empty during a scan, when the button stops instead. Two roots displayed as "~/A" and "~/B" give
// "Scan ~/A, ~/B again (Ctrl+R)".
QString ContentModel::scanHelp() const {
    if (scanning() || !m_state) return QString();
    QStringList shown;
    for (const QString& r : m_state->scanSettings()->roots()) shown.append(displayPath(r));
    return QStringLiteral("Scan ") + shown.join(QStringLiteral(", ")) + QStringLiteral(" again (Ctrl+R)");
}

// Asks for the scan state at the moment of the press, so the action follows the real state even if
// the title has yet to be redrawn.
void ContentModel::pressScanButton() {
    if (!m_state) return;
    if (scanning())
        m_state->scanRun()->cancel();
    else
        m_state->scanRun()->start();
}

// --- footer

QVariant ContentModel::permission(const char* name) const {
    if (!m_state || !m_links.permissions) return {};
    return m_links.permissions->property(name);
}

// Connects through the meta-object, since the properties may not exist on the given object; a
// missing one, or one without a notify signal, is skipped. The signature text must match the
// signal's declaration exactly, or the lookup fails at run time and not at compile time.
void ContentModel::watchPermissions() {
    if (!m_state || !m_links.permissions) return;
    QObject* permissions = m_links.permissions;
    const QMetaObject* meta = permissions->metaObject();
    const QMetaMethod changed = metaObject()->method(metaObject()->indexOfSignal("permissionsChanged()"));
    for (const char* name : {"proxyRisk", "fullDisk"}) {
        const int index = meta->indexOfProperty(name);
        if (index < 0) continue;
        const QMetaProperty property = meta->property(index);
        if (property.hasNotifySignal()) connect(permissions, property.notifySignal(), this, changed);
    }
}

bool ContentModel::proxyWarning() const {
    return permission("proxyRisk").toBool();
}

bool ContentModel::fullDiskWarning() const {
    // Only a refusal warns: unknown (not yet checked), granted and not applicable do not.
    return permission("fullDisk").toString() == QLatin1String("denied");
}

void ContentModel::openNetworkSettings() {
    if (m_links.openWindow) m_links.openWindow(QStringLiteral("settings"));
}

void ContentModel::openFullDiskSettings() {
    if (m_links.openWindow) m_links.openWindow(QStringLiteral("settings"));
}

// --- sheets

bool ContentModel::trashSheetShown() const {
    return m_state && m_state->pendingTrash() && !m_state->trashSheetHosted();
}

QObject* ContentModel::trashConfirm() const {
    return m_trashConfirm;
}

// Keeps the current model while the same request id stays on show, so a repeated change signal
// doesn't discard what the sheet holds. A new id, or a sheet that is no longer shown, replaces it
// with a new model or null. The signal goes out in either case because trashSheetShown shares it.
void ContentModel::updateTrashSheet() {
    const bool shown = trashSheetShown();
    const bool same = shown && m_trashConfirm && m_trashConfirm->request().id == m_state->pendingTrash()->id;
    if (!same) {
        // The old model goes with its sheet; a run it started goes on without it.
        if (m_trashConfirm) m_trashConfirm->deleteLater();
        // The model gets its own copy of the request, so it stays valid after the pending one is
        // cleared.
        m_trashConfirm = shown ? new TrashConfirmModel(*m_state->pendingTrash(),
                                                       m_links.core ? *m_links.core : Core::shared(),
                                                       m_links.performTrash, {}, this)
                               : nullptr;
    }
    emit trashSheetChanged();
}

void ContentModel::dismissTrashSheet() {
    // Clearing only a pending request lets the sheet report its closing more than once without
    // further writes.
    if (m_state && m_state->pendingTrash()) m_state->setPendingTrash(std::nullopt);
}

bool ContentModel::archiveShown() const {
    return m_state && m_state->pendingArchive();
}

QString ContentModel::archiveTitle() const {
    const QString name = archiveShown() ? lastComponent(m_state->pendingArchive()->path) : QString();
    return QStringLiteral("Archive \u201c") + name + QStringLiteral("\u201d?");
}

QString ContentModel::archiveMessage() const {
    if (!archiveShown()) return QString();
    const ArchiveRequest& r = *m_state->pendingArchive();
    return QStringLiteral("Packs the folder (") + Fmt::bytes(r.size) + QStringLiteral(") into \u201c") +
           lastComponent(r.path) + QLatin1Char('.') + archiveExtension(r.format) +
           QStringLiteral(
               "\u201d next to it, checks every file is in the archive, then moves the folder to the "
               "Trash. Undo in History puts the folder back.");
}

QString ContentModel::archiveExtension(ArchiveFormat format) {
    return ArchiveEncoder::extension(format);
}

void ContentModel::confirmArchive() {
    if (!archiveShown()) return;
    // Copied before the next line clears the original. Clearing comes before the archive call, so
    // a second confirmation finds nothing pending and can't start the job twice.
    const ArchiveRequest request = *m_state->pendingArchive();
    m_state->setPendingArchive(std::nullopt);
    if (m_links.archive) m_links.archive(request);
}

void ContentModel::dismissArchive() {
    if (archiveShown()) m_state->setPendingArchive(std::nullopt);
}

// --- start

QStringList ContentModel::windowsToReopen(const QString& setting, QSet<QString>& reopened) {
    static const QSet<QString> reopenable{QStringLiteral("about"), QStringLiteral("doc")};
    QStringList out;
    for (const QString& piece : setting.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!reopenable.contains(piece) || reopened.contains(piece)) continue;
        reopened.insert(piece);
        out.append(piece);
    }
    return out;
}

void ContentModel::start() {
    startTask(QPointer<ContentModel>(this));
}

// Static with a weak pointer, so the task doesn't depend on the model living until the update
// check ends; nothing reads `self` after the await.
QCoro::Task<void> ContentModel::startTask(QPointer<ContentModel> self) {
    if (!self || !self->m_state) co_return;
    const QString setting =
        self->m_links.defaults
            ? self->m_links.defaults->string(QStringLiteral("openWindow")).value_or(QString())
            : QString();
    QSet<QString>& reopened = self->m_links.reopened ? *self->m_links.reopened : self->m_ownReopened;
    // The full list is worked out, and its ids marked as reopened, before the first window opens.
    // Another main window sharing the set therefore doesn't open them again.
    for (const QString& id : windowsToReopen(setting, reopened))
        if (self->m_links.openWindow) self->m_links.openWindow(id);
    // Onboarding holds back only the update check; the windows above have been reopened by then.
    if (self->m_state->showOnboarding() || !self->m_links.updates) co_return;
    QCoro::Task<void> check = self->m_links.updates->checkIfDue();
    co_await std::move(check);
}
