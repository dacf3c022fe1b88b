/*
 * Turns stat's count of 512-byte blocks into bytes, so a sparse file counts below its length.
 */
#include "FileSize.h"

#include <sys/stat.h>

#include <QFile>

namespace FileSize {

std::optional<qint64> onDisk(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return qint64(st.st_blocks) * 512;
}

}  // namespace FileSize
