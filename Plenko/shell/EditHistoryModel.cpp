/*
 * Turns the core's batches and files into a flat row list and runs undos on it. Coroutines read
 * the batches and the files of open ones, then hand complete new contents to publish, the one
 * place that replaces the batches, files and rows. Opening, closing and busy marks also go through
 * publish, so a view hears of every change the same way. Rows hold only indexes into the batches
 * and files, so the three must change together. Each coroutine holds the model weakly and checks
 * it after waiting, before touching it again.
 */
#include "EditHistoryModel.h"

#include <QFileInfo>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "Blocking.h"
#include "Core.h"
#include "Fmt.h"
#include "RoleNames.h"

namespace {

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

// The prefix keeps file ids apart from batch keys, as both share m_busy: item 12 becomes
// "item:12".
QString busyKeyOf(const EditItem& item) {
    return QStringLiteral("item:") + QString::number(item.id);
}

}  // namespace

EditHistoryModel::EditHistoryModel(Core& core, Undo undo, PhotoExists photoExists, QObject* parent)
    : QAbstractListModel(parent),
      m_core(core),
      m_undo(std::move(undo)),
      m_photoExists(std::move(photoExists)) {}

int EditHistoryModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> EditHistoryModel::roleNames() const {
    return roleNamesOf<Role>();
}

// For Photos items `orig` stays empty, and the methods that offer a comparison or a reveal of the
// original rely on that. Without a lookup function the copy counts as present.
EditHistoryModel::Found EditHistoryModel::look(const EditItem& item, const PhotoExists& photoExists) {
    Found f;
    f.isPhotos = item.original.startsWith(QLatin1String("photos://"));
    if (f.isPhotos) {
        f.outExists = photoExists ? photoExists(item.output) : true;
    } else {
        f.outExists = QFileInfo::exists(item.output);
        f.orig = item.originalNow();
    }
    return f;
}

// The order of the tests decides the text. Photos items come first because they have no file to
// check, then undone ones, whose copy is expected to be gone and mustn't read as lost. A missing
// copy is then reported ahead of anything about the original.
QString EditHistoryModel::status(const EditItem& item, const Found& found) {
    if (found.isPhotos) {
        if (item.undone)
            return QStringLiteral(
                "Undone: smaller copy removed; recover the original from the library's Recently Deleted "
                "folder with plenko-photos recover");
        if (item.trashed) return QStringLiteral("In Photos. Original in Recently Deleted (30 days)");
        return QStringLiteral("In Photos, next to the original (it wasn't deleted)");
    }
    // A copy saved beside its original: the undo only moved the copy away.
    if (item.undone)
        return item.trashed || item.output == item.original
                   ? QStringLiteral("Undone, original back in place")
                   : QStringLiteral("Undone, smaller copy moved to the Trash");
    if (!found.outExists) return QStringLiteral("Compressed file has since been moved or deleted");
    if (!item.trashed)
        return found.orig ? QStringLiteral("Original kept")
                          : QStringLiteral("Original has since been moved or deleted");
    // Both must name the same path: an original recorded in the Trash but now found elsewhere, or
    // nowhere, falls through to the last text.
    if (found.orig && found.orig == item.trashed)
        return QStringLiteral("Original is in the Trash (restorable)");
    return QStringLiteral("Original no longer in the Trash");
}

QString EditHistoryModel::percent(qint64 before, qint64 after) {
    // From 1000 to 380 bytes gives 62, shown as "−62%"; from 1000 to 1250 gives -25, shown as
    // "+25%". The check on `before` avoids a division by zero, and equal sizes read "−0%".
    const qint64 saved = before < 1 ? 0 : qint64(std::round((1.0 - double(after) / double(before)) * 100.0));
    // A copy that came out larger grew: "+N%", never a minus before a negative number.
    return saved < 0 ? QStringLiteral("+") + QString::number(-saved) + QLatin1Char('%')
                     : QStringLiteral("−") + QString::number(saved) + QLatin1Char('%');
}

// Null means a batch row or a row out of range, and callers use it to tell the two kinds of row
// apart. The pointer leads into m_files, so it mustn't be used after the next publish.
const EditHistoryModel::File* EditHistoryModel::fileAt(int row) const {
    if (row < 0 || row >= m_rows.size() || m_rows[row].file < 0) return nullptr;
    const auto it = m_files.constFind(m_batches[m_rows[row].batch].batch);
    return it == m_files.constEnd() ? nullptr : &(*it)[m_rows[row].file];
}

