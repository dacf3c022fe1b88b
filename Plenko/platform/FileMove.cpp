#include "FileMove.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "OwnIndex.h"
#include "TreeRemoval.h"

namespace {

std::atomic<FileMove::Route> forcedRoute{FileMove::Route::System};
// The test hook of afterEachFileCopied().
std::function<void(const std::string&)> copiedHook;

// The error of a copy whose original changed while it was made: no errno has this value.
constexpr int kSourceChanged = -1;
// The test hook of failFlushesAfter(): flushes left to succeed, and the error of the rest.
std::atomic<int> flushesLeft{0};
std::atomic<int> flushError{0};
// The test hook of failRemovalsAfter(), alike.
std::atomic<int> removalsLeft{0};
std::atomic<int> removalError{0};

// fsync(fd): 0 or the error.
int flush(int fd) {
    if (flushError != 0 && flushesLeft-- <= 0) return flushError;
    return ::fsync(fd) == 0 ? 0 : errno;
}

bool unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// Whether a failed link() says that the file system makes no hard links (exFAT and NTFS
// through FUSE answer EPERM) rather than that this one cannot be made.
bool noHardLinks(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK;
}

// Whether `path` is still the empty file `claim` made by renameOverAClaim().
bool isOurClaim(const std::string& path, const struct stat& claim) {
    struct stat now;
    return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == claim.st_dev &&
           now.st_ino == claim.st_ino && now.st_size == 0;
}

// For file systems with neither RENAME_NOREPLACE nor hard links: the new name is claimed with
// an empty file made exclusively, which fails when the name is taken, and the file is renamed
// over that claim. Only the claim is ever replaced: it is looked at just before the rename, and
// anything else found in its place (another process's file) stays, the move failing as for a
// taken name. A claim left by a failed rename is removed.
int renameOverAClaim(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat claim;
    const int stated = ::fstat(fd, &claim) == 0 ? 0 : errno;
    ::close(fd);
    if (stated) {
        ::unlink(to.c_str());
        return stated;
    }
    if (!isOurClaim(to, claim)) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    if (isOurClaim(to, claim)) ::unlink(to.c_str());
    return err;
}

// For file systems without RENAME_NOREPLACE. A file is linked under the new name, which fails
// when the name is taken, and then unlinked under the old one; where the file system has no
// hard links either, it is renamed over a claim of the name (renameOverAClaim). A folder
// reserves the new name with an exclusive mkdir; the rename then replaces that empty folder of
// our own, and fails (ENOTEMPTY) if anything was put into it meanwhile.
int moveByReservingTheName(const std::string& from, const std::string& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0) return errno;
        if (::rename(from.c_str(), to.c_str()) == 0) return 0;
        const int err = errno;
        ::rmdir(to.c_str());
        return err;
    }
    if (forcedRoute == FileMove::Route::WithoutHardLinks) return renameOverAClaim(from, to);
    if (::link(from.c_str(), to.c_str()) != 0) return noHardLinks(errno) ? renameOverAClaim(from, to) : errno;
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return err;
    }
    return 0;
}

// The errno of a failed move on one file system, 0 on success.
int renameNoReplace(const std::string& from, const std::string& to) {
    int err = ENOSYS;
    if (forcedRoute != FileMove::Route::WithoutNoReplaceRename &&
        forcedRoute != FileMove::Route::WithoutHardLinks) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
        err = errno;
    }
    if (unsupported(err)) {
        // EINVAL also means "a folder into itself"; the fallback then fails the same way.
        return moveByReservingTheName(from, to);
    }
    return err;
}

int copyContents(int in, int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (got == 0) return 0;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += put;
        }
    }
}

// Whether `now` tells of a change to the item that `before` was taken of: its length, its
// modification time or its change time moved, or another item stands at its path.
bool changedSince(const struct stat& before, const struct stat& now) {
    return now.st_dev != before.st_dev || now.st_ino != before.st_ino || now.st_size != before.st_size ||
           now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
           now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

// Whether the item at `path` changed since `before` was taken of it (see changedSince()); one
// that cannot be looked at counts as changed.
bool changedAt(const std::string& path, const struct stat& before) {
    struct stat now;
    return ::lstat(path.c_str(), &now) != 0 || changedSince(before, now);
}

int copyFile(const std::string& src, const std::string& dst, const struct stat& st) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return errno;
    // What the copy is checked against once it is made: written to while it was read (a log
    // appended to, a download still coming in), it is no copy of what stays behind.
    struct stat before;
    if (::fstat(in, &before) != 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = copyContents(in, out);
    if (!err && copiedHook) copiedHook(src);
    struct stat after;
    if (!err && (::fstat(in, &after) != 0 || changedSince(before, after))) err = kSourceChanged;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (!err && ::futimens(out, times) != 0) err = errno;
    // On the disk before the original is removed: a crash must leave one whole copy.
    if (!err) err = flush(out);
    ::close(in);
    if (::close(out) != 0 && !err) err = errno;
    return err;
}

// Flushes the entries of the folder `path` to the disk; 0 or the error.
int syncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = flush(fd);
    ::close(fd);
    return err;
}

