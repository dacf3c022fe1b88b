#include "HistoryModel.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

#include "AppState.h"
#include "Core.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "EditHistoryModel.h"
#include "PhotosLibrary.h"
#include "QuickLookState.h"
#include "Reveal.h"
#include "SavingsCardModel.h"
#include "SavingsSummary.h"
#include "ShrinkEngine.h"
#include "Trash.h"
#include "TrashHistoryModel.h"

namespace {

const QString kTabKey = QStringLiteral("historyTab");

QCoro::Task<void> undoIn(QPointer<AppState> state, QString batch) {
    if (state) co_await state->trashActions()->undo(std::move(batch));
}

QCoro::Task<void> undoEdits(QPointer<AppState> state, Core* core, QList<EditItem> items) {
    if (!state) co_return;
    ShrinkEngine::UndoLinks links;
    links.core = core;
    links.trash = &Trash::system();
    links.photos = &PhotosLibrary::shared();
    links.activity = state->activity();
    links.alert = [state](const QString& text) {
        if (state) state->setError(text);
    };
    links.toast = [state](const QString& text) {
        if (state) state->setToast(Toast(text));
    };
    links.bumpRevision = [state] {
        if (state) state->setRevision(state->revision() + 1);
    };
    links.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    links.displayPath = [](const QString& path) { return displayPath(path); };
    co_await ShrinkEngine::undo(std::move(items), std::move(links));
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

void HistoryModel::setAppState(AppState* state) {
    if (m_state == state) return;
    if (m_state) disconnect(m_state, nullptr, this, nullptr);
    m_state = state;
    m_trash.reset();
    m_edits.reset();
    if (state) {
        QPointer<AppState> s = state;
        m_trash = std::make_unique<TrashHistoryModel>(
            m_core, [s](QString batch) { return undoIn(s, std::move(batch)); });
        Core* core = &m_core;
        m_edits = std::make_unique<EditHistoryModel>(
            m_core, [s, core](QList<EditItem> items) { return undoEdits(s, core, std::move(items)); },
            [photos = &PhotosLibrary::shared()](const QString& output) {
                return photoCopyExists(*photos, output);
            });
        connect(state, &AppState::revisionChanged, this, &HistoryModel::reload);
    }
    emit appStateChanged();
    if (state) reload();
}

int HistoryModel::tab() const {
    return int(m_defaults.integer(kTabKey).value_or(0));
}

void HistoryModel::setTab(int tab) {
    if (tab == this->tab() && m_defaults.contains(kTabKey)) return;
    m_defaults.set(kTabKey, tab);
    emit tabChanged();
}

QObject* HistoryModel::savings() const {
    return m_savings.get();
}

void HistoryModel::reload() {
    loadSavings(this, &m_core, ++m_generation);
    if (m_trash) m_trash->reload();
    if (m_edits) m_edits->reload();
}

void HistoryModel::quickLook(const QStringList& paths, const QString& current) {
    if (!m_state || paths.isEmpty()) return;
    m_state->quickLook()->toggle(paths, current.isEmpty() ? std::nullopt : std::optional<QString>(current));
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
    if (m_state) m_state->setToast(Toast(QStringLiteral("Path copied")));
}

QCoro::Task<void> HistoryModel::loadSavings(QPointer<HistoryModel> self, Core* core, quint64 generation) {
    std::optional<SavingsSummary> summary = co_await SavingsSummary::load(*core);
    if (!self || self->m_generation != generation) co_return;
    self->m_savings->setSummary(std::move(summary));
}
