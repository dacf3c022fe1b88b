/*
 * Fills the file lists behind the suggestions as browser items. The pile and cluster models ask
 * the core through a keyed query whose key holds what the answer depends on, while the tidy model
 * takes its entries from the maintenance object. Changing an input emits inputsChanged and calls
 * follow(), which waits until state, host and the model's own id are all set, so they may arrive
 * in any order. Results end in setItems, which records them with the host and then announces them.
 */
#include "SuggestionFiles.h"

#include <QFileInfo>
#include <QLocale>
#include <QVariantMap>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "Candidate.h"
#include "Core.h"
#include "IlvoRunner.h"

// --- SuggestionFilesModel

int SuggestionFilesModel::heightFor(int n) {
    // Counts at least 3 rows and stops at 440: 0 files give 3 * 44 + 80 = 212, 5 give 300, and
    // from 9 on (476) the limit holds.
    return std::min(std::max(n, 3) * 44 + 80, 440);
}

AppState* SuggestionFilesModel::appState() const {
    return m_state;
}

void SuggestionFilesModel::setAppState(AppState* state) {
    if (m_state == state) return;
    // Without this, revisions of the former state would still call follow().
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    m_state = state;
    if (state)
        m_connections.append(connect(state, &AppState::revisionChanged, this, &SuggestionFilesModel::follow));
    emit inputsChanged();
    follow();
}

void SuggestionFilesModel::setHost(CleanupSelection* host) {
    if (m_host == host) return;
    m_host = host;
    emit inputsChanged();
    // Items may have been loaded before this host came, and setItems records only with a host
    // present, so they are handed over here.
    if (m_host) m_host->record(m_items);
    follow();
}

void SuggestionFilesModel::setItems(QList<BrowserItem> items) {
    m_items = std::move(items);
    // Recorded before the signal, so whoever reacts to itemsChanged finds the host already up to
    // date.
    if (m_host) m_host->record(m_items);
    emit itemsChanged();
}

// Takes the request by value because the coroutine outlives the call: a reference could dangle
// after the co_await. It uses no member of the model, and the rows keep the order of the page.
QCoro::Task<QList<BrowserItem>> SuggestionFilesModel::fetch(Core* core, nlohmann::json request) {
    QCoro::Task<CandidatesPage> asking = core->query<CandidatesPage>(std::move(request));
    const CandidatesPage page = co_await std::move(asking);
    QList<BrowserItem> out;
    out.reserve(page.rows.size());
    for (const Candidate& c : page.rows) out.append(BrowserItem::fromCandidate(c));
    co_return out;
}

// --- PileFilesModel

PileFilesModel::PileFilesModel(QObject* parent) : SuggestionFilesModel(parent) {
    // The answer comes later, when the model may be gone; the guarded pointer then reads null and
    // the items are dropped.
    QPointer<PileFilesModel> self(this);
    m_load = std::make_unique<KeyedQuery<QList<BrowserItem>>>(
        this,
        [this] {
            // Asks for 2000 rows at most, so the counts and the focus filter work on no more than
            // that.
            nlohmann::json request = {{"op", "candidates"},
                                      {"verdict", m_verdict.toStdString()},
                                      {"pile", m_pile.toStdString()},
                                      {"limit", 2000}};
            return fetch(m_state->core(), std::move(request));
        },
        [self](QList<BrowserItem> items) {
            if (self) self->apply(std::move(items));
        });
}

PileFilesModel::~PileFilesModel() = default;

void PileFilesModel::setVerdict(const QString& verdict) {
    if (verdict == m_verdict) return;
    m_verdict = verdict;
    emit inputsChanged();
    follow();
}

void PileFilesModel::setPile(const QString& pile) {
    if (pile == m_pile) return;
    m_pile = pile;
    emit inputsChanged();
    follow();
}

IlvoRunner* PileFilesModel::ilvo() const {
    return m_ilvo;
}

void PileFilesModel::setIlvo(IlvoRunner* ilvo) {
    if (ilvo == m_ilvo) return;
    disconnect(m_ilvoLink);
    m_ilvo = ilvo;
    if (ilvo) m_ilvoLink = connect(ilvo, &IlvoRunner::changed, this, &PileFilesModel::follow);
    emit inputsChanged();
    follow();
}

void PileFilesModel::follow() {
    if (!m_state || !m_host || m_pile.isEmpty()) return;
    // Revision and tick are not part of the request; they are in the key so that changed data
    // gives a new key for the same pile. Verdict v, pile p, revision 12 and tick 3 make
    // "v/p|12|3"; without an ilvo the last part is 0.
    m_load->setKey(m_verdict + QLatin1Char('/') + m_pile + QLatin1Char('|') +
                   QString::number(m_state->revision()) + QLatin1Char('|') +
                   QString::number(m_ilvo ? m_ilvo->tick() : 0));
}

void PileFilesModel::apply(QList<BrowserItem> items) {
    const auto has = [&](const char* call) {
        return std::any_of(items.begin(), items.end(),
                           [&](const BrowserItem& i) { return i.ilvoCall == QLatin1String(call); });
    };
    // The new items may hold none of the calls the focus filters by. Falling back to "all" avoids
    // an empty list under an option that is no longer offered. It happens before setItems, so its
    // signal finds focus and items in step.
    if (m_focus == QLatin1String("delete") && !has("remove")) m_focus = QStringLiteral("all");
    if (m_focus == QLatin1String("keep") && !has("keep")) m_focus = QStringLiteral("all");
    setItems(std::move(items));
}

