/*
 * Chooses a placeholder symbol from a path's text alone. symbol() settles empty paths and folders
 * itself, then looks the last path part up in a cache and calls symbolOfName() only for a name it
 * has not stored, which asks the MIME database by extension. The cache belongs to one thread, so
 * it needs no lock.
 */
#include "ThumbIcon.h"

#include <QHash>
#include <QMimeDatabase>

QString ThumbIcon::symbol(const QString& path, bool folder) {
    if (path.isEmpty()) return QStringLiteral("doc");
    // A library item is never shown as a folder, whatever the folder flag says.
    const bool isLibraryItem = path.startsWith(QLatin1String("photos://"));
    if (!isLibraryItem && folder) return QStringLiteral("folder");

    const QString name = path.section(QLatin1Char('/'), -1);
    // By name alone from here on: a view showing the same files again asks the database once.
    thread_local QHash<QString, QString> knownByKind[2];  // files, library items
    QHash<QString, QString>& known = knownByKind[isLibraryItem];
    const auto found = known.constFind(name);
    if (found != known.constEnd()) return *found;
    const QString symbol = symbolOfName(name, isLibraryItem);
    // Emptied whole before the insert, so a table never holds more than 4096 names.
    if (known.size() >= 4096) known.clear();  // a bound, above a few screens of tiles
    known.insert(name, symbol);
    return symbol;
}

QString ThumbIcon::symbolOfName(const QString& name, bool isLibraryItem) {
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString type = mime.name();
    if (type.startsWith(QLatin1String("image/"))) return QStringLiteral("photo");
    if (type.startsWith(QLatin1String("video/"))) return QStringLiteral("film");
    if (type.startsWith(QLatin1String("audio/"))) return QStringLiteral("waveform");
    // Has to follow the three checks above, or a library video would become a "photo".
    if (isLibraryItem) return QStringLiteral("photo");
    const auto is = [&mime](const char* parent) { return mime.inherits(QLatin1String(parent)); };
    if (is("application/x-archive") || is("application/zip") || is("application/x-tar") ||
        is("application/gzip") || is("application/x-compressed-tar") || is("application/x-7z-compressed") ||
        is("application/x-xz") || is("application/x-bzip2") || is("application/vnd.rar") ||
        is("application/zstd"))
        return QStringLiteral("archivebox");
    if (is("text/plain") || is("application/pdf") ||
        type.startsWith(QLatin1String("application/vnd.oasis")) ||
        type.startsWith(QLatin1String("application/vnd.openxmlformats")) ||
        type == QLatin1String("application/msword"))
        return QStringLiteral("doc.text");
    return QStringLiteral("doc");
}
