/*
 * Loads the clean-up plan at each index revision, turns its safe groups into rows, and sends the
 * ticked ones on as a single trash request. A stored plan, a tick, an opened row or a change in
 * the housekeeping entries all end in rebuild(), which restarts the total and replaces the rows.
 * The request takes a longer way: review() lists the files in a coroutine, the result is set as
 * pending on the app state, and followRequest() answers that change with a confirmation model.
 * Nothing loads until setAppState() has run.
 */
#include "SafeCleanupModel.h"

#include "AppState.h"
#include "CopiesListModel.h"
#include "Core.h"
#include "Fmt.h"
#include "Maintenance.h"
#include "TrashActions.h"
#include "TrashConfirmModel.h"

SafeCleanupModel::SafeCleanupModel(QObject* parent)
    : QObject(parent),
      m_rows(new CleanupRowsModel(this)),
      m_selection(new CleanupSelection(this)),
      m_copiesList(new CopiesListModel(this)) {}

SafeCleanupModel::~SafeCleanupModel() {
    if (m_state) m_state->setTrashSheetHosted(false);
}

AppState* SafeCleanupModel::appState() const {
    return m_state;
}

// The loader and the total are built before the first follow(), which uses the loader. The signals
// report only later changes, so both handlers are also called once by hand at the end, which picks
// up a request that is already pending.
void SafeCleanupModel::setAppState(AppState* state) {
    if (m_state || !state) return;
    m_state = state;
    m_selection->follow(*state->trashActions());
    m_copiesList->setHost(state->core(), state->indexRevision(), state->quickLook(), m_selection, false);
    state->setTrashSheetHosted(true);
    Core* core = state->core();
    // A finished count only announces the new texts. The rows take no figure from the total, so no
    // rebuild is needed.
    m_total = std::make_unique<PlanTotal>(this, *core, [this] { emit planChanged(); });
    QPointer<SafeCleanupModel> self(this);
    m_load = std::make_unique<KeyedQuery<CleanupPlan>>(
        this, [this, core] { return CleanupPlan::load(*core, m_maintenance); },
        [self](CleanupPlan plan) {
            if (!self) return;
            self->m_plan = std::move(plan);
            ++self->m_loads;
            // The housekeeping model as it is now, should it have been handed over meanwhile.
            self->m_plan->m = self->m_maintenance;
            self->m_copiesList->setPage(self->m_plan->copies);
            self->rebuild();
        });
    const auto follow = [this] {
        if (!m_state) return;
        m_load->setKey(QString::number(m_state->revision()));
        if (m_maintenance) m_maintenance->refresh();
    };
    connect(state, &AppState::revisionChanged, this, follow);
    connect(state, &AppState::pendingTrashChanged, this, &SafeCleanupModel::followRequest);
    emit appStateChanged();
    follow();
    followRequest();
}

void SafeCleanupModel::setMaintenance(Maintenance* maintenance) {
    if (maintenance == m_maintenance) return;
    if (m_maintenance) disconnect(m_maintenance, nullptr, this, nullptr);
    m_maintenance = maintenance;
    if (maintenance) connect(maintenance, &Maintenance::entriesChanged, this, &SafeCleanupModel::rebuild);
    emit maintenanceChanged();
    // The plan holds its own pointer to the housekeeping model, so it is replaced here before
    // rebuild() reads the entries through it.
    if (m_plan) {
        m_plan->m = maintenance;
        rebuild();
    }
    if (m_state && maintenance) maintenance->refresh();
}

