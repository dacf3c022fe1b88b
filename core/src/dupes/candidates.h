// The duplicate finder's candidates: the indexed files that may have a copy, with what
// the hash cache still knows about them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "dupes/dupes.h"
#include "util/result.h"

namespace dupes {

// Every non-package, locally present file of at least `min` bytes whose length occurs
// at least twice on its own device (`dev`), in the row order of the files table, hard links
// of one file once (the first row stays). Each gets the hash, head and early digest of its
// hash_cache row when that row is valid (same length and modification time). A row that
// cannot be read (a NULL, or a value of another type, in a column it needs) is passed over,
// a file row as no candidate, a cache row as no valid row; a database error is returned as
// it is.
util::Result<std::vector<Cand>> load_candidates(sqlite3* c, int64_t min);

// Sets each candidate's file system (`fs`) from its device (`dev`). A device the mount table
// lists is a file system's own; any other (a btrfs subvolume's) is asked of the path of a
// candidate of that device whose file is still the one indexed there (the same device and
// inode: an away disk's path may now lead to another file), else taken as its own.
void set_file_systems(std::vector<Cand>& cands);

}  // namespace dupes
