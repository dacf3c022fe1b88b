#include "OwnFiles.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "noatime.h"

namespace OwnFiles {

namespace {

QByteArray absolute(const QString& path) {
    return QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

// SQLite opens its files past the check that keeps them from the rest of the process (with
// O_NOATIME still: it opens more than the files kept). Set once, before any file is kept; every
// SQLite connection of the process shares the setting.
void openSQLiteFilesItself() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&plenko_raw_open));
    });
}

}  // namespace

void keep(const QString& path) {
    if (path.isEmpty()) return;
    openSQLiteFilesItself();
    (void)plenko_keep_own_file(absolute(path).constData());
}

void release(const QString& path) {
    if (!path.isEmpty()) plenko_release_own_file(absolute(path).constData());
}

bool isOwn(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && plenko_is_own_file(&st);
}

Held::Held(const QString& path) {
    reset(path);
}

Held::~Held() {
    release(m_path);
}

void Held::reset(const QString& path) {
    if (path == m_path) return;
    keep(path);
    release(m_path);
    m_path = path;
}

}  // namespace OwnFiles
