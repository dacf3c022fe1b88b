// The History page's Shrunk tab: the core's edit log as one flat list, each batch a row
// followed, when it is open, by one row per shrunk file. Any number of batches may be open.
// What a file row shows about the disk (whether the smaller copy is still there, where the
// original is now, whether a Photos copy is still in the library) is looked up off the GUI
// thread when the rows load, never while they are drawn. Undo goes to the `undo` function it
// was given (ShrinkEngine::undo in the application) and is refused for a row or batch whose
// last undo still runs.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "EditItem.h"

class Core;

class EditHistoryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Belongs to a HistoryModel")
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY loaded)

  public:
    enum class Role {
        IsBatch = Qt::UserRole + 1,
        Batch,       // the batch key
        IsOpen,      // batch rows
        Title,       // batch rows: "3 files · 12 MB → 4 MB"
        Detail,      // batch rows: date · detail
        Saved,       // batch rows: what the files that replaced their originals freed, "−8 MB"; empty
                     // when none did
        Copies,      // batch rows: "The copies take 4 MB, originals kept" for the files saved
                     // beside their originals; empty when there are none
        IsUndone,    // the batch (all its files) or the file is undone
        UndoHelp,    // batch rows: the help of Undo All; file rows: the help of Undo
        IsBusy,      // an undo of this batch or file runs
        Name,        // file rows: the original's file name
        OutputName,  // file rows: "→ " + the copy's file name
        Percent,     // file rows: "−62%" (or "+N%" for a copy that grew)
        ItemDetail,  // file rows: the encoder's detail
        Status,      // file rows: where the original and the copy are now
        BeforePath,  // file rows: the picture on the left (empty: a question mark)
        AfterPath,   // file rows: the picture on the right (empty: a question mark)
        BeforeSize,
        AfterSize,
        Action,              // file rows: "Quick Look", "Compare" or empty
        CanUndo,             // file rows
        RevealOutputText,    // file rows: "Open Photos", "Reveal Compressed File" or empty
        RevealOriginalText,  // file rows: "Reveal Original in Trash", "Reveal Original" or empty
    };
    Q_ENUM(Role)

    // What a file row knows of the disk and the library, read off the GUI thread.
    struct Found {
        bool isPhotos = false;
        bool outExists = false;
        std::optional<QString> orig;  // for a file: EditItem::originalNow(); none for Photos
    };

    using Undo = std::function<QCoro::Task<void>(QList<EditItem>)>;
    // Whether a Photos item's smaller copy is still there (any thread); also true when the
    // library cannot be read.
    using PhotoExists = std::function<bool(const QString& photosPath)>;
    // Opens Quick Look over `paths` with `current` shown first (empty: the first).
    using QuickLook = std::function<void(const QStringList& paths, const QString& current)>;

    EditHistoryModel(Core& core, Undo undo, PhotoExists photoExists, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool isEmpty() const { return m_batches.isEmpty(); }
    const QList<EditBatch>& batches() const { return m_batches; }

    // Reads the batches, then the files of every open batch; a newer reload wins.
    Q_INVOKABLE void reload();
    Q_INVOKABLE void toggle(const QString& batch);
    // Reads the batch's files afresh and undoes all of them (the undone ones are skipped).
    Q_INVOKABLE void undoBatch(const QString& batch);
    // Undoes the file of row `row`.
    Q_INVOKABLE void undoRow(int row);
    // The paths of row `row` for Quick Look and the reveal actions ({} when none).
    Q_INVOKABLE QStringList quickLookPaths(int row) const;
    Q_INVOKABLE QString quickLookCurrent(int row) const;
    Q_INVOKABLE QString outputPath(int row) const;
    Q_INVOKABLE QString originalNowPath(int row) const;

    // The status line of a file row.
    static QString status(const EditItem& item, const Found& found);
    // "−" + the saving in whole percent (halves away from zero); 0 when `before` is below 1;
    // a copy larger than its original reads "+N%".
    static QString percent(qint64 before, qint64 after);
    // What the disk and the library say of `item` (any thread).
    static Found look(const EditItem& item, const PhotoExists& photoExists);

  signals:
    void loaded();

  private:
    struct File {
        EditItem item;
        Found found;
    };
    struct Row {
        int batch;
        int file = -1;  // index in m_files[batch key], -1 for the batch row
    };

    static QCoro::Task<void> reloadTask(QPointer<EditHistoryModel> self, quint64 generation);
    static QCoro::Task<void> loadTask(QPointer<EditHistoryModel> self, QString batch);
    static QCoro::Task<QList<File>> readFiles(Core* core, QString batch, PhotoExists photoExists);
    static QCoro::Task<void> undoBatchTask(QPointer<EditHistoryModel> self, QString batch);
    static QCoro::Task<void> undoTask(QPointer<EditHistoryModel> self, Undo undo, QList<EditItem> items,
                                      QString busyKey);
    void publish(QList<EditBatch> batches, QHash<QString, QList<File>> files);
    QList<Row> layout(const QList<EditBatch>& batches, const QHash<QString, QList<File>>& files) const;
    const File* fileAt(int row) const;

    Core& m_core;
    const Undo m_undo;
    const PhotoExists m_photoExists;
    QList<EditBatch> m_batches;
    QSet<QString> m_expanded;
    QHash<QString, QList<File>> m_files;
    QList<Row> m_rows;
    QSet<QString> m_busy;  // batch keys and "item:<id>"
    quint64 m_generation = 0;
};