void PileFilesModel::setFocus(const QString& focus) {
    if (focus == m_focus) return;
    // An unknown word is ignored and the present focus stays.
    if (focus != QLatin1String("all") && focus != QLatin1String("delete") && focus != QLatin1String("keep"))
        return;
    m_focus = focus;
    // The items are the same, but shown() depends on the focus, so views must read it again.
    emit itemsChanged();
}

int PileFilesModel::countOf(const QString& call) const {
    // Counts all loaded items whatever the focus, so the number does not change when the list is
    // narrowed.
    return int(std::count_if(m_items.begin(), m_items.end(),
                             [&](const BrowserItem& i) { return i.ilvoCall == call; }));
}

QList<BrowserItem> PileFilesModel::shown() const {
    if (m_focus == QLatin1String("all")) return m_items;
    // The focus says "delete" where the items say "remove"; "keep" is the same in both.
    const QString call =
        m_focus == QLatin1String("delete") ? QStringLiteral("remove") : QStringLiteral("keep");
    QList<BrowserItem> out;
    for (const BrowserItem& i : m_items)
        if (i.ilvoCall == call) out.append(i);
    return out;
}

QString PileFilesModel::headerText() const {
    const QLocale locale;
    // Deletions come first: with 3 to delete and 5 to keep, only the 3 are mentioned. With neither
    // the text is empty.
    if (deleteCount() >= 1)
        return locale.toString(deleteCount()) + QStringLiteral(" Ilvo would delete, pinned first");
    if (keepCount() >= 1) return locale.toString(keepCount()) + QStringLiteral(" Ilvo would keep");
    return QString();
}

QVariantList PileFilesModel::focusOptions() const {
    QVariantList out{QVariantMap{{QStringLiteral("key"), QStringLiteral("all")},
                                 {QStringLiteral("title"), QStringLiteral("All")}}};
    // Offers a filter only when it would show something, in line with the fallback in apply().
    if (deleteCount() >= 1)
        out.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("delete")},
                               {QStringLiteral("title"), QStringLiteral("Would delete")}});
    if (keepCount() >= 1)
        out.append(QVariantMap{{QStringLiteral("key"), QStringLiteral("keep")},
                               {QStringLiteral("title"), QStringLiteral("Would keep")}});
    return out;
}

// --- SimilarFilesModel

SimilarFilesModel::SimilarFilesModel(QObject* parent) : SuggestionFilesModel(parent) {
    QPointer<SimilarFilesModel> self(this);
    m_load = std::make_unique<KeyedQuery<QList<BrowserItem>>>(
        this,
        [this] {
            nlohmann::json request = {
                {"op", "candidates"}, {"cluster", m_cluster.toStdString()}, {"limit", 2000}};
            return fetch(m_state->core(), std::move(request));
        },
        [self](QList<BrowserItem> items) {
            // No focus to adjust here, so the items are stored directly, again only if the model
            // still exists.
            if (self) self->setItems(std::move(items));
        });
}

SimilarFilesModel::~SimilarFilesModel() = default;

void SimilarFilesModel::setClusterId(const QString& id) {
    if (id == m_cluster) return;
    m_cluster = id;
    emit inputsChanged();
    follow();
}

void SimilarFilesModel::follow() {
    if (!m_state || !m_host || m_cluster.isEmpty()) return;
    // The revision makes the same cluster a new key once the state changes.
    m_load->setKey(m_cluster + QLatin1Char('|') + QString::number(m_state->revision()));
}

// --- TidyFilesModel

void TidyFilesModel::setGroup(const QString& group) {
    if (group == m_group) return;
    m_group = group;
    // Forgets the last entries, so the next refresh rebuilds the items even if the new group's
    // entries compare equal.
    m_entries.reset();
    emit inputsChanged();
    follow();
}

void TidyFilesModel::setMaintenance(Maintenance* maintenance) {
    if (maintenance == m_maintenance) return;
    disconnect(m_maintenanceLink);
    m_maintenance = maintenance;
    if (maintenance)
        m_maintenanceLink = connect(maintenance, &Maintenance::entriesChanged, this, &TidyFilesModel::follow);
    emit inputsChanged();
    follow();
}

void TidyFilesModel::follow() {
    if (!m_state || !m_host || m_group.isEmpty()) return;
    refresh();
}

void TidyFilesModel::refresh() {
    const std::optional<Maintenance::Group> g = Maintenance::fromRawValue(m_group);
    // An unknown group name or a missing maintenance object leaves the present items in place.
    if (!m_state || !m_maintenance || !g) return;
    // A group without entries gives an empty list, which empties the items like any other change.
    const QList<Maintenance::Entry> entries = m_maintenance->entries().value(*g);
    // The folder checks touch the disk: only a change of this group's entries redoes them.
    if (m_entries && *m_entries == entries) return;
    m_entries = entries;
    // The folder test is passed in, so itemsOf itself does not touch the disk.
    setItems(itemsOf(entries, [](const QString& path) { return QFileInfo(path).isDir(); }));
}

QList<BrowserItem> TidyFilesModel::itemsOf(const QList<Maintenance::Entry>& entries,
                                           const std::function<bool(const QString&)>& isDir) {
    QList<BrowserItem> out;
    out.reserve(entries.size());
    for (const Maintenance::Entry& e : entries) {
        BrowserItem item;
        item.path = e.path;
        item.name = e.name;
        item.size = e.size;
        item.modified = e.modified;
        item.detail = e.note;
        // A path that no longer exists is not a directory, so it is listed as "other".
        item.isFolder = isDir(e.path);
        item.kind = item.isFolder ? QStringLiteral("folder") : QStringLiteral("other");
        item.ilvoRank = 3;
        out.append(item);
    }
    return out;
}
