#include "AccessTime.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "OwnFiles.h"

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

QMimeType mimeTypeOf(const QString& path) {
    const QMimeDatabase db;
    const QFileInfo info(path);
    if (!info.isFile()) return db.mimeTypeForFile(info);
    const int fd = openForReading(path);
    if (fd < 0) {
        // An SQLite file the application keeps open is never read here (OwnFiles): the
        // database itself is one by definition, the files beside it are told by their names.
        const QString name = info.fileName();
        if (errno == EACCES && OwnFiles::isOwn(path) && !name.endsWith(QLatin1String("-wal")) &&
            !name.endsWith(QLatin1String("-shm")) && !name.endsWith(QLatin1String("-journal")))
            return db.mimeTypeForName(QStringLiteral("application/vnd.sqlite3"));
        return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return db.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
    return db.mimeTypeForFileNameAndData(info.fileName(), &file);
}

namespace {

// The files kept now, each with the access time it had before the first of its keepers, how
// many keepers hold it, and a descriptor of the file (-1 when none could be opened): the time is
// put back through it, so on the file read even when it has moved meanwhile (to the Trash and
// back, say), where its old name finds nothing or another file.
struct KeptTime {
    timespec accessed;
    int holders;
    int fd;
};

// Never destroyed: keepers on pool threads may still end while the process exits.
std::mutex& keptTimesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<QByteArray, KeptTime>& keptTimes() {
    static auto* kept = new std::map<QByteArray, KeptTime>;
    return *kept;
}

}  // namespace

Keeper::Keeper(const QString& path) : Keeper(QStringList{path}) {}

Keeper::Keeper(const QStringList& paths) {
    m_kept.reserve(size_t(paths.size()));
    const std::lock_guard<std::mutex> hold(keptTimesLock());
    for (const QString& p : paths) {
        if (p.isEmpty()) continue;
        QByteArray local = QFile::encodeName(p);
        if (auto it = keptTimes().find(local); it != keptTimes().end()) {
            ++it->second.holders;
        } else {
            struct stat st {};
            if (::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Opening moves no access time; only reads do.
            int fd = openForReading(local);
            struct stat opened {};
            if (fd >= 0 &&
                (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)) {
                ::close(fd);
                fd = -1;
            }
            keptTimes().emplace(local, KeptTime{st.st_atim, 1, fd});
        }
        m_kept.push_back(std::move(local));
    }
}

namespace {

// The file the last-used reader of the index takes the application's own reads from:
// $XDG_DATA_HOME/Plenko/own-reads (else ~/.local/share/Plenko/own-reads).
std::string ownReadsPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/Plenko/own-reads";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Plenko/own-reads";
}

// Over this size the older half of the notes goes: they name reads long past, of files most
// likely read again since.
constexpr off_t kOwnReadsMax = 4 << 20;

// Writes all of `bytes` to `fd`; false on a failed write.
bool writeAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= size_t(put);
    }
    return true;
}

