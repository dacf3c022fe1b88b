// Reads that leave access times alone. "Last opened" is read from a file's access time, and the
// libraries that read pictures, videos and documents for Plenko (libvips and its loaders, exiv2,
// libraw, poppler, Qt's image readers) and the programs it starts (ffmpeg, ffprobe, the encoders)
// open files by name, without O_NOATIME: every read moved the time, and putting it back with
// utimensat changed each file's status-change time, so a backup that trusts it read the whole
// library again.
//
// This library takes the place of the C library's open functions: every open asks for O_NOATIME
// (a file opened for writing too: TagLib opens for reading and writing first) and, where the
// kernel refuses it (EPERM: a file of someone else, without the capability), opens as asked; the
// kernel checks that before it creates or empties anything. The application links it ahead of
// the C library, so its own libraries' opens come here; its children get it through LD_PRELOAD
// (ChildProcess), with the path plenko_noatime_library() gives. Every open is first checked
// against the files SQLite keeps open in the process (guard.c).
#define _GNU_SOURCE
#include "noatime.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "guard.h"

#define EXPORT __attribute__((visibility("default")))

static int open_noatime(int dirfd, const char* path, int flags, mode_t mode) {
    if (!(flags & (O_NOATIME | O_PATH))) {
        const long fd = syscall(SYS_openat, dirfd, path, flags | O_NOATIME, mode);
        if (fd >= 0 || errno != EPERM) return (int)fd;
    }
    return (int)syscall(SYS_openat, dirfd, path, flags, mode);
}

static int open_at(int dirfd, const char* path, int flags, mode_t mode) {
    if (plenko_refused(dirfd, path, flags)) return -1;
    return open_noatime(dirfd, path, flags, mode);
}

EXPORT int plenko_raw_open(const char* path, int flags, int mode) {
    if (plenko_refused_to_sqlite(path, flags)) return -1;
    return open_noatime(AT_FDCWD, path, flags, (mode_t)mode);
}

// The mode argument is there only when the flags create a file.
#define MODE_ARG(flags, last)                \
    mode_t mode = 0;                         \
    if ((flags) & (O_CREAT | __O_TMPFILE)) { \
        va_list ap;                          \
        va_start(ap, last);                  \
        mode = va_arg(ap, mode_t);           \
        va_end(ap);                          \
    }

EXPORT int open(const char* path, int flags, ...) {
    MODE_ARG(flags, flags)
    return open_at(AT_FDCWD, path, flags, mode);
}

// The 64-bit forms: O_LARGEFILE is 0 where off_t has 64 bits already.
EXPORT int open64(const char* path, int flags, ...) {
    MODE_ARG(flags, flags)
    return open_at(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

EXPORT int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags, flags)
    return open_at(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARG(flags, flags)
    return open_at(dirfd, path, flags | O_LARGEFILE, mode);
}

// The checked forms that code built with _FORTIFY_SOURCE calls: never with a mode.
EXPORT int __open_2(const char* path, int flags) {
    return open_at(AT_FDCWD, path, flags, 0);
}

EXPORT int __open64_2(const char* path, int flags) {
    return open_at(AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

EXPORT int __openat_2(int dirfd, const char* path, int flags) {
    return open_at(dirfd, path, flags, 0);
}

EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
    return open_at(dirfd, path, flags | O_LARGEFILE, 0);
}

// The open flags of an fopen mode ("r", "rb+", "we", "ax", ...); -1 for anything else (a mode
// naming a character set, say), which the C library's fopen opens.
static int fopen_flags(const char* mode) {
    int flags;
    switch (mode ? mode[0] : 0) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            return -1;
    }
    for (const char* c = mode + 1; *c; ++c) {
        switch (*c) {
            case '+':
                flags = (flags & ~O_ACCMODE) | O_RDWR;
                break;
            case 'e':
                flags |= O_CLOEXEC;
                break;
            case 'x':
                flags |= O_EXCL;
                break;
            case 'b':
            case 'm':
            case 'c':
            case 't':
                break;
            default:
                return -1;
        }
    }
    return flags;
}

// The C library's function `name`; NULL with errno ENOSYS when there is none.
static void* next_function(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (!found) errno = ENOSYS;
    return found;
}

// Gives the stream's descriptor O_NOATIME, which the C library's own open did not ask for:
// opening moves no access time, only reads do, and none has happened yet. A file of someone
// else stays as it is (the kernel refuses, EPERM).
static FILE* without_atime(FILE* f) {
    if (!f) return NULL;
    const int e = errno;
    const int fd = fileno(f);
    const int flags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (flags >= 0 && !(flags & O_NOATIME)) (void)fcntl(fd, F_SETFL, flags | O_NOATIME);
    errno = e;
    return f;
}

// The C library's fopen opens through its own internal open, which nothing can take the place
// of: the stream is opened here and handed to fdopen, which takes the same mode. A mode fdopen
// cannot make (a character set) goes to the C library's fopen, after the check of the path.
static FILE* fopen_with(const char* name, int large, const char* path, const char* mode) {
    const int flags = fopen_flags(mode);
    if (flags >= 0) {
        const int fd = open_at(AT_FDCWD, path, flags | large, 0666);
        if (fd < 0) return NULL;
        FILE* f = fdopen(fd, mode);
        if (!f) {
            const int e = errno;
            close(fd);
            errno = e;
        }
        return f;
    }
    if (plenko_refused(AT_FDCWD, path, 0)) return NULL;
    FILE* (*next)(const char*, const char*) = NULL;
    // dlsym gives an object pointer; a copy of its bits is the function's pointer (POSIX).
    void* found = next_function(name);
    memcpy(&next, &found, sizeof next);
    return next ? without_atime(next(path, mode)) : NULL;
}

EXPORT FILE* fopen(const char* path, const char* mode) {
    return fopen_with("fopen", 0, path, mode);
}

EXPORT FILE* fopen64(const char* path, const char* mode) {
    return fopen_with("fopen64", O_LARGEFILE, path, mode);
}

// freopen closes the stream's file and opens another on the same stream, which only the C
// library can do: its open is checked first and given O_NOATIME after. A refused open ends
// the stream as a failed one does. Without a path the stream's own file is opened again.
static FILE* freopen_with(const char* name, const char* path, const char* mode, FILE* stream) {
    struct stat st;
    const int e = errno;
    const int own = path ? plenko_refused(AT_FDCWD, path, 0)
                         : stream && fstat(fileno(stream), &st) == 0 && plenko_is_own_file(&st);
    if (own) {
        if (stream) fclose(stream);
        errno = EACCES;
        return NULL;
    }
    errno = e;
    FILE* (*next)(const char*, const char*, FILE*) = NULL;
    void* found = next_function(name);
    memcpy(&next, &found, sizeof next);
    return next ? without_atime(next(path, mode, stream)) : NULL;
}

EXPORT FILE* freopen(const char* path, const char* mode, FILE* stream) {
    return freopen_with("freopen", path, mode, stream);
}

EXPORT FILE* freopen64(const char* path, const char* mode, FILE* stream) {
    return freopen_with("freopen64", path, mode, stream);
}

// The path of this library as loaded, for the children's LD_PRELOAD; NULL when unknown.
EXPORT const char* plenko_noatime_library(void) {
    static Dl_info info;
    if (!dladdr((const void*)&plenko_noatime_library, &info)) return NULL;
    return info.dli_fname;
}
