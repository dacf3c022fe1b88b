// The History page's Trash tab: the core's Trash log as one flat list, each batch a row
// followed, when it is the open one, by its items' rows. At most one batch is open; opening
// another closes it. reload() reads the batches again (and the open batch's items), which the
// page does whenever the index changes; the Put Back of a batch goes to the `undo` function
// it was given (AppState's undo in the application) and is refused while that batch's last
// one still runs.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "TrashBatch.h"

class Core;

class TrashHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to a HistoryModel")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY loaded)
    Q_PROPERTY(bool reading READ reading NOTIFY loaded)
    Q_PROPERTY(QString expanded READ expandedBatch NOTIFY loaded)

  public:
    enum class Role {
        IsBatch = Qt::UserRole + 1,  // a batch row, else an item row of the open batch
        Batch,                       // the batch the row belongs to
        IsOpen,                      // batch rows: whether its items are shown
        Title,                       // batch rows: TrashBatch::title
        Detail,                      // batch rows: size · date
        Samples,                     // batch rows: where the first three samples are now
        IsRestored,                  // every item (batch rows) or this item is back
        IsBusy,                      // batch rows: its put-back runs
        Icon,                        // item rows: "arrow.uturn.backward.circle.fill" or "trash"
        PathText,                    // item rows: the path as PathLabel writes it
        SizeText,                    // item rows: the size
    };
    Q_ENUM(Role)

    using Undo = std::function<QCoro::Task<void>(QString)>;

    // `core` must outlive the model. Nothing is read until reload().
    TrashHistoryModel(Core& core, Undo undo, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Empty once the log has been read and holds no batch; before its first answer, `reading`.
    bool isEmpty() const { return m_read && m_batches.isEmpty(); }
    bool reading() const { return !m_read; }
    QString expandedBatch() const { return m_expanded.value_or(QString()); }
    const QList<TrashBatch>& batches() const { return m_batches; }
    const QList<TrashLogItem>& items() const { return m_items; }

    // Reads the batches and then the open batch's items; a newer reload wins over an older
    // one whose answer comes late. A failure reads as an empty log.
    Q_INVOKABLE void reload();
    // Opens `batch` (closing the open one) or closes it when it is the open one; its items
    // are read anew.
    Q_INVOKABLE void toggle(const QString& batch);
    // Puts the batch back through `undo`; ignored while a put-back of it runs.
    Q_INVOKABLE void putBack(const QString& batch);

    // The size and date line of a batch: "1.2 MB · <date>", "—" for a time of 0; once part of
    // it is back, the size still in the Trash and "N of M put back" before the date.
    static QString detail(const TrashBatch& batch);

  signals:
    // New batches or items are shown.
    void loaded();
    // A put-back that this model started has finished.
    void putBackFinished(const QString& batch);

  private:
    struct Row {
        int batch;      // index in m_batches
        int item = -1;  // index in m_items, -1 for the batch row
    };

    static QCoro::Task<void> reloadTask(QPointer<TrashHistoryModel> self, Core* core, quint64 generation);
    static QCoro::Task<void> itemsTask(QPointer<TrashHistoryModel> self, Core* core, QString batch);
    static QCoro::Task<void> putBackTask(QPointer<TrashHistoryModel> self, Undo undo, QString batch);
    static QCoro::Task<QList<TrashLogItem>> readItems(Core* core, QString batch);
    void publish(QList<TrashBatch> batches, QList<TrashLogItem> items);
    // The rows for `batches` with `items` under the open batch.
    QList<Row> layout(const QList<TrashBatch>& batches, const QList<TrashLogItem>& items) const;

    Core& m_core;
    const Undo m_undo;
    QList<TrashBatch> m_batches;
    std::optional<QString> m_expanded;
    QList<TrashLogItem> m_items;
    QList<Row> m_rows;
    QSet<QString> m_busy;
    quint64 m_generation = 0;
    bool m_read = false;  // a reply of the log has come
};
