// Access times for the tests of Plenko's own reads of a user's file: a file made to look opened
// before its last change, which a relatime mount moves on the next read, and its time read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QString>
#include <ctime>

namespace AccessTimes {

inline timespec of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {-1, 0};
    return st.st_atim;
}

inline bool same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opened 500 days ago, changed 400 days ago; false when the times cannot be set.
inline bool makeOld(const QString& path) {
    constexpr time_t kDay = 86400;
    const time_t now = ::time(nullptr);
    const timespec times[2] = {{now - 500 * kDay, 0}, {now - 400 * kDay, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Whether a read moves access times in `folder` (it is not mounted noatime).
inline bool moveOnRead(const QString& folder) {
    struct statvfs vfs {};
    return ::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0 && !(vfs.f_flag & ST_NOATIME);
}

}  // namespace AccessTimes
