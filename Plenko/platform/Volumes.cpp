#include "Volumes.h"

#include <sys/stat.h>

#include <QFile>

#include "FileMove.h"

namespace Volumes {

std::optional<QString> topOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return highestOn(path, st.st_dev);
}

QString highestOn(const QString& from, dev_t dev) {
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
