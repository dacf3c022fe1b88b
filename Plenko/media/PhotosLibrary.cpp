/*
 * Works out a photo's library identifier from its path alone, and answers requests as a system
 * without a photo library would. shared() hands out one UnavailablePhotosLibrary, whose methods
 * report restricted access, delete nothing and preview just files readable on disk. localID() and
 * cancelled() do not depend on that object: one parses a string, the other inspects an exception.
 */
#include "PhotosLibrary.h"

#include <QFileInfo>

namespace {

bool isHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// 36 characters: hexadecimal digits of either case in groups of 8-4-4-4-12, joined by "-".
bool isUUID(const QString& s) {
    if (s.size() != 36) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != QLatin1Char('-') : !isHex(s[i])) return false;
    }
    return true;
}

const QString kPhotosScheme = QStringLiteral("photos://");

}  // namespace

PhotosLibrary& PhotosLibrary::shared() {
    static UnavailablePhotosLibrary library;
    return library;
}

std::optional<QString> PhotosLibrary::localID(const QString& path) {
    if (path.startsWith(kPhotosScheme)) {
        const QStringList parts = path.mid(kPhotosScheme.size()).split(QLatin1Char('/'), Qt::KeepEmptyParts);
        if (parts.size() < 3 || !isUUID(parts[0])) return std::nullopt;
        return parts[0] + QLatin1Char('/') + parts[1] + QLatin1Char('/') + parts[2];
    }
    if (path.contains(QLatin1String(".photoslibrary/originals/"))) {
        QString stem = path.section(QLatin1Char('/'), -1);
        if (const qsizetype dot = stem.lastIndexOf(QLatin1Char('.')); dot >= 0) stem.truncate(dot);
        // Cuts a suffix after the UUID: U_1_105_c.jpeg has become U_1_105_c and now becomes U.
        if (const qsizetype underscore = stem.indexOf(QLatin1Char('_')); underscore >= 0)
            stem.truncate(underscore);
        if (!isUUID(stem)) return std::nullopt;
        return stem.toUpper() + QStringLiteral("/L0/001");
    }
    return std::nullopt;
}

// The domain is checked along with the code, since the same number in another domain may mean
// something else. Other exception types give false.
bool PhotosLibrary::cancelled(const std::exception& error) {
    const auto* photos = dynamic_cast<const PhotosError*>(&error);
    if (!photos) return false;
    const bool known =
        photos->domain() == PhotosError::Domain::photos || photos->domain() == PhotosError::Domain::general;
    return known && photos->code() == PhotosError::userCancelledCode;
}

QCoro::Task<std::optional<QImage>> PhotosLibrary::thumbnail(QString, int) {
    co_return std::nullopt;
}

QCoro::Task<PhotosAccess> UnavailablePhotosLibrary::requestAccess() {
    co_return PhotosAccess::restricted;
}

// The error is thrown inside the coroutine, so the caller meets it when awaiting the task.
QCoro::Task<QUrl> UnavailablePhotosLibrary::previewFile(QString path) {
    // Without a library no item has an asset. A file inside a library folder that can be read
    // is its own preview; anything else needs the library.
    const QFileInfo file(path);
    if (!path.startsWith(kPhotosScheme) && file.isFile() && file.isReadable())
        co_return QUrl::fromLocalFile(path);
    throw CoreError(QStringLiteral("Allow Photos access to preview, delete and shrink these"));
}

// Reports each item as missing, so the caller can tell that none was deleted.
QCoro::Task<PhotosDeletion> UnavailablePhotosLibrary::remove(QList<PhotosItem> items) {
    PhotosDeletion none;
    for (const PhotosItem& item : items) none.missing.append(item.path);
    co_return none;
}

QCoro::Task<qint64> UnavailablePhotosLibrary::removeIDs(QStringList) {
    co_return 0;
}
