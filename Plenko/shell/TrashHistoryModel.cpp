/*
 * Flattens the Trash batches and the open batch's items into rows that point into two lists by
 * index. The reads and the put-back are coroutines that hold the model through a QPointer and
 * check it after their waits, as the model may go away meanwhile. Whatever changes, be it a read,
 * a toggle or a busy mark, ends in publish(), which lays out the rows anew, replaces the lists and
 * rows together and tells the views.
 */
#include "TrashHistoryModel.h"

#include <QLocale>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "Core.h"
#include "Fmt.h"
#include "PathLabel.h"
#include "RoleNames.h"

TrashHistoryModel::TrashHistoryModel(Core& core, Undo undo, QObject* parent)
    : QAbstractListModel(parent), m_core(core), m_undo(std::move(undo)) {}

int TrashHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> TrashHistoryModel::roleNames() const {
    return roleNamesOf<Role>();
}

QString TrashHistoryModel::detail(const TrashBatch& batch) {
    const QString when = batch.at > 0 ? Fmt::dateF(batch.at) : QStringLiteral("—");
    if (!batch.partlyBack()) return Fmt::bytes(batch.bytes) + QStringLiteral(" · ") + when;
    // Part of the batch is back: the size of what is still in the Trash, and how much is back.
    const QLocale locale;
    // With a count of 10 and 4 left this reads "6 of 10 put back". Dereferencing left relies on
    // partlyBack() being true only when left has a value; without leftBytes the whole batch's size
    // stands in.
    return Fmt::bytes(batch.leftBytes.value_or(batch.bytes)) + QStringLiteral(" · ") +
           locale.toString(batch.count - *batch.left) + QStringLiteral(" of ") +
           locale.toString(batch.count) + QStringLiteral(" put back · ") + when;
}

QVariant TrashHistoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows[index.row()];
    const TrashBatch& batch = m_batches[row.batch];
    const TrashLogItem* item = row.item >= 0 ? &m_items[row.item] : nullptr;
    switch (Role(role)) {
        case Role::IsBatch:
            return item == nullptr;
        case Role::Batch:
            return batch.batch;
        case Role::IsOpen:
            // Item rows carry their batch's index too, so this role is true for them as well.
            return m_expanded == batch.batch;
        case Role::Title:
            return batch.title();
        case Role::Detail:
            return detail(batch);
        case Role::Samples: {
            QStringList now;
            for (const TrashSample& s : batch.sample.value_or(QList<TrashSample>{}).mid(0, 3))
                now.append(s.now);
            return now;
        }
        case Role::IsRestored:
            return item ? item->restored : batch.restored;
        case Role::IsBusy:
            return m_busy.contains(batch.batch);
        case Role::Icon:
            if (!item) return QString();
            return item->restored ? QStringLiteral("arrow.uturn.backward.circle.fill")
                                  : QStringLiteral("trash");
        case Role::PathText:
            return item ? PathLabel::text(item->original) : QString();
        case Role::SizeText:
            return item ? Fmt::bytes(item->size) : QString();
    }
    return {};
}

void TrashHistoryModel::reload() {
    // Each reload takes a new number; a task that resumes to find a higher one gives up, so an
    // older answer can't overwrite a newer one.
    reloadTask(this, &m_core, ++m_generation);
}

QCoro::Task<QList<TrashLogItem>> TrashHistoryModel::readItems(Core* core, QString batch) {
    nlohmann::json request = {{"op", "trash_items"}, {"batch", batch}};
    try {
        co_return co_await core->query<QList<TrashLogItem>>(std::move(request));
    } catch (const std::exception&) {
        co_return QList<TrashLogItem>{};  // an open batch without rows; nothing is reported
    }
}

