#include "SameBytes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <memory>

#include "AccessTime.h"

namespace {

constexpr size_t kBlock = 1 << 20;

// An open regular file, not reached through a link; closed with the object.
struct Opened {
    int fd = -1;
    struct stat st {};

    explicit Opened(const QString& path) {
        const QByteArray local = QFile::encodeName(path);
        struct stat link {};
        if (::lstat(local.constData(), &link) != 0 || !S_ISREG(link.st_mode)) return;
        fd = AccessTime::openForReading(local);
        // The file opened must be the one looked at: a link put in its place is not followed.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != link.st_dev || st.st_ino != link.st_ino)) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Opened() {
        if (fd >= 0) ::close(fd);
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
};

// Reads up to `n` bytes at `offset`; the count, or -1 on a failure.
ssize_t readAt(int fd, char* into, size_t n, off_t offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, into + got, n - got, offset + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

}  // namespace

namespace SameBytes {

bool same(const QString& a, const QString& b) {
    const Opened first(a);
    const Opened second(b);
    if (first.fd < 0 || second.fd < 0 || first.st.st_size != second.st.st_size) return false;
    // One file under two names holds its bytes once: no other copy of them stays.
    if (first.st.st_dev == second.st.st_dev && first.st.st_ino == second.st.st_ino) return false;
    const std::unique_ptr<char[]> one(new char[kBlock]);
    const std::unique_ptr<char[]> two(new char[kBlock]);
    for (off_t at = 0;; at += off_t(kBlock)) {
        const ssize_t n = readAt(first.fd, one.get(), kBlock, at);
        const ssize_t m = readAt(second.fd, two.get(), kBlock, at);
        if (n < 0 || n != m || std::memcmp(one.get(), two.get(), size_t(n)) != 0) return false;
        if (size_t(n) < kBlock) return at + n == first.st.st_size;
    }
}

QString firstSame(const QString& path, const QStringList& others) {
    for (const QString& other : others)
        if (same(path, other)) return other;
    return QString();
}

}  // namespace SameBytes