// Copies `src` (not following a link) to the new path `dst`, folders with everything in them,
// each file and folder flushed to the disk.
int copyItem(const std::string& src, const std::string& dst) {
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISREG(st.st_mode)) return copyFile(src, dst, st);
    if (S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        target.resize(size_t(n));
        if (::symlink(target.c_str(), dst.c_str()) != 0) return errno;
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }
    if (!S_ISDIR(st.st_mode)) return EOPNOTSUPP;  // sockets, pipes, devices
    if (::mkdir(dst.c_str(), 0700) != 0) return errno;
    DIR* dir = ::opendir(src.c_str());
    if (!dir) return errno;
    int err = 0;
    while (!err) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (!entry) {
            err = errno;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        err = copyItem(src + "/" + name, dst + "/" + name);
    }
    ::closedir(dir);
    // An entry added or removed while the folder was read moves its times.
    if (!err && changedAt(src, st)) err = kSourceChanged;
    // The folder's own mode and times last: adding its entries changed them.
    if (!err && ::chmod(dst.c_str(), st.st_mode & 07777) != 0) err = errno;
    if (!err && ::utimensat(AT_FDCWD, dst.c_str(), times, 0) != 0) err = errno;
    if (!err) err = syncFolder(dst);
    return err;
}

// Moving a folder to another parent rewrites its ".." entry, which needs the write right on the
// folder itself. A folder of the user's own that lacks it (Go's module cache makes its folders
// 0555) is given it for the move and gets its mode back at once, in its new place; a folder of
// anyone else is never made writable.
int renameGivingWriteRight(const std::string& from, const std::string& to) {
    const int err = renameNoReplace(from, to);
    if (err != EACCES) return err;
    const int fd = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return err;
    struct stat st;
    int again = err;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && !(st.st_mode & S_IWUSR) &&
        ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
        again = renameNoReplace(from, to);
        ::fchmod(fd, st.st_mode & 07777);
    }
    ::close(fd);
    return again;
}

// How a move across file systems ended: the error (0 for none), the path it met it at, and
// whether a whole copy stays at the target because part of the original is already gone.
struct Across {
    int error = 0;
    std::string at;
    bool copyStayed = false;
};

// Across file systems: the copy is made inside a fresh hidden folder next to `to`, so that no
// half-made item ever stands under the final name, then moved to the final name without
// replacing anything, and only then is the original removed. An original that could not be
// removed in whole is no move: nothing is copied when the check finds why beforehand, and a
// copy that is in place goes again when nothing of the original went. It stays only when part
// of the original is gone already: two copies of the user's item are better than none.
Across copyAcross(const std::string& from, const std::string& to) {
    if (TreeRemoval::Stop stop = TreeRemoval::check(from); stop.error) return Across{stop.error, stop.at};
    struct stat before;
    if (::lstat(from.c_str(), &before) != 0) return Across{errno, from};
    const std::string folder = FileMove::parentOf(QString::fromStdString(to)).toStdString();
    std::string work = folder + "/.plenko-move-XXXXXX";
    if (!::mkdtemp(work.data())) return Across{errno, folder};
    const std::string copy = work + "/item";
    int err = copyItem(from, copy);
    if (!err) err = syncFolder(work);
    if (!err) err = renameGivingWriteRight(copy, to);
    TreeRemoval::remove(work);
    if (err) return Across{err, to};
    // The new name on the disk too before the original goes; a copy that cannot be made
    // sure of is taken back, and the original stays.
    if (const int unsynced = syncFolder(folder)) {
        TreeRemoval::remove(to);
        return Across{unsynced, to};
    }
    // Changed since its copy was made, the original is no longer what the copy holds.
    if (changedAt(from, before)) {
        TreeRemoval::remove(to);
        return Across{kSourceChanged, from};
    }
    const TreeRemoval::Removal removal = TreeRemoval::remove(
        from, [] { return removalError != 0 && removalsLeft-- <= 0 ? removalError.load() : 0; });
    if (!removal.stop.error) return Across{};
    if (!removal.removedAny) TreeRemoval::remove(to);
    return Across{removal.stop.error, removal.stop.at, removal.removedAny};
}

