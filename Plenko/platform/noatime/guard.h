// The check of every open against the files SQLite keeps open (guard.c), inside the library.
#pragma once

// Whether an open of `path` (relative to `dirfd`, with `flags`) reaches a file kept by
// plenko_keep_own_file or one beside it; errno is EACCES then, and as it was otherwise.
int plenko_refused(int dirfd, const char* path, int flags);

// Whether SQLite's open of `path` with `flags` (past the check above) is refused all the same: a
// read-only open of a kept file's shared memory or journal, which is no open SQLite makes of its
// own; errno is EACCES then.
int plenko_refused_to_sqlite(const char* path, int flags);
