// The last use and use count of one file, for the scan's last-used phase: what the
// desktop's recently-used list says, else what the file's access time shows.
#pragma once

#include <cstdint>
#include <string_view>

#include "lastused/recent.h"

namespace lastused {

// Only files of at least this many bytes (their logical size) get a last use and use count in
// the index: smaller ones are not worth proposing for their age.
inline constexpr int64_t MIN_LOGICAL_BYTES = 262144;

// The usage of the file at `path` (absolute, as the index stores it).
// - Listed in `recent`: its last use and its use count as the list gives them.
// - Otherwise, or when the list has no time for it: the last use is the file's access
//   time when that is later than its modification time (someone read it after the
//   last write) and its file system is not mounted noatime (where the access time
//   means nothing). The use count then stays absent.
// Never fails: anything that cannot be read leaves the value absent. Changes nothing
// and is safe to call from many threads at once with one shared `recent`.
Usage usage(const Recent& recent, std::string_view path);

}  // namespace lastused
