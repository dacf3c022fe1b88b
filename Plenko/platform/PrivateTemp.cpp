#include "PrivateTemp.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

// Whether `path` is a folder (not a link) of this user that only this user can enter, making it
// one (mode 0700, parents as needed) when it is missing. A folder of ours with a looser mode is
// tightened; one of someone else, or anything that is not a folder, is refused.
bool ensureOwnFolder(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !QDir().mkpath(path.left(slash))) return false;
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(p.constData(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0) return false;
    return true;
}

QString newName(const QString& prefix, const QString& suffix) {
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + suffix;
}

}  // namespace

namespace PrivateTemp {

std::optional<QString> folder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/'))) {
        const QString candidate = QDir::cleanPath(runtime) + QStringLiteral("/plenko");
        if (ensureOwnFolder(candidate)) return candidate;
    }
    return diskFolder();
}

std::optional<QString> diskFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return std::nullopt;
    const QString candidate = QDir::cleanPath(cache) + QStringLiteral("/Plenko/tmp");
    if (ensureOwnFolder(candidate)) return candidate;
    return std::nullopt;
}

std::optional<QString> createFile(const QString& prefix, const QString& suffix) {
    const auto dir = folder();
    if (!dir) return std::nullopt;
    const QString path = *dir + QLatin1Char('/') + newName(prefix, suffix);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return path;
}

std::optional<QString> createFolder(const QString& prefix) {
    const auto dir = folder();
    if (!dir) return std::nullopt;
    const QString path = *dir + QLatin1Char('/') + newName(prefix, QString());
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) return std::nullopt;
    return path;
}

File::File(const QString& prefix, const QString& suffix)
    : m_path(createFile(prefix, suffix).value_or(QString())) {}

File::~File() {
    if (!m_path.isEmpty()) ::unlink(QFile::encodeName(m_path).constData());
}

}  // namespace PrivateTemp
