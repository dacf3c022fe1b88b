/*
 * Gathers suggestions for freeing disk space into four sections: safe to remove, worth a look,
 * similar groups and the Trash. Two keyed queries load piles with copies, and clusters; their
 * results are stored in the page, and rebuild() derives all the sections again from those fields
 * and the maintenance entries. The runners and the maintenance object can be set before or after
 * the application state, but loading starts only once setAppState has run. Asynchronous results
 * check that the page still exists before they touch it. Moving a group to the Trash ends in a
 * pending request on the application state, and emptying the Trash goes through a confirmation
 * flag.
 */
#include "CleanupPage.h"

#include <QDir>
#include <exception>

#include "AppState.h"
#include "CopiesListModel.h"
#include "Core.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "IlvoRunner.h"
#include "Maintenance.h"
#include "SelectionBarModel.h"
#include "VisualAnalyzer.h"

namespace {

const QString kShowAppFiles = QStringLiteral("dupsShowAppFiles");

// The meaning index's clusters as the Similar groups rows take them.
QCoro::Task<QList<ClusterGroup>> clustersOf(QPointer<EmbedRunner> embed) {
    // The runner is used only before the wait; afterwards the rows are built from the returned
    // list, so it may be destroyed in the meantime.
    if (!embed) co_return {};
    QCoro::Task<QList<EmbedRunner::NamedCluster>> asking = embed->clusters();
    const QList<EmbedRunner::NamedCluster> named = co_await std::move(asking);
    QList<ClusterGroup> out;
    out.reserve(named.size());
    for (const EmbedRunner::NamedCluster& n : named) {
        const EmbedCluster& c = n.cluster;
        out.append({c.id, n.name, c.count, c.bytes, c.trash, c.review, c.sample, c.prefix});
    }
    co_return out;
}

}  // namespace

// --- CleanupSection

CleanupSection::CleanupSection(QString title, QString note, QObject* parent)
    : QObject(parent),
      m_title(std::move(title)),
      m_note(std::move(note)),
      m_rows(new CleanupRowsModel(this)) {}

void CleanupSection::set(bool shown, const std::optional<qint64>& total, QList<SuggestionRow> rows) {
    m_rows->setRows(std::move(rows));
    const QString text = total ? Fmt::bytes(*total) : QString();
    // The rows are replaced on each call, but changed() is emitted only when visibility or the
    // formatted total differs. A missing total becomes an empty text, which is distinct from a
    // total of zero bytes.
    if (shown == m_shown && text == m_total) return;
    m_shown = shown;
    m_total = text;
    emit changed();
}

// --- SimilarSource

SimilarSource SimilarSource::of(EmbedRunner* runner) {
    // The closures share a guarded pointer, so a runner that is null or later destroyed reads as
    // no text tower, no count and no clusters.
    QPointer<EmbedRunner> embed(runner);
    SimilarSource s;
    s.hasTextTower = [embed] { return embed && embed->installedTowers().testFlag(GemmaTower::text); };
    s.storedVectors = [embed]() -> std::optional<qint64> {
        if (!embed || !embed->stats()) return std::nullopt;
        return embed->stats()->total;
    };
    s.clusters = [embed] { return clustersOf(embed); };
    return s;
}

// --- CleanupPage

CleanupPage::CleanupPage(QObject* parent)
    : QObject(parent),
      m_safe(new CleanupSection(
          QStringLiteral("Safe to remove"),
          QStringLiteral("Each group has a clear reason to go. You choose what actually goes."), this)),
      m_look(new CleanupSection(
          QStringLiteral("Worth a look"),
          QStringLiteral("Old or large, but they might still matter. Look before deciding."), this)),
      m_similar(
          new CleanupSection(QStringLiteral("Similar groups"),
                             QStringLiteral("Files that look alike in meaning. Open a group to compare them; "
                                            "nothing is picked for you."),
                             this)),
      m_trash(new CleanupSection(QStringLiteral("Already in the Trash"),
                                 QStringLiteral("Space only comes back once the Trash is emptied."), this)),
      m_selection(new CleanupSelection(this)),
      m_bar(new SelectionBarModel(this)),
      m_copiesList(new CopiesListModel(this)) {
    connect(m_bar, &SelectionBarModel::clearRequested, m_selection, &CleanupSelection::clear);
    m_bar->setCopies([this] { return m_selection->copies(); });
    // The bar is fed again both when the selection changes and when what is known about the
    // selected items changes.
    auto feedBar = [this] { m_bar->setItems(m_selection->selectedItems()); };
    connect(m_selection, &CleanupSelection::changed, this, feedBar);
    connect(m_selection, &CleanupSelection::knownChanged, this, feedBar);
    // This closes a loop, as setShowAppFiles also sets the list. The page's own equality test ends
    // it.
    connect(m_copiesList, &CopiesListModel::showAppFilesChanged, this,
            [this] { setShowAppFiles(m_copiesList->showAppFiles()); });
}

