#include "lastused/noatime.h"

#include <errno.h>
#include <fcntl.h>

namespace lastused {

int open_noatime(const char* path, int flags) {
    flags |= O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path, flags | O_NOATIME);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != EPERM) return fd;
    // Not our file: the kernel refuses O_NOATIME, but a plain read is still allowed.
    do {
        fd = ::open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace lastused
