/*
 * Carries tags, download origin, comment, times and permission bits from one file to another.
 * read() gathers the attributes into a value that needs the file no longer, and apply() writes
 * them to another path later, while copyDates() and copyMode() need both files in place at once.
 */
#include "FileMeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <QFile>

namespace {

// apply() compares with the first entry only; a second name here would count as optional there.
constexpr const char* kAlways[] = {"user.xdg.tags"};
constexpr const char* kWithMetadata[] = {"user.xdg.origin.url", "user.xdg.referrer.url", "user.xdg.comment"};

}  // namespace

FileMeta FileMeta::read(const QString& path) {
    FileMeta meta;
    const QByteArray p = QFile::encodeName(path);
    auto readOne = [&](const char* name) {
        // A null buffer asks for the length only. A missing attribute gives -1 and an empty one 0;
        // neither is stored.
        const ssize_t size = ::lgetxattr(p.constData(), name, nullptr, 0);
        if (size <= 0) return;
        QByteArray value(size, Qt::Uninitialized);
        // The attribute may change in between: only an exact read counts.
        if (::lgetxattr(p.constData(), name, value.data(), size_t(size)) == size)
            meta.xattrs.insert(QString::fromLatin1(name), value);
    };
    for (const char* name : kAlways) readOne(name);
    for (const char* name : kWithMetadata) readOne(name);
    return meta;
}

void FileMeta::apply(const QString& path, bool keepMetadata) const {
    const QByteArray p = QFile::encodeName(path);
    for (auto it = xattrs.cbegin(); it != xattrs.cend(); ++it) {
        const bool always = it.key() == QLatin1String(kAlways[0]);
        if (!always && !keepMetadata) continue;
        const QByteArray name = it.key().toLatin1();
        ::lsetxattr(p.constData(), name.constData(), it.value().constData(), size_t(it.value().size()), 0);
    }
}

void FileMeta::copyDates(const QString& from, const QString& to) {
    struct stat st;
    if (::stat(QFile::encodeName(from).constData(), &st) != 0) return;
    // utimensat() takes the access time first, then the modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0);
}

void FileMeta::copyMode(const QString& from, const QString& to) {
    struct stat st;
    if (::stat(QFile::encodeName(from).constData(), &st) != 0) return;
    ::chmod(QFile::encodeName(to).constData(), st.st_mode & 0777);
}
