// The library that gives every read-only open O_NOATIME (noatime.c) and keeps the files SQLite
// holds open in this process from every other open of it (guard.c).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct stat;

// The path of the library as this process loaded it, for a child's LD_PRELOAD; NULL when unknown.
const char* plenko_noatime_library(void);

// From now on, every open of this process that reaches the file at the absolute `path`, or its
// "-wal", "-shm" or "-journal", by any name or link (by device and inode, at the time of the
// open) fails with EACCES before anything is opened; an open with O_PATH reads nothing and is
// let through. Calls for one path count: each keep is ended by one release. 0, or -1 with errno
// (EINVAL for a path that is not absolute or too long). SQLite must open its files with
// plenko_raw_open. Any thread.
int plenko_keep_own_file(const char* path);
void plenko_release_own_file(const char* path);

// Whether the file `st` describes is a kept file or one beside it, now. Any thread.
int plenko_is_own_file(const struct stat* st);

// open(2) past the check, with O_NOATIME where allowed as every open here: the form SQLite's
// "open" system call takes. Only a read-only open of a kept file's -shm or -journal is refused
// (EACCES): SQLite makes no such open of its own files, another user of SQLite in the process
// taking one for a database would drop the locks when it closes it.
int plenko_raw_open(const char* path, int flags, int mode);

#ifdef __cplusplus
}
#endif
