/*
 * Turns the optimizer's task table, selection and results into list rows and passes the panel's
 * actions back to it. setOptimizer() ties five of the optimizer's signals to refresh(), which has
 * compute() build new rows and announces where they differ from the cached ones; data() answers
 * from that cache alone. Actions leave the cache as it is: setChecked() changes the optimizer's
 * selection, and the resulting signal brings the new tick back through refresh(). The state and
 * the optimizer may be set in either order, but run() and review() do nothing until the state is
 * there.
 */
#include "OptimizePanelModel.h"

#include "AppState.h"
#include "Fmt.h"
#include "RoleNames.h"
#include "TrashRequest.h"

OptimizePanelModel::OptimizePanelModel(QObject* parent) : QAbstractListModel(parent) {}

AppState* OptimizePanelModel::appState() const {
    return m_state;
}

void OptimizePanelModel::setAppState(AppState* state) {
    if (m_state || !state) return;
    m_state = state;
    emit appStateChanged();
}

void OptimizePanelModel::setOptimizer(Optimizer* o) {
    if (m_optimizer || !o) return;
    m_optimizer = o;
    // One loop variable can hold all five only because these signals share one signature; a signal
    // with an argument needs its own connect().
    for (auto signal : {&Optimizer::tasksChanged, &Optimizer::runningChanged, &Optimizer::currentChanged,
                        &Optimizer::resultsChanged, &Optimizer::selectedChanged})
        connect(o, signal, this, &OptimizePanelModel::refresh);
    beginResetModel();
    m_rows = compute();
    endResetModel();
    // Counts by the same rule as refresh(): selected and available.
    m_runnable = int(o->chosen().size());
    emit optimizerChanged();
    emit changed();
}

QList<OptimizePanelModel::Row> OptimizePanelModel::compute() const {
    QList<Row> rows;
    const Optimizer* o = optimizer();
    if (!o) return rows;
    for (const OptimizeTask& t : o->tasks()) {
        Row r;
        r.id = t.id;
        r.title = t.title;
        r.admin = t.admin;
        // The closure is tested first because calling an empty std::function throws.
        r.available = t.available && t.available();
        r.detail = r.available ? t.detail : QStringLiteral("Not available on this computer");
        r.checked = o->selected().contains(t.id);
        r.checkEnabled = r.available && !o->running();
        // Left unset without a result: a default OptimizeResult has the kind done and would show
        // the task as finished.
        if (o->results().contains(t.id)) r.result = o->results().value(t.id);
        rows.append(r);
    }
    return rows;
}

void OptimizePanelModel::refresh() {
    const QList<Row> rows = compute();
    // Rows are matched by position, so only a changed count needs a reset, which makes views
    // rebuild. Otherwise each differing row is announced alone: ticking one task sends a single
    // dataChanged if nothing else moved.
    if (rows.size() != m_rows.size()) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
    } else {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i]) continue;
            m_rows[i] = rows[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
    }
    // The Run button counts what a run would take: ticked and available.
    m_runnable = 0;
    for (const Row& r : m_rows)
        if (r.checked && r.available) ++m_runnable;
    // Sent even when no row differs, because running and currentText are read straight from the
    // optimizer; a new current task, for example, alters no row.
    emit changed();
}

int OptimizePanelModel::rowCount(const QModelIndex& parent) const {
    // The list is flat, so a valid parent, which is itself a row, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString OptimizePanelModel::kindName(OptimizeResult::Kind kind) {
    switch (kind) {
        case OptimizeResult::Kind::done:
            return QStringLiteral("done");
        case OptimizeResult::Kind::skipped:
            return QStringLiteral("skipped");
        case OptimizeResult::Kind::failed:
            return QStringLiteral("failed");
    }
    return QString();
}

QString OptimizePanelModel::icon(OptimizeResult::Kind kind) {
    switch (kind) {
        case OptimizeResult::Kind::done:
            return QStringLiteral("checkmark.circle.fill");
        case OptimizeResult::Kind::skipped:
            return QStringLiteral("minus.circle");
        case OptimizeResult::Kind::failed:
            return QStringLiteral("exclamationmark.triangle.fill");
    }
    return QString();
}

QVariant OptimizePanelModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& r = m_rows[index.row()];
    // Roles outside the enum, such as Qt::DisplayRole, match no case and give an empty value.
    switch (Role(role)) {
        case Role::TaskId:
            return r.id;
        case Role::Title:
            return r.title;
        case Role::Detail:
            return r.detail;
        case Role::IsAdmin:
            return r.admin;
        case Role::IsAvailable:
            return r.available;
        case Role::IsChecked:
            return r.checked;
        case Role::CheckEnabled:
            return r.checkEnabled;
        case Role::HasResult:
            return r.result.has_value();
        case Role::ResultKind:
            return r.result ? kindName(r.result->kind) : QString();
        case Role::ResultText:
            return r.result ? r.result->text : QString();
        case Role::ResultIcon:
            return r.result ? icon(r.result->kind) : QString();
        case Role::CanReview:
            return r.result && !r.result->trashable.isEmpty();
    }
    return {};
}

QHash<int, QByteArray> OptimizePanelModel::roleNames() const {
    return roleNamesOf<Role>();
}

QString OptimizePanelModel::runText() const {
    return QStringLiteral("Run ") + Fmt::count(m_runnable, QStringLiteral("Task"));
}

bool OptimizePanelModel::canRun() const {
    // The count dates from the last refresh. The optimizer asks for availability again when it
    // starts, so an enabled button can still lead to no run.
    return !running() && m_runnable > 0;
}

bool OptimizePanelModel::running() const {
    const Optimizer* o = optimizer();
    return o && o->running();
}

QString OptimizePanelModel::currentText() const {
    const Optimizer* o = optimizer();
    return o && o->running() ? o->currentText() : QString();
}

void OptimizePanelModel::setChecked(int row, bool on) {
    Optimizer* o = optimizer();
    // checkEnabled is false during a run and for unavailable tasks, so a late click from the panel
    // is dropped here.
    if (!o || row < 0 || row >= m_rows.size() || !m_rows[row].checkEnabled) return;
    o->setChecked(m_rows[row].id, on);
}

void OptimizePanelModel::run() {
    if (Optimizer* o = optimizer(); o && m_state) o->run(*m_state->activity(), *m_state->notices());
}

void OptimizePanelModel::review(int row) {
    if (!m_state || row < 0 || row >= m_rows.size() || !m_rows[row].result) return;
    QList<TrashItem> items;
    for (const Maintenance::Entry& e : m_rows[row].result->trashable) items.append({e.path, e.size});
    // A result without files must not replace the pending request with an empty one.
    if (items.isEmpty()) return;
    m_state->setPendingTrash(TrashRequest(items, QStringLiteral("cleanup")));
}
