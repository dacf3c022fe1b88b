// Moving items to the Trash and back: a request's files go to the Trash one after another and
// are recorded as one batch in the core's trash log, photo-library items are deleted from the
// library (its Recently Deleted) and recorded as a batch of their own, and a batch is put back.
// Nothing is ever lost or replaced: a file that cannot be moved stays where it is, and a file
// that cannot go back (its place is taken, its folder cannot be made) stays in the Trash. An
// item that is no longer there (moved or deleted from outside) is no failure: the index forgets
// it and the toast says it was already gone.
//
// None of the actions throws: every outcome is reported in the job list and in the window's
// toast and alert, and each ends by raising the index revision. GUI thread only; the moves run
// off it.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "BatchNames.h"
#include "TrashRequest.h"

class Activity;
class Core;
class IndexRevision;
class Notices;
class Permissions;
class PhotosLibrary;
class Trash;

class TrashActions final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The Trash actions belong to AppState")

  public:
    // Everything given must outlive the actions (and their tasks). `openURL` opens the photo
    // library's application when an undo meets items deleted from the library.
    TrashActions(Core& core, Trash& trash, PhotosLibrary& photos, Activity& activity,
                 Permissions& permissions, Notices& notices, IndexRevision& revision,
                 std::function<void(const QUrl&)> openURL, QObject* parent = nullptr);

    // Moves the request's files to the Trash one after another off the GUI thread and records
    // them as one batch; Photos-library items are deleted from the library after the files.
    QCoro::Task<void> performTrash(TrashRequest request);
    // Deletes Photos-library items (they go to the library's Recently Deleted).
    QCoro::Task<void> deleteFromPhotos(QList<TrashItem> items);
    // Puts back every file of the batch that is still in the Trash, never over anything.
    QCoro::Task<void> undo(QString batch);

    // Whether a path left with the `originals` of a moved() signal: it is one of them or lies
    // in one of those folders. Made once for a signal and asked for each selected path (a few
    // set lookups each), so that every page drops from its selection what went.
    static std::function<bool(const QString&)> leftWith(const QStringList& originals);

  signals:
    // The original paths of what left its place: files and folders moved to the Trash, items
    // deleted from the photo library, and items that were gone already when their move came.
    // Lists that hold their own copy of the index's files drop them; the others reload with
    // the revision.
    void moved(const QStringList& originals);
    // The original paths of what a Put Back brought back.
    void putBack(const QStringList& originals);

  private:
    static QCoro::Task<void> trashTask(QPointer<TrashActions> self, TrashRequest request);
    static QCoro::Task<void> photosTask(QPointer<TrashActions> self, QList<TrashItem> items);
    static QCoro::Task<void> undoTask(QPointer<TrashActions> self, QString batch);
    // Writes the batch's rows to the trash log; the failure's text, if the core refuses.
    static QCoro::Task<std::optional<QString>> recordBatch(Core* core, QString batch, QString source,
                                                           nlohmann::json items);

    Core& m_core;
    Trash& m_trash;
    PhotosLibrary& m_photos;
    Activity& m_activity;
    Permissions& m_permissions;
    Notices& m_notices;
    IndexRevision& m_revision;
    std::function<void(const QUrl&)> m_openURL;
    BatchNames m_batchNames;
};
