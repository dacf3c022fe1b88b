/*
 * Answers each permission question by trying the file system itself: parsing the sandbox's info
 * file, opening a folder, asking for mount flags or opening the recent-files list. The functions
 * share no state; the flags mountFlags() returns have the form lastUsed() takes for its fallback.
 */
#include "AccessProbes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace AccessProbes {

Access sandboxFiles(const QString& infoFile) {
    if (!QFileInfo::exists(infoFile)) return Access::notApplicable;
    QFile file(infoFile);
    if (!file.open(QIODevice::ReadOnly)) return Access::denied;
    // A key file: read the one list by hand, so that the ";"-separated value stays whole.
    bool inContext = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inContext = line == QLatin1String("[Context]");
            continue;
        }
        if (!inContext || !line.startsWith(QLatin1String("filesystems="))) continue;
        const QString value = line.mid(int(qstrlen("filesystems=")));
        for (QString entry : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            entry = entry.trimmed();
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            // The whole remaining entry must match: "home:ro" becomes "home" and grants, while
            // "home/Music" does not.
            if (colon >= 0) entry.truncate(colon);  // ":ro", ":rw", ":create"
            if (entry == QLatin1String("home") || entry == QLatin1String("host")) return Access::granted;
        }
    }
    return Access::denied;
}

Access openDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at a link itself, so a dangling link counts as present and ends as denied when
    // opendir fails. Errors other than ENOENT also go on to opendir.
    if (::lstat(native.constData(), &st) != 0 && errno == ENOENT) return Access::notApplicable;
    DIR* dir = ::opendir(native.constData());
    if (!dir) return Access::denied;
    ::closedir(dir);
    return Access::granted;
}

std::optional<unsigned long> mountFlags(const QString& path) {
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return info.f_flag;
}

Access lastUsed(const QString& recentFiles, std::optional<unsigned long> flags) {
    QFile list(recentFiles);
    if (list.open(QIODevice::ReadOnly)) return Access::granted;
    if (!flags) return Access::unknown;
    // Reached only when the list did not open; a relatime mount still counts as granted.
    return (*flags & ST_NOATIME) ? Access::denied : Access::granted;
}

}  // namespace AccessProbes
