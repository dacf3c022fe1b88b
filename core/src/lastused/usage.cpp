#include "lastused/usage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <string>

namespace lastused {

namespace {

double seconds(const struct timespec& t) {
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The access time when it shows a read after the last write, on a file system that
// keeps access times.
std::optional<double> read_after_write(std::string_view path) {
    std::string p(path);
    if (p.find('\0') != std::string::npos) return {};
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (!later(st.st_atim, st.st_mtim)) return {};
    struct statvfs vfs;
    if (::statvfs(p.c_str(), &vfs) != 0 || (vfs.f_flag & ST_NOATIME)) return {};
    return seconds(st.st_atim);
}

}  // namespace

Usage usage(const Recent& recent, std::string_view path) {
    Usage u;
    if (const Usage* listed = recent.find(path)) u = *listed;
    if (!u.last_used) u.last_used = read_after_write(path);
    return u;
}

}  // namespace lastused