// Roles that belong to the other kind of row give an invalid QVariant. Nothing here touches the
// disk; the file answers come from the stored Found.
QVariant EditHistoryModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows[index.row()];
    const EditBatch& batch = m_batches[row.batch];
    const File* file = fileAt(index.row());
    if (!file) {
        switch (Role(role)) {
            case Role::IsBatch:
                return true;
            case Role::Batch:
                return batch.batch;
            case Role::IsOpen:
                return m_expanded.contains(batch.batch);
            case Role::Title:
                return Fmt::count(batch.count, QStringLiteral("file")) + QStringLiteral(" · ") +
                       Fmt::bytes(batch.before) + QStringLiteral(" → ") + Fmt::bytes(batch.after);
            case Role::Detail: {
                // A batch without a time shows a dash in place of a date.
                const QString date = batch.at > 0 ? Fmt::dateF(batch.at) : QStringLiteral("—");
                return batch.detail ? date + QStringLiteral(" · ") + *batch.detail : date;
            }
            // Only files that took their original's place freed space; a copy beside its
            // original only takes some, as the Shrink page's footer says.
            case Role::Saved: {
                if (batch.replaced < 1) return QString();
                const qint64 saved = batch.replacedBefore - batch.replacedAfter;
                return saved < 0 ? QStringLiteral("+") + Fmt::bytes(-saved)
                                 : QStringLiteral("−") + Fmt::bytes(saved);
            }
            case Role::Copies: {
                // With 5 files of which 3 replaced their originals, 2 copies remain, and taking
                // replacedAfter from the total leaves the size of just those 2.
                const qint64 copies = batch.count - batch.replaced;
                return copies < 1 ? QString() : Fmt::copiesKept(copies, batch.after - batch.replacedAfter);
            }
            case Role::IsUndone:
                return batch.undone;
            case Role::UndoHelp:
                return batch.replaced > 0
                           ? QStringLiteral(
                                 "Puts the originals back and moves the compressed copies to the Trash")
                           : QStringLiteral("Moves the compressed copies to the Trash");
            case Role::IsBusy:
                return m_busy.contains(batch.batch);
            default:
                return QVariant();
        }
    }
    const EditItem& item = file->item;
    const Found& found = file->found;
    switch (Role(role)) {
        case Role::IsBatch:
            return false;
        case Role::Batch:
            return batch.batch;
        case Role::IsUndone:
            return item.undone;
        case Role::IsBusy:
            // A file is also busy while its whole batch is being undone, since that undo covers
            // it.
            return m_busy.contains(busyKeyOf(item)) || m_busy.contains(batch.batch);
        case Role::Name:
            return lastComponent(item.original);
        case Role::OutputName:
            return QStringLiteral("→ ") + lastComponent(item.output);
        case Role::Percent:
            return percent(item.before, item.after);
        case Role::ItemDetail:
            return item.detail.value_or(QString());
        case Role::Status:
            return status(item, found);
        case Role::BeforePath:
            return found.orig.value_or(QString());
        case Role::AfterPath:
            return found.outExists ? item.output : QString();
        case Role::BeforeSize:
            return Fmt::bytes(item.before);
        case Role::AfterSize:
            return Fmt::bytes(item.after);
        case Role::Action:
            // Photos items have no original to set beside the copy, so they get a plain look;
            // other files need both sides on disk.
            if (found.isPhotos && found.outExists) return QStringLiteral("Quick Look");
            if (found.orig && found.outExists) return QStringLiteral("Compare");
            return QString();
        case Role::CanUndo:
            // One surviving side is enough. An undone item isn't ruled out here, but undoRow turns
            // it down.
            return found.outExists || found.orig.has_value();
        case Role::UndoHelp:
            return found.isPhotos
                       ? QStringLiteral(
                             "Removes the smaller copy from Photos. The original is recovered from the "
                             "library's Recently Deleted folder with plenko-photos recover.")
                       : QString();
        case Role::RevealOutputText:
            if (found.isPhotos) return QStringLiteral("Open Photos");
            return found.outExists ? QStringLiteral("Reveal Compressed File") : QString();
        case Role::RevealOriginalText:
            if (!found.orig) return QString();
            return found.orig == item.trashed ? QStringLiteral("Reveal Original in Trash")
                                              : QStringLiteral("Reveal Original");
        default:
            return QVariant();
    }
}

