#include "Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "FileMove.h"
#include "OwnIndex.h"
#include "Volumes.h"

namespace {

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

QString systemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

std::optional<struct stat> lstatOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return st;
}

// Flushes a folder's entries to the disk; 0 or the error.
int syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

// Writes all of `bytes` to `fd` and flushes them to the disk; 0 or the error.
int writeAndSync(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += put;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Whether `path` is a folder this user owns, and no link.
bool isOwnFolder(const QString& path) {
    const auto st = lstatOf(path);
    return st && S_ISDIR(st->st_mode) && st->st_uid == ::getuid();
}

// A folder this user owns that is no link, made (mode 0700) when missing.
bool ownFolder(const QString& path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return false;
    return isOwnFolder(path);
}

// Whether the folder `path` (a plain absolute path) is the top of its file system: "/", or a
// folder on another device than the one holding it. A link is no top, whatever it points to.
bool isVolumeTop(const QString& path) {
    if (path == QLatin1String("/")) return true;
    const auto st = lstatOf(path);
    const auto up = lstatOf(FileMove::parentOf(path));
    return st && up && S_ISDIR(st->st_mode) && st->st_dev != up->st_dev;
}

// Whether the file system holding the folder `path` is mounted read-only.
bool isReadOnly(const QString& path) {
    struct statvfs fs;
    return ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
}

// Whether "<top>/.Trash" may hold users' trashes: a sticky folder, no link.
bool isSharedTrash(const QString& path) {
    const auto st = lstatOf(path);
    return st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX);
}

// The trash of the volume whose top is `top`: "<top>/.Trash/<uid>" when "<top>/.Trash" is a
// sticky folder and no link, else "<top>/.Trash-<uid>"; none when neither can be had.
std::optional<QString> volumeTrash(const QString& top) {
    const QString base = top == QLatin1String("/") ? QString() : top;
    const QString uid = QString::number(::getuid());
    const QString shared = base + QStringLiteral("/.Trash");
    if (isSharedTrash(shared)) {
        if (ownFolder(shared + QLatin1Char('/') + uid)) return shared + QLatin1Char('/') + uid;
    }
    const QString own = base + QStringLiteral("/.Trash-") + uid;
    if (ownFolder(own)) return own;
    return std::nullopt;
}

}  // namespace

Trash& Trash::system() {
    static FreedesktopTrash trash;
    return trash;
}

QString FreedesktopTrash::homeTrash() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Trash"));
}

Trash::Moved FreedesktopTrash::moveToTrash(const QString& path) {
    const QString item = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // An item of a trash, or anything inside a trashed folder, is there already: moving it
    // again would only bury it in the trash of its own volume.
    for (QString p = item; p.size() > 1; p = FileMove::parentOf(p))
        if (trashFolderOf(p)) return Moved{QStringLiteral("Already in the Trash"), QString()};
    const auto st = lstatOf(item);
    if (!st) return Moved{systemText(errno), QString()};
    if (std::optional<QString> refused = OwnIndex::refusal(item)) return Moved{*refused, QString()};
    if (item == QLatin1String("/")) return Moved{QStringLiteral("No Trash folder takes it"), QString()};

    // The home trash for an item on its volume; the volume's own trash for any other.
    const QString home = homeTrash();
    if (!QFileInfo(home).isDir() && QDir().mkpath(home))
        QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto homeSt = lstatOf(home);
    const bool onHomeVolume = homeSt && homeSt->st_dev == st->st_dev;
    // Nothing leaves a read-only file system, whichever trash would take it: a copy would only
    // stand beside an original that stays.
    if (isReadOnly(FileMove::parentOf(item)))
        return Moved{onHomeVolume ? QStringLiteral("It is on a read-only file system")
                                  : QStringLiteral("The disk it is on is read-only"),
                     QString()};
    QString folder;
    QString recorded = item;  // the home trash records full paths, a volume's trash relative ones
    if (onHomeVolume) {
        folder = home;
    } else {
        const QString top = Volumes::highestOn(FileMove::parentOf(item), st->st_dev);
        // The trash is named by the top's real path: reached through a link among the folders
        // above the item (home/link-to-disk/x), the top's name is no volume's top, and a
        // location spelt through it is no trash that Put Back takes.
        const QString realTop = QFileInfo(top).canonicalFilePath();
        const std::optional<QString> trash = volumeTrash(realTop.isEmpty() ? top : realTop);
        if (!trash) return Moved{QStringLiteral("No Trash folder takes it"), QString()};
        folder = *trash;
        recorded = top == QLatin1String("/") ? item.mid(1) : item.mid(top.size() + 1);
    }
    for (const char* sub : {"/files", "/info"})
        if (!ownFolder(folder + QLatin1String(sub)))
            return Moved{QStringLiteral("The Trash folder cannot be used: ") + folder, QString()};

    // The info file is written whole and on the disk before the item moves: a trashed item
    // whose info file is empty or missing cannot be restored by any Trash tool.
    const QByteArray text =
        QByteArrayLiteral("[Trash Info]\nPath=") + encodedPath(recorded) +
        QByteArrayLiteral("\nDeletionDate=") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toUtf8() + '\n';
    const QString name = lastComponent(item);
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = n == 1 ? name : name + QLatin1Char('.') + QString::number(n);
        const QString info = folder + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo");
        const QString target = folder + QStringLiteral("/files/") + candidate;
        // The exclusive create reserves the name among other processes trashing at once.
        const int fd =
            ::open(QFile::encodeName(info).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Moved{
                QStringLiteral("The Trash's information file cannot be written: ") + systemText(errno),
                QString()};
        }
        if (lstatOf(target)) {  // an item without its info file: the name stays taken
            ::close(fd);
            QFile::remove(info);
            continue;
        }
        int err = writeAndSync(fd, text);
        if (::close(fd) != 0 && !err) err = errno;
        if (!err) err = syncFolder(folder + QStringLiteral("/info"));
        if (err) {
            QFile::remove(info);
            return Moved{QStringLiteral("The Trash's information file cannot be written: ") + systemText(err),
                         QString()};
        }
        bool copyStayed = false;
        if (std::optional<QString> failed = FileMove::withoutReplacing(item, target, &copyStayed)) {
            // A whole copy that had to stay keeps its info file, so that it can be put back.
            if (!copyStayed) QFile::remove(info);
            return Moved{*failed, copyStayed ? target : QString()};
        }
        syncFolder(folder + QStringLiteral("/files"));
        return Moved{std::nullopt, target};
    }
    return Moved{QStringLiteral("The Trash has no free name for it"), QString()};
}

