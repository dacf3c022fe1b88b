/*
 * Sorts handed-over items into one list per engine, adds both lists, and measures the outcome by
 * how far each job queue grew.
 */
#include "ShrinkHandOff.h"

#include <QFileInfo>

#include "ShrinkEngine.h"

std::pair<qsizetype, qsizetype> ShrinkHandOff::queue(ShrinkEngine& media, ShrinkEngine& docs,
                                                     const QList<TrashItem>& items) {
    QList<TrashItem> toMedia;
    QList<TrashItem> toDocs;
    for (const TrashItem& item : items) {
        const QFileInfo info(item.path);
        if (info.exists() && info.isDir()) {
            toMedia.append(item);
            toDocs.append(item);
        } else if (!ShrinkEngine::allowed(item.path)) {
            toMedia.append(item);  // the media engine refuses it again and drops it
        } else if (docs.encoderIndex(item.path)) {
            toDocs.append(item);
        } else {
            toMedia.append(item);
        }
    }
    // The lists' own lengths would not do as the result: refused files are dropped, and a folder
    // is one item here whatever it yields.
    const qsizetype mediaBefore = media.jobs().size();
    const qsizetype docsBefore = docs.jobs().size();
    media.add(toMedia);
    docs.add(toDocs);
    return {media.jobs().size() - mediaBefore, docs.jobs().size() - docsBefore};
}

bool ShrinkHandOff::takes(const ShrinkEngine& media, const ShrinkEngine& docs, const QString& path) {
    return ShrinkEngine::allowed(path) && (media.encoderIndex(path) || docs.encoderIndex(path));
}
