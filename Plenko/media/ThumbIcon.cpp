#include "ThumbIcon.h"

#include <QFileInfo>
#include <QMimeDatabase>

QString ThumbIcon::symbol(const QString& path) {
    if (path.isEmpty()) return QStringLiteral("doc");
    const bool isLibraryItem = path.startsWith(QLatin1String("photos://"));
    if (!isLibraryItem && QFileInfo(path).isDir()) return QStringLiteral("folder");

    static const QMimeDatabase db;
    const QString name = path.section(QLatin1Char('/'), -1);
    const QMimeType mime = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    const QString type = mime.name();
    if (type.startsWith(QLatin1String("image/"))) return QStringLiteral("photo");
    if (type.startsWith(QLatin1String("video/"))) return QStringLiteral("film");
    if (type.startsWith(QLatin1String("audio/"))) return QStringLiteral("waveform");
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