// The original comes before the copy, and quickLookCurrent then picks the copy to show first. A
// Photos item yields one path, so it needs no current one.
QStringList EditHistoryModel::quickLookPaths(int row) const {
    const File* f = fileAt(row);
    if (!f || !f->found.outExists) return {};
    if (f->found.isPhotos) return {f->item.output};
    if (f->found.orig) return {*f->found.orig, f->item.output};
    return {};
}

QString EditHistoryModel::quickLookCurrent(int row) const {
    const File* f = fileAt(row);
    return f && !f->found.isPhotos && f->found.orig && f->found.outExists ? f->item.output : QString();
}

QString EditHistoryModel::outputPath(int row) const {
    const File* f = fileAt(row);
    return f ? f->item.output : QString();
}

QString EditHistoryModel::originalNowPath(int row) const {
    const File* f = fileAt(row);
    return f ? f->found.orig.value_or(QString()) : QString();
}

// Takes the core and the lookup function rather than the model, so it can finish after the model
// is gone; the core must outlive it.
QCoro::Task<QList<EditHistoryModel::File>> EditHistoryModel::readFiles(Core* core, QString batch,
                                                                       PhotoExists photoExists) {
    nlohmann::json request = {{"op", "edit_items"}, {"batch", batch}};
    QList<EditItem> items;
    try {
        items = co_await core->query<QList<EditItem>>(std::move(request));
    } catch (const std::exception&) {
        co_return QList<File>{};  // an open group without rows; nothing is reported
    }
    // The file checks and library lookups, once per load and off the GUI thread. The task is
    // named and awaited apart: a lambda made inside the co_await expression had its captured
    // list destroyed twice (once on the pool, once in the frame).
    QCoro::Task<QList<File>> checking = Blocking::run([items = std::move(items), photoExists]() {
        QList<File> files;
        files.reserve(items.size());
        for (const EditItem& i : items) files.append({i, look(i, photoExists)});
        return files;
    });
    co_return co_await std::move(checking);
}

void EditHistoryModel::reload() {
    // Each call takes a new number. If reload 2 starts while reload 1 waits, the first one
    // resumes, finds 2 instead of its own 1 and stops without publishing.
    reloadTask(this, ++m_generation);
}

QCoro::Task<void> EditHistoryModel::reloadTask(QPointer<EditHistoryModel> self, quint64 generation) {
    // Fetched before the first wait, while the model surely exists; afterwards `self` may be null.
    Core* core = &self->m_core;
    const PhotoExists photoExists = self->m_photoExists;
    nlohmann::json request = {{"op", "edit_batches"}};
    QList<EditBatch> batches;
    try {
        batches = co_await core->query<QList<EditBatch>>(std::move(request));
    } catch (const std::exception&) {
        batches.clear();  // the empty state; nothing is reported
    }
    if (!self || self->m_generation != generation) co_return;
    QHash<QString, QList<File>> files;
    // Walks a copy of the open keys, because a toggle during one of the waits below changes
    // m_expanded and would invalidate its iterators.
    for (const QString& key : QStringList(self->m_expanded.begin(), self->m_expanded.end())) {
        QList<File> read = co_await readFiles(core, key, photoExists);
        if (!self || self->m_generation != generation) co_return;
        files.insert(key, std::move(read));
    }
    self->publish(std::move(batches), std::move(files));
}

// Closing keeps the files read earlier, so opening again shows them at once while loadTask reads
// fresh ones. On a first opening only the batch row shows until the load ends.
void EditHistoryModel::toggle(const QString& batch) {
    if (m_expanded.remove(batch)) {
        publish(m_batches, m_files);
        return;
    }
    m_expanded.insert(batch);
    publish(m_batches, m_files);
    loadTask(this, batch);
}

QCoro::Task<void> EditHistoryModel::loadTask(QPointer<EditHistoryModel> self, QString batch) {
    QList<File> read = co_await readFiles(&self->m_core, batch, self->m_photoExists);
    if (!self) co_return;
    // Taken after the wait, so files that other loads stored in the meantime are kept. If the
    // batch was closed by then, the files are stored but layout gives them no rows.
    QHash<QString, QList<File>> files = self->m_files;
    files.insert(batch, std::move(read));
    self->publish(self->m_batches, std::move(files));
}

