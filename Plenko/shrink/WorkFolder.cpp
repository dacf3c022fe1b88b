/*
 * Gives a job a folder of its own and deletes it with everything inside when the object goes away.
 * The path is stored only once the folder exists, so the destructor removes just what this object
 * made. Removal is silent: entries that can't be deleted are left behind without an error.
 */
#include "WorkFolder.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFile>
#include <QUuid>

#include "CoreError.h"
#include "ShrinkJournal.h"

WorkFolder::WorkFolder(const QString& prefix) {
    const std::optional<QString> temp = ShrinkJournal::runFolder();
    if (!temp) throw CoreError(QStringLiteral("No private temporary folder is available"));
    const QString path =
        *temp + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Exclusive: a name that exists is never taken over.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw CoreError(QString::fromLocal8Bit(::strerror(errno)));
    m_path = path;
}

// Unpacked folders may lack their write or search bits, so each folder gets them back before it
// is emptied.
void WorkFolder::removeTree(const QByteArray& path) {
    struct stat st;
    // lstat looks at a link itself, so a symbolic link to a folder is unlinked and the tree it
    // points to stays untouched.
    if (::lstat(path.constData(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(path.constData());
        return;
    }
    ::chmod(path.constData(), 0700);
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..") continue;
            removeTree(path + '/' + name);
        }
        ::closedir(dir);
    }
    ::rmdir(path.constData());
}

WorkFolder::~WorkFolder() {
    if (!m_path.isEmpty()) removeTree(QFile::encodeName(m_path));
}

std::optional<qint64> WorkFolder::freeSpace(const QString& path) {
    struct statvfs st;
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    // Counts blocks open to ordinary users, leaving out the reserve for root. Both factors are
    // widened before multiplying.
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}