// Ticks play no part here: with every group unticked the body is still "list".
QString SafeCleanupModel::body() const {
    if (!m_plan) return QStringLiteral("loading");
    return m_plan->safeGroups().isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QList<CleanupPlan::Group> SafeCleanupModel::checked() const {
    QList<CleanupPlan::Group> out;
    if (!m_plan) return out;
    for (const CleanupPlan::Group& g : m_plan->safeGroups())
        if (!m_unchecked.contains(g.id())) out.append(g);
    return out;
}

// Without a plan this is 0, not none, so "Counting…" appears only once a plan is there and its
// total is not.
std::optional<qint64> SafeCleanupModel::checkedBytes() const {
    if (!m_plan) return 0;
    return m_total ? m_total->bytes() : std::nullopt;
}

QString SafeCleanupModel::selectedText() const {
    const std::optional<qint64> bytes = checkedBytes();
    return bytes ? Fmt::bytes(*bytes) + QStringLiteral(" selected") : QStringLiteral("Counting…");
}

// With five safe groups and two of them unticked, this gives "3 of " followed by the count of 5.
QString SafeCleanupModel::groupsText() const {
    const qsizetype all = m_plan ? m_plan->safeGroups().size() : 0;
    return QString::number(checked().size()) + QStringLiteral(" of ") +
           Fmt::count(all, QStringLiteral("group"));
}

QString SafeCleanupModel::moveText() const {
    const std::optional<qint64> bytes = checkedBytes();
    return bytes ? QStringLiteral("Move ") + Fmt::bytes(*bytes) + QStringLiteral(" to Trash…")
                 : QStringLiteral("Move to Trash…");
}

// The load number goes along with the ticked groups, so a reloaded plan differs from the last one
// even when the same groups are ticked.
void SafeCleanupModel::rebuild() {
    if (m_plan && m_total) m_total->follow(*m_plan, checked(), QString::number(m_loads));
    QList<SuggestionRow> rows;
    if (m_plan && m_plan->m) {
        const Maintenance& m = *m_plan->m;
        for (const CleanupPlan::Group& g : m_plan->safeGroups()) {
            SuggestionRow r;
            switch (g.kind) {
                case CleanupPlan::Group::Kind::pile:
                    r = SuggestionRows::pileRow(g.pile, m_open);
                    r.ilvoDisagrees = g.pile.ilvoKeep > 0;
                    break;
                case CleanupPlan::Group::Kind::tidy:
                    r = SuggestionRows::tidyRow(g.tidy, m, m_open);
                    break;
                case CleanupPlan::Group::Kind::copies:
                    r = SuggestionRows::copiesRow(m_plan->copies.value_or(DupsPage{}), m_plan->bytes(g),
                                                  m_open);
                    break;
            }
            // Set after the switch, so it overrides whatever the row builders chose: groups leave
            // this sheet together through review(), not row by row.
            r.canTrash = false;
            r.actionTitle = QStringLiteral("Move to Trash…");
            // Looked up by the row's id, while checked() uses the group's id(). The two must be
            // equal, or a tick would show without counting.
            r.checked = !m_unchecked.contains(r.id);
            rows.append(std::move(r));
        }
    }
    m_rows->setRows(std::move(rows));
    emit planChanged();
    emit preparingChanged();  // canMove follows the ticks
}

// Holding a single id is what closes the others: with A open, toggling B replaces A, and toggling
// B again leaves none open.
void SafeCleanupModel::toggle(const QString& id) {
    if (m_open && *m_open == id)
        m_open.reset();
    else
        m_open = id;
    rebuild();
}

void SafeCleanupModel::setChecked(const QString& id, bool on) {
    // The set holds the unticked ids, hence the negation: ticking an id that is not in it changes
    // nothing and skips the rebuild.
    if (on == !m_unchecked.contains(id)) return;
    if (on)
        m_unchecked.remove(id);
    else
        m_unchecked.insert(id);
    rebuild();
}

void SafeCleanupModel::setPreparing(bool on) {
    if (on == m_preparing) return;
    m_preparing = on;
    emit preparingChanged();
}

void SafeCleanupModel::review() {
    if (!canMove() || !m_state) return;
    setPreparing(true);
    // The groups are copied now, so ticks changed while the files are listed do not alter this
    // request.
    reviewTask(QPointer<SafeCleanupModel>(this), m_state, checked());
}

// Static, with guarded pointers, because the sheet or the state may be gone when the listing
// returns. Members are read through self only after a check.
QCoro::Task<void> SafeCleanupModel::reviewTask(QPointer<SafeCleanupModel> self, QPointer<AppState> state,
                                               QList<CleanupPlan::Group> groups) {
    Maintenance* m = self ? self->m_maintenance.data() : nullptr;
    QCoro::Task<CleanupPlan::Trashable> listing =
        CleanupPlan::trashable(*state->core(), std::move(groups), m);
    CleanupPlan::Trashable chosen = co_await std::move(listing);
    if (!state) co_return;
    if (chosen.items.isEmpty()) {
        state->setToast(Toast(chosen.unchecked.isEmpty()
                                  ? QStringLiteral("Nothing left to move: what's left is protected or kept")
                                  : chosen.unchecked));
        if (self) self->setPreparing(false);
        co_return;
    }
    // Set even when the sheet closed meanwhile: the main window then confirms it.
    TrashRequest request(std::move(chosen.items), QStringLiteral("cleanup"), std::move(chosen.sourceOf));
    request.kept = std::move(chosen.kept);
    request.copies = std::move(chosen.copies);
    state->setPendingTrash(request);
    if (!self) co_return;
    // The done callback in followRequest() compares against this id to decide whether to close the
    // sheet.
    self->m_mine = request.id;
    self->setPreparing(false);
}

void SafeCleanupModel::openCleanUp() {
    if (m_state) m_state->setPage(Page::cleanup);
    emit closeRequested();
}

QObject* SafeCleanupModel::confirmObject() const {
    return m_confirm;
}

// A pending request with the same id keeps its model. Another id replaces it, and no request
// leaves none.
void SafeCleanupModel::followRequest() {
    if (!m_state) return;
    const std::optional<TrashRequest>& pending = m_state->pendingTrash();
    if (m_confirm && pending && m_confirm->request().id == pending->id) return;
    // The old model goes with its sheet; a run it started goes on without it.
    if (m_confirm) m_confirm->deleteLater();
    // Cleared by hand, since deleteLater() keeps the old object alive for now and the guarded
    // pointer would still point to it.
    m_confirm = nullptr;
    if (pending) {
        QPointer<AppState> state = m_state;
        QPointer<SafeCleanupModel> self(this);
        m_confirm = new TrashConfirmModel(
            *pending, *m_state->core(),
            [state](TrashRequest request) { return state->trashActions()->performTrash(std::move(request)); },
            [self](const TrashRequest& done) {
                // Only this sheet's own request closes it, not one raised by a list inside it.
                if (self && self->m_mine && *self->m_mine == done.id) emit self->closeRequested();
            },
            this);
    }
    emit confirmChanged();
}

void SafeCleanupModel::dismissConfirm() {
    if (m_state && m_state->pendingTrash()) m_state->setPendingTrash(std::nullopt);
}