void EditHistoryModel::undoBatch(const QString& batch) {
    if (!m_undo || m_busy.contains(batch)) return;
    // Marked and published before any waiting, so a second click is refused and the row shows as
    // busy at once; undoTask removes the mark.
    m_busy.insert(batch);
    publish(m_batches, m_files);
    undoBatchTask(this, batch);
}

QCoro::Task<void> EditHistoryModel::undoBatchTask(QPointer<EditHistoryModel> self, QString batch) {
    // Fresh rows, so that a group never opened works too.
    QList<File> read = co_await readFiles(&self->m_core, batch, self->m_photoExists);
    if (!self) co_return;
    QList<EditItem> items;
    // Copied out before `read` is moved into the new files below. All items are passed on, the
    // undone ones included.
    for (const File& f : read) items.append(f.item);
    QHash<QString, QList<File>> files = self->m_files;
    files.insert(batch, std::move(read));
    self->publish(self->m_batches, std::move(files));
    co_await undoTask(self, self->m_undo, std::move(items), batch);
}

// Applies the same test as CanUndo, and refuses a file whose batch is being undone. The key, the
// batch and the item are copied out before publish, after which `f` mustn't be used.
void EditHistoryModel::undoRow(int row) {
    const File* f = fileAt(row);
    if (!f || !m_undo || f->item.undone) return;
    const QString key = busyKeyOf(f->item);
    const QString batch = m_batches[m_rows[row].batch].batch;
    if (m_busy.contains(key) || m_busy.contains(batch)) return;
    if (!f->found.outExists && !f->found.orig) return;
    m_busy.insert(key);
    QList<EditItem> items{f->item};
    publish(m_batches, m_files);
    undoTask(this, m_undo, std::move(items), key);
}

// The undo function and the items are taken by value, so they live in the coroutine's own frame
// even if the model is destroyed during the undo.
QCoro::Task<void> EditHistoryModel::undoTask(QPointer<EditHistoryModel> self, Undo undo,
                                             QList<EditItem> items, QString busyKey) {
    co_await undo(std::move(items));
    if (!self) co_return;
    self->m_busy.remove(busyKey);
    // Shows the end of the busy state only; the rows keep the items from the last read.
    self->publish(self->m_batches, self->m_files);
}

// An open batch with 2 files followed by a closed one gives (0,-1), (0,0), (0,1), (1,-1). It works
// on its arguments and not on the members, so publish can compare new rows with the old ones
// before replacing anything. An open batch whose files aren't loaded yet adds just its own row.
QList<EditHistoryModel::Row> EditHistoryModel::layout(const QList<EditBatch>& batches,
                                                      const QHash<QString, QList<File>>& files) const {
    QList<Row> rows;
    for (int b = 0; b < batches.size(); ++b) {
        rows.append(Row{b});
        if (!m_expanded.contains(batches[b].batch)) continue;
        const qsizetype n = files.value(batches[b].batch).size();
        for (int i = 0; i < n; ++i) rows.append(Row{b, i});
    }
    return rows;
}

// Takes both by value because callers pass the members themselves, which are overwritten below.
// When the rows stand for the same batches and files in the same order, only their data is
// announced, and a view can keep its position and delegates; otherwise the model is reset.
void EditHistoryModel::publish(QList<EditBatch> batches, QHash<QString, QList<File>> files) {
    QList<Row> rows = layout(batches, files);
    bool sameRows = rows.size() == m_rows.size();
    for (qsizetype i = 0; sameRows && i < rows.size(); ++i) {
        const Row& a = rows[i];
        const Row& b = m_rows[i];
        const QString& key = batches[a.batch].batch;
        // Compares batch keys and item ids rather than indexes, since the same index may stand for
        // another batch after a reload. as_const picks the read-only lookup, which neither inserts
        // keys nor detaches the shared hash.
        sameRows = a.file == b.file && key == m_batches[b.batch].batch &&
                   (a.file < 0 ||
                    std::as_const(files)[key][a.file].item.id == std::as_const(m_files)[key][b.file].item.id);
    }
    if (sameRows) {
        m_batches = std::move(batches);
        m_files = std::move(files);
        m_rows = std::move(rows);
        // An empty list has no valid first or last index to announce.
        if (!m_rows.isEmpty()) emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        m_batches = std::move(batches);
        m_files = std::move(files);
        m_rows = std::move(rows);
        endResetModel();
    }
    // Sent after every publish, toggles and busy changes included; isEmpty relies on it to be read
    // again.
    emit loaded();
}
