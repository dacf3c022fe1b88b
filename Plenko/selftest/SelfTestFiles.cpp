#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdlib>

#include "Maintenance.h"
#include "SelfTest.h"

namespace {

// Walks the folder depth first in listing order, never through a link, and appends every
// regular file with its links resolved.
void collect(const QByteArray& folder, QStringList& out) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collect(path, out);
        } else if (S_ISREG(st.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(path.constData(), resolved)) out.append(QFile::decodeName(resolved));
        }
    }
    ::closedir(dir);
}

}  // namespace

QStringList SelfTest::allFiles(const QString& root) {
    QStringList out;
    collect(QFile::encodeName(root), out);
    return out;
}

qint64 SelfTest::allocatedSize(const QString& root) {
    qint64 total = 0;
    QSet<QString> seen;
    for (const QString& path : allFiles(root)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        if (st.st_nlink > 1) {
            const QString key = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
            if (seen.contains(key)) continue;
            seen.insert(key);
        }
        total += qint64(st.st_blocks) * 512;
    }
    return total;
}

std::optional<QString> SelfTest::makeRunFolder() {
    // Below the home folder: not the shared /tmp (a guessable name could be planted there),
    // and not a folder the advisor protects or treats as application data.
    QByteArray name = QFile::encodeName(QDir::homePath()) + "/plenko-selftest-XXXXXX";
    if (!::mkdtemp(name.data())) return std::nullopt;
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (!::realpath(name.constData(), resolved)) return std::nullopt;
    return QFile::decodeName(resolved);
}

void SelfTest::removeTree(const QString& path) {
    Maintenance::removeForGood(path);
}