CleanupPage::~CleanupPage() = default;

AppState* CleanupPage::appState() const {
    return m_state;
}

void CleanupPage::setAppState(AppState* state) {
    // The state is taken once: null and any later state are ignored, so the connections and
    // queries below are made a single time.
    if (m_state || !state) return;
    m_state = state;
    m_bar->setState(state);
    m_selection->follow(*state->trashActions());
    m_copiesList->setHost(state->core(), state->indexRevision(), state->quickLook(), m_selection, true);
    if (state->defaults()) {
        // The stored open row and the app files choice must be read before follow() at the end,
        // since the choice is part of the first load's key.
        m_open = state->defaults()->string(QStringLiteral("openPile"));
        m_showAppFiles = state->defaults()->boolValue(kShowAppFiles);
    }
    m_copiesList->setShowAppFiles(m_showAppFiles);

    QPointer<CleanupPage> self(this);
    Core* core = state->core();
    m_total = std::make_unique<PlanTotal>(this, *core, [this] { rebuild(); });
    m_load = std::make_unique<KeyedQuery<Loaded>>(
        this, [this, core] { return load(core, m_showAppFiles); },
        [self](Loaded l) {
            if (!self) return;
            // A pile load of a tick started before this one must not bring older piles back.
            ++self->m_pilesGeneration;
            // Piles that failed to load leave the previous ones in place, while the copies are
            // replaced even by none.
            if (l.piles) self->m_piles = std::move(*l.piles);
            // m_stored numbers the stored results. rebuild() passes it to the total as a key, so
            // new piles or copies count as a change even if the groups look the same.
            ++self->m_stored;
            self->m_copies = std::move(l.copies);
            self->m_copiesWasted = l.wasted;
            self->m_copiesList->setPage(self->m_copies);
            // loadedChanged goes out once, and only after rebuild(), so its listeners find the
            // sections already filled.
            const bool first = !self->m_loaded;
            self->m_loaded = true;
            self->rebuild();
            if (first) emit self->loadedChanged();
        });
    m_similarLoad = std::make_unique<KeyedQuery<QList<ClusterGroup>>>(
        this,
        [this]() -> QCoro::Task<QList<ClusterGroup>> {
            // Clusters are asked for only with a text tower installed and at least one stored
            // vector. An unknown count is taken as zero.
            const bool asks = m_source.hasTextTower && m_source.hasTextTower() && m_source.storedVectors &&
                              m_source.storedVectors().value_or(0) > 0;
            // The empty answer comes from a lambda coroutine that captures nothing, so it does not
            // depend on the temporary closure outliving this statement.
            return asks ? m_source.clusters() : []() -> QCoro::Task<QList<ClusterGroup>> { co_return {}; }();
        },
        [self](QList<ClusterGroup> clusters) {
            if (!self) return;
            self->m_clusters = std::move(clusters);
            self->rebuild();
        });

    connect(state, &AppState::revisionChanged, this, [this] {
        follow();
        if (m_maintenance) m_maintenance->refresh();
    });
    emit appStateChanged();
    // This first rebuild runs before anything has loaded, so it keeps the sections hidden; the
    // load started by follow() brings them up.
    rebuild();
    follow();
    if (m_maintenance) m_maintenance->refresh();
}

void CleanupPage::setMaintenance(Maintenance* maintenance) {
    if (maintenance == m_maintenance) return;
    // Signals of the previous object must be cut off, or it would go on triggering rebuilds after
    // being replaced.
    if (m_maintenance) disconnect(m_maintenance, nullptr, this, nullptr);
    m_maintenance = maintenance;
    if (maintenance) {
        connect(maintenance, &Maintenance::entriesChanged, this, &CleanupPage::rebuild);
        connect(maintenance, &Maintenance::emptyingTrashChanged, this, &CleanupPage::canEmptyTrashChanged);
    }
    emit maintenanceChanged();
    emit canEmptyTrashChanged();
    // Without a state there is nothing to show yet; setAppState does the rebuild and refresh
    // itself when it comes.
    if (!m_state) return;
    rebuild();
    if (maintenance) maintenance->refresh();
}

IlvoRunner* CleanupPage::ilvo() const {
    return m_ilvo;
}

