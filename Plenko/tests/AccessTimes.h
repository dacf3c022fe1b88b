// Access times for the tests of Plenko's own reads of a user's file: a file made to look opened
// before its last change, which a relatime mount moves on the next read, and its time read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <ctime>

namespace AccessTimes {

inline timespec of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {-1, 0};
    return st.st_atim;
}

// The access and status-change times (the latter moves whenever the access time is set).
struct Times {
    timespec accessed{}, changed{};
};

inline Times timesOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {{-1, 0}, {-1, 0}};
    return {st.st_atim, st.st_ctim};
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

// Reads the whole file as another program would, past the application's opens with O_NOATIME
// (the system call itself); the bytes read, -1 when it does not open.
inline long readAsAnotherProgram(const QString& path) {
    const long fd =
        ::syscall(SYS_openat, AT_FDCWD, QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return -1;
    char buffer[65536];
    long total = 0;
    for (ssize_t n; (n = ::read(int(fd), buffer, sizeof buffer)) > 0;) total += n;
    ::close(int(fd));
    return total;
}

// Whether a read moves access times in `folder` (it is not mounted noatime).
inline bool moveOnRead(const QString& folder) {
    struct statvfs vfs {};
    return ::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0 && !(vfs.f_flag & ST_NOATIME);
}

}  // namespace AccessTimes
