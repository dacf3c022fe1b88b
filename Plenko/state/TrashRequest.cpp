/*
 * Gives each new request its own random id and splits its items by one path test, so that
 * library() and files() together hold every item exactly once.
 */
#include "TrashRequest.h"

TrashRequest::TrashRequest(QList<TrashItem> items_, QString source_, QMap<QString, QString> sourceOf_)
    : id(QUuid::createUuid()),
      items(std::move(items_)),
      source(std::move(source_)),
      sourceOf(std::move(sourceOf_)) {}

bool TrashRequest::isLibraryPath(const QString& path) {
    // The slash is part of the match, so a path that ends in ".photoslibrary" counts as an
    // ordinary file.
    return path.contains(QLatin1String(".photoslibrary/")) || path.startsWith(QLatin1String("photos://"));
}

QList<TrashItem> TrashRequest::library() const {
    QList<TrashItem> out;
    for (const TrashItem& i : items)
        if (isLibraryPath(i.path)) out.append(i);
    return out;
}

QList<TrashItem> TrashRequest::files() const {
    QList<TrashItem> out;
    for (const TrashItem& i : items)
        if (!isLibraryPath(i.path)) out.append(i);
    return out;
}