void CleanupPage::setIlvo(IlvoRunner* ilvo) {
    if (ilvo == m_ilvo) return;
    if (m_ilvo) disconnect(m_ilvo, nullptr, this, nullptr);
    m_ilvo = ilvo;
    // Only ticks after this one reload the piles.
    m_ilvoTick = ilvo ? ilvo->tick() : 0;
    if (ilvo) connect(ilvo, &IlvoRunner::changed, this, &CleanupPage::followTicks);
    emit ilvoChanged();
}

VisualAnalyzer* CleanupPage::analyzer() const {
    return m_visual;
}

void CleanupPage::setAnalyzer(VisualAnalyzer* visual) {
    if (visual == m_visual) return;
    if (m_visual) disconnect(m_visual, nullptr, this, nullptr);
    m_visual = visual;
    // The current tick is recorded as already seen, so attaching an analyzer does not by itself
    // reload the piles.
    m_visualTick = visual ? visual->tick() : 0;
    if (visual) connect(visual, &VisualAnalyzer::changed, this, &CleanupPage::followTicks);
    emit analyzerChanged();
}

EmbedRunner* CleanupPage::embed() const {
    return m_embed;
}

void CleanupPage::setEmbed(EmbedRunner* embed) {
    if (embed == m_embed) return;
    if (m_embed) disconnect(m_embed, nullptr, this, nullptr);
    m_embed = embed;
    if (embed) {
        // Installing the text tower or a new count of stored vectors asks for the clusters again.
        connect(embed, &EmbedRunner::diskTickChanged, this, &CleanupPage::similarInputsChanged);
        connect(embed, &EmbedRunner::statsChanged, this, &CleanupPage::similarInputsChanged);
    }
    // A source given through setSimilarSource takes precedence, whichever of the two setters is
    // called first.
    if (!m_sourceSet) m_source = SimilarSource::of(embed);
    emit embedChanged();
    similarInputsChanged();
}

void CleanupPage::setSimilarSource(SimilarSource source) {
    m_source = std::move(source);
    m_sourceSet = true;
    similarInputsChanged();
}

