// Keeps a file or folder from being changed while it lives, by root too, where permission bits
// stop nothing (CI runs the tests as root): as root it is marked immutable, so a marked file
// cannot be written or removed and nothing in a marked folder can be added or removed. An
// ordinary user, who may not mark files, loses the write right on `fallback` instead (by default
// the path itself).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>

class Immutable {
  public:
    explicit Immutable(const QString& path, const QString& fallback = QString())
        : m_path(path), m_fallback(fallback.isEmpty() ? path : fallback) {
        if (::geteuid() == 0) {
            m_flagged = mark(true);
            if (!m_flagged) m_error = QString::fromLocal8Bit(std::strerror(errno));
        } else if (!QFile::setPermissions(m_fallback, QFile::ReadOwner | QFile::ExeOwner)) {
            m_error = QStringLiteral("cannot take the write right away");
        }
    }
    ~Immutable() { release(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    // Empty when the path is protected, else why not.
    QString error() const { return m_error; }

    // The path can be changed again.
    void release() {
        if (m_flagged) m_flagged = !mark(false);
        if (::geteuid() != 0)
            QFile::setPermissions(m_fallback, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

  private:
    bool mark(bool on) {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    QString m_path;
    QString m_fallback;
    bool m_flagged = false;
    QString m_error;
};
