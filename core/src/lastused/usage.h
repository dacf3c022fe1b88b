// The last use and use count of one file, for the scan's last-used phase: what the
// desktop's recently-used list says, else what the file's access time shows.
#pragma once

#include <time.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "lastused/recent.h"
#include "lastused/sweep.h"

namespace lastused {

// Only files of at least this many bytes (their logical size) get a last use and use count in
// the index: smaller ones are not worth proposing for their age.
inline constexpr int64_t MIN_LOGICAL_BYTES = 262144;

// How long after a file's birth its access time still tells its arrival (a copy, a restore,
// an unpack writing it) rather than someone reading it.
inline constexpr double ARRIVAL_SECONDS = 60;

// The times of one file that tell whether someone read it.
struct FileTimes {
    timespec accessed{}, modified{};
    std::optional<timespec> born;  // absent where the file system keeps no birth time
};

// Whether the access time records a use: it is later than the modification time (a read
// after the last write) and, where the birth time is known, more than ARRIVAL_SECONDS after
// it. Whatever writes a file (a plain copy, tar, a restore) leaves its access time at the
// moment it writes, so an unpacked tree would otherwise read as used that day. An access time
// earlier than the birth was carried over from the file this one was copied from (`cp -p`,
// `tar`, `rsync -t`, a move across file systems): it tells that file's use, not this one's,
// and a new file's uses (a shrunk copy's too) start at its birth.
bool access_is_use(const FileTimes& t);

// The usage of the file at `path` (absolute, as the index stores it).
// - Listed in `recent`: its last use and its use count as the list gives them.
// - Otherwise, or when the list has no time for it: the last use is the file's access
//   time when access_is_use() takes it for one and its file system is not mounted
//   noatime (where the access time means nothing), and the application's own read of a file
//   it could not open with O_NOATIME did not leave it (Recent::own_read). The use count then
//   stays absent.
// Never fails: anything that cannot be read leaves the value absent. Changes nothing
// and is safe to call from many threads at once with one shared `recent`.
Usage usage(const Recent& recent, std::string_view path);

// As usage(), where an access time inside one of `sweeps` over the file is no use either: the
// last use and use count are then `prior`'s (what the index held before the sweep) where the
// list gives none.
Usage usage(const Recent& recent, std::string_view path, const Sweeps& sweeps, const Usage& prior);

}  // namespace lastused
