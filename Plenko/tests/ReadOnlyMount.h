// A read-only mount of the test's own, undone at destruction: a bind mount of a folder of the
// test folder's file system made read-only (as `mount --bind` and `mount -o remount,bind,ro`
// make it), or a small tmpfs filled and then made read-only, standing for a disk. Only root may
// mount; why() says why there is no mount.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

class ReadOnlyMount {
  public:
    // Binds the folder `source` at the folder `at` (made when missing), read-only.
    static ReadOnlyMount bind(const QString& source, const QString& at) {
        ReadOnlyMount m;
        m.mountAt(at, [&] {
            return ::mount(QFile::encodeName(source).constData(), QFile::encodeName(at).constData(), nullptr,
                           MS_BIND, nullptr);
        });
        return m;
    }
    // Mounts a 4 MB tmpfs at `at` (made when missing), lets `fill` write to it and then makes it
    // read-only.
    static ReadOnlyMount disk(const QString& at, const std::function<void()>& fill) {
        ReadOnlyMount m;
        m.mountAt(at, [&] {
            const int done =
                ::mount("plenko-ro-disk", QFile::encodeName(at).constData(), "tmpfs", 0, "size=4m");
            if (done == 0) fill();
            return done;
        });
        return m;
    }
    ReadOnlyMount(ReadOnlyMount&& other) noexcept
        : m_at(std::exchange(other.m_at, QString())), m_why(std::move(other.m_why)) {}
    ReadOnlyMount(const ReadOnlyMount&) = delete;
    ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
    ~ReadOnlyMount() {
        // A file still open on it keeps it busy: it is then detached, never left behind.
        if (!m_at.isEmpty() && ::umount(QFile::encodeName(m_at).constData()) != 0)
            ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }

    // Empty when the read-only mount is in place, else why not.
    const QString& why() const { return m_why; }

  private:
    ReadOnlyMount() = default;

    void mountAt(const QString& at, const std::function<int()>& mountIt) {
        if (::geteuid() != 0) {
            m_why = QStringLiteral("mounting needs root");
            return;
        }
        QDir().mkpath(at);
        if (mountIt() != 0) {
            m_why = QStringLiteral("cannot mount at ") + at + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        m_at = at;
        if (::mount(nullptr, QFile::encodeName(at).constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0)
            m_why = QStringLiteral("cannot make the mount read-only: ") +
                    QString::fromLocal8Bit(std::strerror(errno));
    }

    QString m_at;
    QString m_why;
};