// Whether this user may add and remove entries of the folder `path`.
bool mayChange(const std::string& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool isOwnedBy(const std::string& path, uid_t uid) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

// A path as the user reads it: the home folder written "~".
QString shown(const std::string& path) {
    const QString p = QString::fromStdString(path);
    const QString home = QDir::homePath();
    return p == home || p.startsWith(home + QLatin1Char('/')) ? QLatin1Char('~') + p.mid(home.size()) : p;
}

// Why the move of `from` to `to` failed with `err` at `at`, in words the user can act on.
QString reasonFor(const std::string& from, const std::string& to, int err, const std::string& at) {
    if (err == kSourceChanged)
        return QStringLiteral("It changed while it was being copied, so it stays where it is");
    const QString text = qt_error_string(err);
    const std::string destination = FileMove::parentOf(QString::fromStdString(to)).toStdString();
    if (err == EROFS)
        return at == to || at == destination
                   ? QStringLiteral("The folder it goes to is on a read-only file system")
                   : QStringLiteral("It is on a read-only file system");
    if (err == EACCES) {
        const std::string above = FileMove::parentOf(QString::fromStdString(from)).toStdString();
        if (!mayChange(above))
            return isOwnedBy(above, ::geteuid())
                       ? QStringLiteral("The folder it is in is read-only")
                       : QStringLiteral("The folder it is in belongs to another user");
        if (!mayChange(destination))
            return isOwnedBy(destination, ::geteuid())
                       ? QStringLiteral("The folder it goes to is read-only")
                       : QStringLiteral("The folder it goes to belongs to another user");
        if (!isOwnedBy(from, ::geteuid()) && !mayChange(from))
            return QStringLiteral("It is a read-only folder of another user");
    }
    if (at.empty() || at == from || at == to) return text;
    const QString where = shown(at);
    if (err == EBUSY) return QStringLiteral("Another file system is mounted inside it, at ") + where;
    return where + QStringLiteral(": ") + text;
}

// Why `from` is never moved: Plenko's own index, a file beside it or a folder holding it.
std::optional<QString> ownIndexRefusal(const QString& from) {
    return OwnIndex::refusal(from);
}

}  // namespace

namespace FileMove {

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

bool isPlainAbsolute(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.size() < 2 || path.contains(QChar(0))) return false;
    for (const QStringView part : QStringView(path).mid(1).split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

std::optional<QString> withoutReplacing(const QString& from, const QString& to, bool* copyStayed) {
    if (copyStayed) *copyStayed = false;
    if (std::optional<QString> refused = ownIndexRefusal(from)) return refused;
    const std::string src = from.toStdString();
    const std::string dst = to.toStdString();
    // Forced across, the first rename "fails" as between two file systems; the copy's own rename
    // into place then goes the usual way.
    if (copyStayed) *copyStayed = false;
    const int err = forcedRoute == Route::AcrossFileSystems ? EXDEV : renameGivingWriteRight(src, dst);
    if (err == 0) return std::nullopt;
    if (err != EXDEV) return reasonFor(src, dst, err, std::string());
    const Across across = copyAcross(src, dst);
    if (across.error == 0) return std::nullopt;
    const QString reason = reasonFor(src, dst, across.error, across.at);
    if (!across.copyStayed) return reason;
    if (copyStayed) *copyStayed = true;
    return QStringLiteral("Part of it could not be removed (") + reason +
           QStringLiteral("), so a whole copy stays at ") + shown(dst);
}

void forceRoute(Route route) {
    forcedRoute = route;
}

void failFlushesAfter(int succeeding, int error) {
    flushesLeft = succeeding;
    flushError = error;
}

void afterEachFileCopied(std::function<void(const std::string& source)> hook) {
    copiedHook = std::move(hook);
}

void failRemovalsAfter(int succeeding, int error) {
    removalsLeft = succeeding;
    removalError = error;
}

}  // namespace FileMove