// Keeps the newer half of the lines of the notes at `path`, replacing the file in one rename.
// The caller holds the notes' lock, so no line is appended meanwhile and no other process
// writes the same new file.
void trimOwnReads(const std::string& path) {
    const int in = AccessTime::openForReading(QByteArray::fromStdString(path));
    if (in < 0) return;
    std::string all;
    char buffer[65536];
    bool whole = true;
    for (ssize_t n; whole && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        if (n > 0) all.append(buffer, size_t(n));
        whole = n > 0 || errno == EINTR;
    }
    ::close(in);
    const size_t cut = all.find('\n', all.size() / 2);
    if (!whole || cut == std::string::npos) return;
    const std::string temp = path + ".new";
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return;
    const bool written = writeAll(out, all.data() + cut + 1, all.size() - cut - 1);
    ::close(out);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

void noteOwnRead(const struct stat& st) {
    const std::string path = ownReadsPath();
    // Appends and trims of every process go one at a time, under an exclusive flock(2) of the
    // lock file beside the notes: a line appended while another process trims would be lost
    // with the file it renames over. (flock's locks belong to the descriptor, not the process:
    // no other descriptor of the file lets go of them.)
    const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return;
    int locked;
    do {
        locked = ::flock(lock, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    const int fd = locked == 0 ? ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        char line[96];
        const int n =
            std::snprintf(line, sizeof line, "%llu %llu %lld %ld\n", (unsigned long long)st.st_dev,
                          (unsigned long long)st.st_ino, (long long)st.st_atim.tv_sec, st.st_atim.tv_nsec);
        struct stat own {};
        const bool full = n > 0 && ::write(fd, line, size_t(n)) == n && ::fstat(fd, &own) == 0 &&
                          own.st_size > kOwnReadsMax;
        ::close(fd);
        if (full) trimOwnReads(path);
    }
    ::close(lock);
}

namespace {

// Sets the access time of the kept file to `kept.accessed` when it differs: through its
// descriptor when it has one, else by `path`. Only the access time: the modification time stays
// whatever it is now (UTIME_OMIT). Fails (EPERM) for a file that is not the user's: the time
// the read left is noted as the application's own then.
void restoreAccessed(const QByteArray& path, const KeptTime& kept) {
    struct stat st {};
    if ((kept.fd >= 0 ? ::fstat(kept.fd, &st) : ::stat(path.constData(), &st)) != 0) return;
    if (st.st_atim.tv_sec == kept.accessed.tv_sec && st.st_atim.tv_nsec == kept.accessed.tv_nsec) return;
    const timespec times[2] = {kept.accessed, {0, UTIME_OMIT}};
    const int set =
        kept.fd >= 0 ? ::futimens(kept.fd, times) : ::utimensat(AT_FDCWD, path.constData(), times, 0);
    if (set != 0 && (errno == EPERM || errno == EACCES)) noteOwnRead(st);
}

}  // namespace

Keeper::~Keeper() {
    const std::lock_guard<std::mutex> hold(keptTimesLock());
    for (const QByteArray& path : m_kept) {
        const auto it = keptTimes().find(path);
        if (it == keptTimes().end() || --it->second.holders > 0) continue;
        const KeptTime kept = it->second;
        keptTimes().erase(it);
        restoreAccessed(path, kept);
        if (kept.fd >= 0) ::close(kept.fd);
    }
}

int heldFiles() {
    const std::lock_guard<std::mutex> hold(keptTimesLock());
    return int(keptTimes().size());
}

bool openElsewhere(const QString& path) {
    const QByteArray local = QFile::encodeName(path);
    int own = -1;
    struct stat target {};
    {
        const std::lock_guard<std::mutex> hold(keptTimesLock());
        if (const auto it = keptTimes().find(local); it != keptTimes().end()) own = it->second.fd;
        // The kept descriptor names the file read even when it moved since.
        if (own < 0 || ::fstat(own, &target) != 0) {
            own = -1;
            if (::stat(local.constData(), &target) != 0) return false;
        }
    }
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    const int listing = ::dirfd(fds);
    bool open = false;
    while (const dirent* e = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == listing || fd == own) continue;
        struct stat st {};
        if (::fstat(int(fd), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
            open = true;
            break;
        }
    }
    ::closedir(fds);
    return open;
}

void putBackKept(const QStringList& paths) {
    const std::lock_guard<std::mutex> hold(keptTimesLock());
    for (const QString& p : paths) {
        // The file itself, or everything held below a folder.
        const QByteArray local = QFile::encodeName(p);
        const QByteArray below = local + '/';
        for (auto it = keptTimes().lower_bound(local); it != keptTimes().end() && it->first.startsWith(local);
             ++it)
            if (it->first == local || it->first.startsWith(below)) restoreAccessed(it->first, it->second);
    }
}

}  // namespace AccessTime