QByteArray FreedesktopTrash::encodedPath(const QString& path) {
    return QUrl::toPercentEncoding(path, QByteArrayLiteral("/"));
}

std::optional<QString> FreedesktopTrash::originalPath(const QString& infoFile) {
    QFile file(infoFile);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Trash Info]";
        } else if (inGroup && line.startsWith("Path=")) {
            const QString recorded = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
            if (recorded.startsWith(QLatin1Char('/'))) return recorded;
            // A volume's trash records the path below the volume's top, the folder holding
            // ".Trash-<uid>" (or ".Trash/<uid>").
            QString top = FileMove::parentOf(FileMove::parentOf(QFileInfo(infoFile).absolutePath()));
            if (lastComponent(top) == QLatin1String(".Trash")) top = FileMove::parentOf(top);
            return QDir::cleanPath(top + QLatin1Char('/') + recorded);
        }
    }
    return std::nullopt;
}

std::optional<QString> FreedesktopTrash::trashFolderOf(const QString& trashed) {
    if (!FileMove::isPlainAbsolute(trashed)) return std::nullopt;
    const QString files = FileMove::parentOf(trashed);
    if (lastComponent(files) != QLatin1String("files")) return std::nullopt;
    const QString folder = FileMove::parentOf(files);
    // The home trash is where the user's settings put it, a link or not; its "files" is checked
    // as moveToTrash() makes it.
    if (folder == homeTrash()) return isOwnFolder(files) ? std::optional(folder) : std::nullopt;
    const QString uid = QString::number(::getuid());
    const QString folderName = lastComponent(folder);
    const QString above = FileMove::parentOf(folder);
    const bool isVolumeTrash = (folderName == QStringLiteral(".Trash-") + uid && isVolumeTop(above)) ||
                               (folderName == uid && lastComponent(above) == QLatin1String(".Trash") &&
                                isSharedTrash(above) && isVolumeTop(FileMove::parentOf(above)));
    if (!isVolumeTrash || !isOwnFolder(folder) || !isOwnFolder(files)) return std::nullopt;
    return folder;
}

std::optional<QString> FreedesktopTrash::putBackRefusal(const QString& trashed,
                                                        const QString& original) const {
    if (!trashFolderOf(trashed)) return QStringLiteral("It is not in a Trash folder");
    if (!original.startsWith(QLatin1Char('/')))
        return QStringLiteral("Its original place is not a full path");
    // Nothing is resolved: "Documents/../.config/autostart" would be put back outside Documents.
    if (!FileMove::isPlainAbsolute(original))
        return QStringLiteral("Its original place is not a plain full path");
    return std::nullopt;
}

std::optional<QString> FreedesktopTrash::putBack(const QString& trashed, const QString& original) {
    if (std::optional<QString> refused = putBackRefusal(trashed, original)) return refused;
    const QString folder = *trashFolderOf(trashed);
    if (std::optional<QString> failed = FileMove::withoutReplacing(trashed, original)) return failed;
    // The item is back; a Trash view must not list it any more. A stale info file that cannot
    // be removed harms nothing else.
    QFile::remove(folder + QStringLiteral("/info/") + lastComponent(trashed) + QStringLiteral(".trashinfo"));
    return std::nullopt;
}
