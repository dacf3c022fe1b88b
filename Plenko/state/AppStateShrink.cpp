// AppState's hand-off to the shrink queues (the queues themselves are handed in): the page
// switch or toast that confirms it, folder archiving requests and the folder map.
#include "AppState.h"
#include "DisplayPath.h"
#include "Fmt.h"

namespace {

QString bothQueues(qsizetype media, qsizetype docs) {
    return QStringLiteral("Added ") + QString::number(media) + QStringLiteral(" to Media, ") +
           QString::number(docs) + QStringLiteral(" to Documents");
}

}  // namespace

void AppState::compress(const QList<TrashItem>& items) {
    const auto [media, docs] = m_queueForShrink(items);
    // Shrink Media also when nothing was queued.
    setPage(media == 0 && docs >= 1 ? Page::shrinkDocs : Page::shrinkMedia);
    // Otherwise the page switch is the confirmation.
    if (media >= 1 && docs >= 1) setToast(Toast(bothQueues(media, docs)));
}

void AppState::addToShrinker(const QList<TrashItem>& items) {
    const auto [media, docs] = m_queueForShrink(items);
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

bool AppState::shrinkable(const QString& path) const {
    return m_shrinkable && m_shrinkable(path);
}

void AppState::requestArchive(const QString& path, qint64 size, ArchiveFormat format) {
    if (m_canArchive(path)) {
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
