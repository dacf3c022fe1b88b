/*
 * Opens the path without blocking and judges the descriptor, not the name, so the answer holds for
 * what was opened.
 */
#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

namespace RegularFile {

std::optional<QString> refusal(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known || S_ISREG(st.st_mode)) return std::nullopt;
    const QString last = QFileInfo(path).fileName();
    // A path ending in a slash, such as "/tmp/", has no last component, so it is named whole.
    return (last.isEmpty() ? path : last) + QStringLiteral(" is not a regular file");
}

}  // namespace RegularFile
