// AppState's hand-off to the shrink queues: routing items between the media and the document
// engine, the page switch or toast that confirms it, folder archiving requests and the
// folder map.
#include <QFileInfo>

#include "AppState.h"
#include "Fmt.h"
#include "ShrinkEngine.h"

std::pair<qsizetype, qsizetype> AppState::queueForShrink(const QList<TrashItem>& items) {
    QList<TrashItem> media;
    QList<TrashItem> docs;
    for (const TrashItem& item : items) {
        const QFileInfo info(item.path);
        if (info.exists() && info.isDir()) {
            // Each engine takes from the folder what it can handle.
            media.append(item);
            docs.append(item);
        } else if (!ShrinkEngine::allowed(item.path)) {
            media.append(item);  // the media engine refuses it again and drops it
        } else if (m_services->shrinkDocs()->encoderIndex(item.path)) {
            docs.append(item);
        } else {
            media.append(item);
        }
    }
    const qsizetype mediaBefore = m_services->shrinkMedia()->jobs().size();
    const qsizetype docsBefore = m_services->shrinkDocs()->jobs().size();
    m_services->shrinkMedia()->add(media);
    m_services->shrinkDocs()->add(docs);
    return {m_services->shrinkMedia()->jobs().size() - mediaBefore,
            m_services->shrinkDocs()->jobs().size() - docsBefore};
}

namespace {

QString bothQueues(qsizetype media, qsizetype docs) {
    return QStringLiteral("Added ") + QString::number(media) + QStringLiteral(" to Media, ") +
           QString::number(docs) + QStringLiteral(" to Documents");
}

}  // namespace

void AppState::compress(const QList<TrashItem>& items) {
    const auto [media, docs] = queueForShrink(items);
    // Shrink Media also when nothing was queued.
    setPage(media == 0 && docs >= 1 ? Page::shrinkDocs : Page::shrinkMedia);
    // Otherwise the page switch is the confirmation.
    if (media >= 1 && docs >= 1) setToast(Toast(bothQueues(media, docs)));
}

void AppState::addToShrinker(const QList<TrashItem>& items) {
    const auto [media, docs] = queueForShrink(items);
    QString text;
    if (media >= 1 && docs >= 1)
        text = bothQueues(media, docs);
    else if (media >= 1)
        text = QStringLiteral("Added ") + Fmt::count(media, QStringLiteral("item")) +
               QStringLiteral(" to Shrink Media");
    else if (docs >= 1)
        text = QStringLiteral("Added ") + Fmt::count(docs, QStringLiteral("item")) +
               QStringLiteral(" to Shrink Documents");
    else
        text = QStringLiteral("Already in Shrink");
    setToast(Toast(text));
}

void AppState::requestArchive(const QString& path, qint64 size, DocSettings::ArchiveFormat format) {
    if (ShrinkEngine::canArchive(path)) {
        setPendingArchive(ArchiveRequest{path, size, format});
        return;
    }
    setError(displayPath(path) +
             QStringLiteral(" can't be archived here: it's a protected location, an app or a package."));
}

void AppState::showInFolderMap(const QString& path) {
    setFocusPath(path);
    setPage(Page::browse);
}
