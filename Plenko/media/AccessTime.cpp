#include "AccessTime.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace AccessTime {

int openForReading(const QByteArray& localPath) {
    int fd;
    do {
        fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EPERM) return fd;
    // Not the user's file: O_NOATIME is refused, a plain read is still allowed.
    do {
        fd = ::open(localPath.constData(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openForReading(const QString& path) {
    return openForReading(QFile::encodeName(path));
}

QByteArray head(const QByteArray& localPath, int max) {
    const int fd = openForReading(localPath);
    if (fd < 0) return QByteArray();
    QByteArray out(max, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < max) {
        const ssize_t n = ::read(fd, out.data() + got, size_t(max - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    out.truncate(got);
    return out;
}

Keeper::Keeper(const QString& path) : Keeper(QStringList{path}) {}

Keeper::Keeper(const QStringList& paths) {
    m_kept.reserve(size_t(paths.size()));
    for (const QString& p : paths) {
        struct stat st {};
        QByteArray local = QFile::encodeName(p);
        if (!p.isEmpty() && ::stat(local.constData(), &st) == 0 && S_ISREG(st.st_mode))
            m_kept.push_back({std::move(local), st.st_atim});
    }
}

Keeper::~Keeper() {
    for (const Kept& k : m_kept) {
        struct stat st {};
        if (::stat(k.path.constData(), &st) != 0) continue;
        if (st.st_atim.tv_sec == k.accessed.tv_sec && st.st_atim.tv_nsec == k.accessed.tv_nsec) continue;
        // Only the access time: the modification time stays whatever it is now (UTIME_OMIT).
        // Fails (EPERM) for a file that is not the user's; nothing more can be done then.
        const timespec times[2] = {k.accessed, {0, UTIME_OMIT}};
        ::utimensat(AT_FDCWD, k.path.constData(), times, 0);
    }
}

}  // namespace AccessTime
