#include "util/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace util {
namespace {

// Whether `path` is still the empty file `claim` was taken of.
bool is_claim(const std::string& path, const struct stat& claim) {
    struct stat now {};
    return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == claim.st_dev &&
           now.st_ino == claim.st_ino && now.st_size == 0;
}

// Claims `to` with an empty file made exclusively and renames `from` over the claim, which is
// looked at just before: anything else found in its place stays, as a taken name does.
int rename_over_claim(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    struct stat claim {};
    const int stated = ::fstat(fd, &claim) == 0 ? 0 : errno;
    ::close(fd);
    if (stated) {
        ::unlink(to.c_str());
        return stated;
    }
    if (!is_claim(to, claim)) return EEXIST;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    const int err = errno;
    if (is_claim(to, claim)) ::unlink(to.c_str());
    return err;
}

}  // namespace

int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    const int linked = errno;
    if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS && linked != EMLINK) return linked;
    return rename_over_claim(from, to);
}

}  // namespace util
