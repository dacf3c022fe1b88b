/*
 * Climbs from a path one parent at a time until the file system changes or "/" is reached.
 */
#include "Volumes.h"

#include <sys/stat.h>

#include <QFile>

#include "FileMove.h"
#include "corvane_bulk.h"

namespace Volumes {

std::optional<QString> topOf(const QString& path) {
    const std::optional<int64_t> fs = bulk::file_system_of(path.toStdString(), bulk::Link::no_follow);
    if (!fs) return std::nullopt;
    QString top = path;
    while (top != QLatin1String("/")) {
        const QString up = FileMove::parentOf(top);
        // A parent that cannot be looked at gives none, which differs from fs and ends the climb
        // too.
        if (bulk::file_system_of(up.toStdString(), bulk::Link::no_follow) != fs) break;
        top = up;
    }
    return top;
}

QString highestOn(const QString& from, dev_t dev) {
    // The caller vouches that `from` is on `dev`; only the folders above it are compared.
    QString top = from;
    while (top != QLatin1String("/")) {
        const QString up = FileMove::parentOf(top);
        struct stat above {};
        if (::lstat(QFile::encodeName(up).constData(), &above) != 0 || above.st_dev != dev) break;
        top = up;
    }
    return top;
}

QString nameOf(const QString& top) {
    if (top == QLatin1String("/")) return QStringLiteral("the system disk");
    return top.section(QLatin1Char('/'), -1);
}

}  // namespace Volumes
