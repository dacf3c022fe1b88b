// Giving a file a new name without ever replacing a file that has it, on every file system:
// where renameat2(RENAME_NOREPLACE) is not known (FUSE drivers of exFAT and NTFS disks answer
// EINVAL), a hard link and the removal of the old name; where the file system has no hard links
// either (EPERM), an empty file made exclusively under the new name, which the rename replaces.
#pragma once

#include <string>

namespace util {

// Renames the file `from` to `to` unless something is at `to`; 0, or the errno of the failure
// (EEXIST when `to` is taken, and then nothing changed). Only for files, not folders.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace util