void CleanupPage::similarInputsChanged() {
    if (!m_state || !m_similarLoad) return;
    const bool text = m_source.hasTextTower && m_source.hasTextTower();
    const qint64 total = m_source.storedVectors ? m_source.storedVectors().value_or(0) : 0;
    // The key joins what the clusters depend on: revision 12 with a text tower and 3400 vectors
    // gives "12|true|3400". Whatever else comes to affect the answer has to be added here.
    m_similarLoad->setKey(QString::number(m_state->revision()) + QLatin1Char('|') +
                          (text ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char('|') +
                          QString::number(total));
}

void CleanupPage::follow() {
    if (!m_state) return;
    // The key covers both inputs of load(): the index revision and whether app files count among
    // the copies.
    m_load->setKey(QString::number(m_state->revision()) + QLatin1Char('|') +
                   (m_showAppFiles ? QStringLiteral("true") : QStringLiteral("false")));
    // The revision is part of the clusters' key too, so both queries have to move together.
    similarInputsChanged();
}

void CleanupPage::followTicks() {
    if (!m_state) return;
    const int ilvo = m_ilvo ? m_ilvo->tick() : 0;
    const int visual = m_visual ? m_visual->tick() : 0;
    // The runners' changed signals may come without a new tick, and then the piles are left alone.
    // Both ticks are stored before the reload starts, so one step of either runner causes one
    // reload.
    if (ilvo == m_ilvoTick && visual == m_visualTick) return;
    m_ilvoTick = ilvo;
    m_visualTick = visual;
    reloadPiles();
}

void CleanupPage::reloadPiles() {
    // Each reload takes a new number, which makes any reload still running out of date.
    reloadPilesTask(QPointer<CleanupPage>(this), ++m_pilesGeneration);
}

QCoro::Task<void> CleanupPage::reloadPilesTask(QPointer<CleanupPage> self, quint64 generation) {
    QCoro::Task<std::optional<QList<Pile>>> loading = CleanupPlan::loadPiles(*self->m_state->core());
    std::optional<QList<Pile>> piles = co_await std::move(loading);
    // The page may be gone, a newer reload or a full load may have raised the generation, or the
    // load may have failed. If reload 4 returns after reload 5 has started, 4 no longer matches
    // and its piles are dropped; a failure keeps the old piles.
    if (!self || generation != self->m_pilesGeneration || !piles) co_return;
    self->m_piles = std::move(*piles);
    ++self->m_stored;
    self->rebuild();
}

QCoro::Task<CleanupPage::Loaded> CleanupPage::load(Core* core, bool showAppFiles) {
    // The copies are asked for while the piles load.
    QCoro::Task<std::pair<std::optional<DupsPage>, qint64>> copying =
        CleanupPlan::loadCopies(*core, showAppFiles);
    QCoro::Task<std::optional<QList<Pile>>> piling = CleanupPlan::loadPiles(*core);
    Loaded out;
    out.piles = co_await std::move(piling);
    std::pair<std::optional<DupsPage>, qint64> copies = co_await std::move(copying);
    out.copies = std::move(copies.first);
    out.wasted = copies.second;
    co_return out;
}

// A snapshot of the stored results for the plan's grouping rules. The maintenance pointer may be
// null here.
CleanupPlan CleanupPage::plan() const {
    CleanupPlan p;
    p.piles = m_piles;
    p.copies = m_copies;
    p.copiesWasted = m_copiesWasted;
    p.m = m_maintenance;
    return p;
}

bool CleanupPage::emptyShown() const {
    // False until the first load is in, so the page does not claim to have nothing to suggest
    // while it is still looking.
    return m_loaded && !m_safe->shown() && !m_look->shown() && !m_trash->shown();
}

// Recomputes the rows, totals and visibility of all four sections from the stored fields, so it
// can be called after any change and in any state of loading. Until the first load the rows are
// filled in but the sections stay hidden.
void CleanupPage::rebuild() {
    using G = Maintenance::Group;
    const CleanupPlan p = plan();
    const Maintenance* m = p.m;
    QList<SuggestionRow> safeRows, lookRows, similarRows, trashRows;
    const bool copiesRow = m_copies && m_copies->totalGroups >= 1;
    if (copiesRow) safeRows.append(SuggestionRows::copiesRow(*m_copies, m_copiesWasted, m_open));
    for (const Pile& pile : p.safe()) safeRows.append(SuggestionRows::pileRow(pile, m_open));
    const QList<G> tidySafe = p.tidySafe();
    if (m)
        for (G g : tidySafe) safeRows.append(SuggestionRows::tidyRow(g, *m, m_open));
    for (const Pile& pile : p.look()) lookRows.append(SuggestionRows::pileRow(pile, m_open));
    const QList<G> tidyLook = p.tidyLook();
    for (G g : tidyLook) lookRows.append(SuggestionRows::tidyRow(g, *m, m_open));
    const QString home = QDir::homePath();
    for (const ClusterGroup& c : m_clusters) similarRows.append(SuggestionRows::similarRow(c, m_open, home));
    const bool hasTrash = m && !m->entries().value(G::trash).isEmpty();
    if (hasTrash) trashRows.append(SuggestionRows::tidyRow(G::trash, *m, m_open));

    // Visibility follows the same conditions as the rows above, so a section is not shown without
    // content.
    const bool safeShown =
        !p.safe().isEmpty() || (m_copies && m_copies->totalGroups > 0) || !tidySafe.isEmpty();
    const bool lookShown = !p.look().isEmpty() || !tidyLook.isEmpty();
    const bool anything = safeShown || lookShown || hasTrash;
    const bool loaded = m_loaded;
    // Counted again only when the groups or their figures changed; no total while it runs.
    if (m_total) m_total->follow(p, p.safeGroups(), QString::number(m_stored));
    m_safe->set(loaded && safeShown, m_total ? m_total->bytes() : std::nullopt, std::move(safeRows));
    m_look->set(loaded && lookShown, p.lookBytes(), std::move(lookRows));
    // Clusters alone leave the empty state, which the similar groups do not join.
    m_similar->set(loaded && anything && !m_clusters.isEmpty(), std::nullopt, std::move(similarRows));
    // Without a maintenance object the total is a mere placeholder, as hasTrash is false then and
    // the section is hidden.
    m_trash->set(loaded && hasTrash, m ? m->total(G::trash) : 0, std::move(trashRows));
    emit sectionsChanged();
}

void CleanupPage::setShowAppFiles(bool on) {
    if (on == m_showAppFiles) return;
    // The field must change before the list is told, because the list's signal calls back into
    // this method and has to find the value already equal. follow() then asks for a load under the
    // new key.
    m_showAppFiles = on;
    if (m_state && m_state->defaults()) m_state->defaults()->set(kShowAppFiles, on);
    m_copiesList->setShowAppFiles(on);
    emit showAppFilesChanged();
    follow();
}

void CleanupPage::toggle(const QString& id) {
    // At most one row is open: a second click closes it, and a click on another row moves the
    // opening there. The rows carry the open state, hence the rebuild.
    if (m_open && *m_open == id)
        m_open.reset();
    else
        m_open = id;
    emit openChanged();
    rebuild();
}

// Maps a row's id back to its group. "copies" is fixed, a "tidy." id is read from its sixth
// character on, so "tidy.trash" looks up "trash", and the rest are compared with the ids of the
// current piles. An unknown id, such as that of a pile gone since the row was drawn, gives none.
std::optional<CleanupPlan::Group> CleanupPage::groupOf(const QString& id) const {
    if (id == QLatin1String("copies")) return CleanupPlan::Group::copies();
    if (id.startsWith(QLatin1String("tidy."))) {
        const std::optional<Maintenance::Group> g = Maintenance::fromRawValue(id.mid(5));
        if (g) return CleanupPlan::Group::ofTidy(*g);
        return std::nullopt;
    }
    for (const Pile& p : m_piles)
        if (p.id() == id) return CleanupPlan::Group::ofPile(p);
    return std::nullopt;
}

void CleanupPage::trashRow(const QString& id) {
    // The Trash row cannot be moved to the Trash, so it opens the question whether to empty it
    // instead.
    if (id == QLatin1String("tidy.trash")) {
        setConfirmEmpty(true);
        return;
    }
    const std::optional<CleanupPlan::Group> group = groupOf(id);
    if (!m_state || !group) return;
    // Only safe piles go as a whole, and leftovers never do.
    if (group->kind == CleanupPlan::Group::Kind::pile && group->pile.verdict != QLatin1String("trash"))
        return;
    if (group->kind == CleanupPlan::Group::Kind::tidy && group->tidy == Maintenance::Group::leftovers) return;
    trashTask(QPointer<CleanupPage>(this), *group);
}

QCoro::Task<void> CleanupPage::trashTask(QPointer<CleanupPage> self, CleanupPlan::Group group) {
    // The state gets its own guard because the page is not used after the wait: the request still
    // reaches the state if the page has closed by then.
    QPointer<AppState> state = self->m_state;
    Maintenance* m = self->m_maintenance;
    // One group too keeps one copy of identical files (a housekeeping folder may hold them all).
    QCoro::Task<CleanupPlan::Trashable> listing =
        CleanupPlan::trashable(*state->core(), QList<CleanupPlan::Group>{group}, m);
    CleanupPlan::Trashable chosen = co_await std::move(listing);
    if (!state) co_return;
    if (chosen.items.isEmpty()) {
        // Copies left out because whether one of each stays could not be checked: said why.
        if (!chosen.unchecked.isEmpty()) state->setToast(Toast(chosen.unchecked));
        co_return;
    }
    TrashRequest request(std::move(chosen.items), group.source());
    request.kept = std::move(chosen.kept);
    request.copies = std::move(chosen.copies);
    // Nothing is moved here. The request, with the items kept back and the copies, is left pending
    // on the state.
    state->setPendingTrash(request);
}

void CleanupPage::setConfirmEmpty(bool on) {
    if (on == m_confirmEmpty) return;
    m_confirmEmpty = on;
    emit confirmEmptyChanged();
}

QString CleanupPage::emptyTrashTitle() const {
    const qsizetype n = m_maintenance ? m_maintenance->entries().value(Maintenance::Group::trash).size() : 0;
    return QStringLiteral("Permanently delete ") + Fmt::count(n, QStringLiteral("item")) +
           QStringLiteral(" in the Trash?");
}

QString CleanupPage::emptyTrashButton() const {
    const qint64 total = m_maintenance ? m_maintenance->total(Maintenance::Group::trash) : 0;
    return QStringLiteral("Empty Trash (") + Fmt::bytes(total) + QLatin1Char(')');
}

QVariantList CleanupPage::emptyTrashFiles() const {
    QVariantList out;
    if (!m_maintenance) return out;
    for (const Maintenance::Entry& e : m_maintenance->entries().value(Maintenance::Group::trash))
        out.append(
            QVariantMap{{QStringLiteral("name"), e.name}, {QStringLiteral("sizeText"), Fmt::bytes(e.size)}});
    return out;
}

// Also false while an emptying is running, so a second one cannot start on top of it.
bool CleanupPage::canEmptyTrash() const {
    return m_state && m_maintenance && !m_maintenance->emptyingTrash();
}

void CleanupPage::emptyTrash() {
    // The question is closed first, even when the check below then refuses. That check also covers
    // both pointers used after it.
    setConfirmEmpty(false);
    if (!canEmptyTrash()) return;
    m_maintenance->emptyTrash(*m_state->activity(), *m_state->notices());
}

void CleanupPage::browse() {
    if (m_state) m_state->setPage(Page::browse);
}