QCoro::Task<void> TrashHistoryModel::reloadTask(QPointer<TrashHistoryModel> self, Core* core,
                                                quint64 generation) {
    nlohmann::json request = {{"op", "trash_batches"}};
    QList<TrashBatch> batches;
    try {
        batches = co_await core->query<QList<TrashBatch>>(std::move(request));
    } catch (const std::exception&) {
        batches.clear();  // the empty log's placeholder; nothing is reported
    }
    if (!self || self->m_generation != generation) co_return;
    self->m_read = true;
    if (!self->m_expanded) {
        self->publish(std::move(batches), {});
        co_return;
    }
    // Copied, because toggle() may change m_expanded while the items are read.
    const QString open = *self->m_expanded;
    QList<TrashLogItem> items = co_await readItems(core, open);
    if (!self || self->m_generation != generation) co_return;
    // Another batch opened meanwhile: its own read brings its rows.
    if (self->m_expanded != open) items = self->m_items;
    self->publish(std::move(batches), std::move(items));
}

void TrashHistoryModel::toggle(const QString& batch) {
    const bool opening = m_expanded != batch;
    m_expanded = opening ? std::optional<QString>(batch) : std::nullopt;
    // Goes after m_expanded is set, since layout() reads it. The old items leave at once, and a
    // newly opened batch shows only its own row until its read returns.
    publish(m_batches, {});
    if (opening) itemsTask(this, &m_core, batch);
}

QCoro::Task<void> TrashHistoryModel::itemsTask(QPointer<TrashHistoryModel> self, Core* core, QString batch) {
    QList<TrashLogItem> items = co_await readItems(core, batch);
    // A late answer for a batch that is no longer the open one is dropped.
    if (!self || self->m_expanded != batch) co_return;
    self->publish(self->m_batches, std::move(items));
}

void TrashHistoryModel::putBack(const QString& batch) {
    if (!m_undo || m_busy.contains(batch)) return;
    m_busy.insert(batch);
    // The rows stay the same, so this only makes the views read IsBusy again.
    publish(m_batches, m_items);
    putBackTask(this, m_undo, batch);
}

// The undo function is taken by value, so the coroutine's own copy lives through the wait even if
// the model is destroyed.
QCoro::Task<void> TrashHistoryModel::putBackTask(QPointer<TrashHistoryModel> self, Undo undo, QString batch) {
    co_await undo(batch);
    if (!self) co_return;
    self->m_busy.remove(batch);
    // Passes the lists as they are now: a reload may have replaced them while the undo ran.
    self->publish(self->m_batches, self->m_items);
    emit self->putBackFinished(batch);
}

QList<TrashHistoryModel::Row> TrashHistoryModel::layout(const QList<TrashBatch>& batches,
                                                        const QList<TrashLogItem>& items) const {
    QList<Row> rows;
    // With batches A and B, B open and holding two items, the rows are {0, -1}, {1, -1}, {1, 0},
    // {1, 1}: batch index, then item index.
    for (int b = 0; b < batches.size(); ++b) {
        rows.append(Row{b});
        if (m_expanded == batches[b].batch)
            for (int i = 0; i < items.size(); ++i) rows.append(Row{b, i});
    }
    return rows;
}

void TrashHistoryModel::publish(QList<TrashBatch> batches, QList<TrashLogItem> items) {
    QList<Row> rows = layout(batches, items);
    // The same rows with new values change in place, so the list keeps its scroll position.
    bool sameRows = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameRows && i < rows.size(); ++i) {
        const Row& a = rows[i];
        const Row& b = m_rows[i];
        // Rows match by batch and item id, not by position alone, and this must run before the
        // lists are moved, as it looks into both old and new.
        sameRows = a.item == b.item && batches[a.batch].batch == m_batches[b.batch].batch &&
                   (a.item < 0 || items[a.item].id == m_items[b.item].id);
    }
    if (sameRows) {
        m_batches = std::move(batches);
        m_items = std::move(items);
        m_rows = std::move(rows);
        // An empty model has no first and last index to report.
        if (!m_rows.isEmpty()) emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        m_batches = std::move(batches);
        m_items = std::move(items);
        m_rows = std::move(rows);
        endResetModel();
    }
    emit loaded();
}
