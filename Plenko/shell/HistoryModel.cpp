/*
 * Supplies the History page with its stored tab, its savings summary and two list models.
 * setTrashActions builds the lists with callbacks that carry their undo requests to TrashActions
 * or to ShrinkEngine. reload() starts a savings read under a new generation number and has both
 * lists read again; a change of the index revision triggers it too. The coroutines are static and
 * hold the model by QPointer, because the page can go away while one is suspended.
 */
#include "HistoryModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "Core.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "EditHistoryModel.h"
#include "PhotosLibrary.h"
#include "Reveal.h"
#include "SavingsCardModel.h"
#include "SavingsSummary.h"
#include "ShrinkEngine.h"
#include "Trash.h"
#include "TrashHistoryModel.h"

namespace {

const QString kTabKey = QStringLiteral("historyTab");

// `actions` is weak: an undo asked for after the object is gone completes without doing anything.
QCoro::Task<void> undoIn(QPointer<TrashActions> actions, QString batch) {
    if (actions) co_await actions->undo(std::move(batch));
}

// A Photos copy counts as there unless the library, with access granted, finds no asset for
// it (a cached answer will do). Runs on the blocking pool.
bool photoCopyExists(PhotosLibrary& photos, const QString& output) {
    if (!PhotosLibrary::granted(photos.access())) return true;
    return photos.asset(output, false).has_value();
}

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : HistoryModel(Core::shared(), Defaults::standard(), parent) {}

HistoryModel::HistoryModel(Core& core, Defaults& defaults, QObject* parent)
    : QObject(parent), m_core(core), m_defaults(defaults), m_savings(std::make_unique<SavingsCardModel>()) {}

HistoryModel::~HistoryModel() = default;

QCoro::Task<void> HistoryModel::undoEdits(QPointer<HistoryModel> self, Core* core, QList<EditItem> items) {
    // Without an Activity to show the job in, nothing is undone. `self` is read only before the
    // co_await, so it may be destroyed while the undo runs.
    if (!self || !self->m_activity) co_return;
    ShrinkEngine::UndoLinks links{ShrinkEngine::reportsTo(self->m_notices, self->m_revision)};
    links.core = core;
    links.trash = &Trash::system();
    links.photos = &PhotosLibrary::shared();
    links.activity = self->m_activity;
    links.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    links.displayPath = [](const QString& path) { return displayPath(path); };
    co_await ShrinkEngine::undo(std::move(items), std::move(links));
}

void HistoryModel::setTrashActions(TrashActions* actions) {
    if (m_trashActions == actions) return;
    m_trashActions = actions;
    m_trash.reset();
    m_edits.reset();
    if (actions) {
        QPointer<TrashActions> a = actions;
        m_trash = std::make_unique<TrashHistoryModel>(
            m_core, [a](QString batch) { return undoIn(a, std::move(batch)); });
        Core* core = &m_core;
        QPointer<HistoryModel> self = this;
        m_edits = std::make_unique<EditHistoryModel>(
            m_core, [self, core](QList<EditItem> items) { return undoEdits(self, core, std::move(items)); },
            [photos = &PhotosLibrary::shared()](const QString& output) {
                return photoCopyExists(*photos, output);
            });
    }
    // Sent before reload(), so that the page can bind to the new lists before they are told to
    // read.
    emit listsChanged();
    if (actions) reload();
}

void HistoryModel::setActivity(Activity* activity) {
    if (m_activity == activity) return;
    m_activity = activity;
    emit partsChanged();
}

void HistoryModel::setNotices(Notices* notices) {
    if (m_notices == notices) return;
    m_notices = notices;
    emit partsChanged();
}

void HistoryModel::setRevision(IndexRevision* revision) {
    if (m_revision == revision) return;
    // Otherwise a replaced revision would go on triggering reloads here.
    if (m_revision) disconnect(m_revision, nullptr, this, nullptr);
    m_revision = revision;
    if (revision) connect(revision, &IndexRevision::changed, this, &HistoryModel::reload);
    emit partsChanged();
}

void HistoryModel::setQuickLookState(QuickLookState* quickLook) {
    if (m_quickLook == quickLook) return;
    m_quickLook = quickLook;
    emit partsChanged();
}

int HistoryModel::tab() const {
    return int(m_defaults.integer(kTabKey).value_or(0));
}

void HistoryModel::setTab(int tab) {
    // An unset tab reads as 0, so a first setTab(0) would look like no change. The contains() test
    // lets it through: that call stores 0 and emits, and a second setTab(0) returns here.
    if (tab == this->tab() && m_defaults.contains(kTabKey)) return;
    m_defaults.set(kTabKey, tab);
    emit tabChanged();
}

QObject* HistoryModel::savings() const {
    return m_savings.get();
}

void HistoryModel::reload() {
    // The new number outdates any savings read still under way: with reads 1 and 2 both running,
    // only the result of 2 reaches the card, whichever ends first. The returned task is dropped;
    // QCoro lets the coroutine run on without it.
    loadSavings(this, &m_core, ++m_generation);
    if (m_trash) m_trash->reload();
    if (m_edits) m_edits->reload();
}

void HistoryModel::quickLook(const QStringList& paths, const QString& current) {
    if (!m_quickLook || paths.isEmpty()) return;
    m_quickLook->toggle(paths, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
}

void HistoryModel::reveal(const QString& path) {
    if (!path.isEmpty()) Reveal::system().show({path});
}

void HistoryModel::openPhotos() {
    const QUrl app = PhotosLibrary::shared().appURL();
    if (!app.isEmpty()) QDesktopServices::openUrl(app);
}

void HistoryModel::copyPath(const QString& path) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(path);
    }
    if (m_notices) m_notices->setToast(Toast(QStringLiteral("Path copied")));
}

QCoro::Task<void> HistoryModel::loadSavings(QPointer<HistoryModel> self, Core* core, quint64 generation) {
    std::optional<SavingsSummary> summary = co_await SavingsSummary::load(*core);
    // `self` must be tested before its generation is read, as the model may have been destroyed
    // during the load.
    if (!self || self->m_generation != generation) co_return;
    self->m_savings->setSummary(std::move(summary));
}
