// Requests that wait for a confirmation in the main window: moving items to the Trash (shown
// by the trash confirmation sheet while it is AppState's pendingTrash) and packing a folder
// into an archive (AppState's pendingArchive).
#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "ArchiveFormat.h"

struct TrashItem {
    QString path;
    qint64 size = 0;
    bool isFolder = false;  // as the index knows it; the sheet shows a folder's symbol

    bool operator==(const TrashItem&) const = default;
};

struct TrashRequest {
    QUuid id;  // fixed at creation
    QList<TrashItem> items;
    QString source;                   // "manual", "cleanup", "duplicates", "caches", ...
    QMap<QString, QString> sourceOf;  // a per-path source in place of `source`
    // Copies a clean-up plan left on disk so that one copy of each group of identical files it
    // moves stays; the confirmation names them.
    QStringList kept;
    // The paths that go as extra copies of identical files. Right before it moves, each is
    // compared by its bytes with a copy that stays; one that matches none stays where it is.
    QSet<QString> copies;

    TrashRequest(QList<TrashItem> items, QString source, QMap<QString, QString> sourceOf = {});

    // The items of the Photos library (a path containing ".photoslibrary/" or beginning with
    // "photos://") and all the others, each in the order of `items`.
    QList<TrashItem> library() const;
    QList<TrashItem> files() const;

    // The Photos-library test both lists use.
    static bool isLibraryPath(const QString& path);
};

struct ArchiveRequest {
    QString path;  // the folder to pack; the request's identity
    qint64 size = 0;
    ArchiveFormat format = ArchiveFormat::tarXz;
};
