#include "lastused/usage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <string>

namespace lastused {

namespace {

double seconds(const struct timespec& t) {
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

timespec from_statx(const struct statx_timestamp& t) {
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// The times of one file, with the device and inode that name it.
struct Stated {
    FileTimes times;
    uint64_t dev = 0, ino = 0;
};

// The times of the regular file at `path` (never following a link), or nothing for anything
// else or what cannot be read. The birth time comes from statx; without statx (an old kernel,
// a filter refusing it) the file's times come from lstat, without one.
std::optional<Stated> times_of(const std::string& path) {
    Stated s;
    FileTimes& t = s.times;
    struct statx sx;
    constexpr unsigned WANT = STATX_TYPE | STATX_ATIME | STATX_MTIME | STATX_BTIME | STATX_INO;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, WANT, &sx) == 0) {
        constexpr unsigned NEEDED = STATX_TYPE | STATX_ATIME | STATX_MTIME;
        if ((sx.stx_mask & NEEDED) != NEEDED || !S_ISREG(sx.stx_mode)) return {};
        t.accessed = from_statx(sx.stx_atime);
        t.modified = from_statx(sx.stx_mtime);
        if (sx.stx_mask & STATX_BTIME) t.born = from_statx(sx.stx_btime);
        s.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        s.ino = sx.stx_ino;
        return s;
    }
    if (errno != ENOSYS) return {};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    t.accessed = st.st_atim;
    t.modified = st.st_mtim;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    return s;
}

// The access time when it shows a use, on a file system that keeps access times: not one the
// application's own read left, nor one inside a sweep over the file (then `swept` is set).
std::optional<double> read_after_write(const Recent& recent, std::string_view path, const Sweeps& sweeps,
                                       bool& swept) {
    std::string p(path);
    if (p.find('\0') != std::string::npos) return {};
    const std::optional<Stated> s = times_of(p);
    if (!s) return {};
    if (!sweeps.empty() && sweeps.swept(p, seconds(s->times.accessed))) {
        swept = true;
        return {};
    }
    if (!access_is_use(s->times)) return {};
    const FileTimes* t = &s->times;
    if (recent.own_read(s->dev, s->ino, t->accessed.tv_sec, t->accessed.tv_nsec)) return {};
    struct statvfs vfs;
    if (::statvfs(p.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOATIME)) return {};
    return seconds(t->accessed);
}

}  // namespace

bool access_is_use(const FileTimes& t) {
    if (!later(t.accessed, t.modified)) return false;
    if (!t.born) return true;
    const double since_birth = seconds(t.accessed) - seconds(*t.born);
    return since_birth > ARRIVAL_SECONDS;
}

Usage usage(const Recent& recent, std::string_view path) {
    return usage(recent, path, Sweeps{}, Usage{});
}

Usage usage(const Recent& recent, std::string_view path, const Sweeps& sweeps, const Usage& prior) {
    Usage u;
    if (const Usage* listed = recent.find(path)) u = *listed;
    if (u.last_used) return u;
    bool swept = false;
    u.last_used = read_after_write(recent, path, sweeps, swept);
    if (swept) {
        u.last_used = prior.last_used;
        if (!u.use_count) u.use_count = prior.use_count;
    }
    return u;
}

}  // namespace lastused
