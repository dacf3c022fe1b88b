// Opening files for the core's own reads without moving their access time. The
// last-used reader trusts a file's atime as a sign that a person opened it, so the
// scan and the duplicate hashing must not touch it themselves.
#pragma once

namespace lastused {

// open(2) with O_NOATIME and O_CLOEXEC added to `flags`. O_NOATIME is only allowed
// on files the process owns (or with CAP_FOWNER); when the kernel refuses it with
// EPERM the file is opened again without it. Meant for reads: `flags` must not
// contain O_CREAT. Returns the descriptor, or -1 with errno set as open(2) does.
int open_noatime(const char* path, int flags);

}  // namespace lastused
