// Removing an item with everything in it, as a move across file systems does once its copy is
// in place, and telling before the copy is made whether this process can. A folder of the
// user's own that lacks the rights the removal of its entries needs (Go's module cache makes
// every folder 0555) is given them for the removal; a folder of anyone else is never changed.
#pragma once

#include <functional>
#include <string>

namespace TreeRemoval {

// Where a check or a removal stopped: the error, 0 for none, and the path it met it at.
struct Stop {
    int error = 0;
    std::string at;
};

// What would stop the removal of `path` (not following links) with everything in it now: the
// folder holding it, or a folder inside, that this user may not change and does not own
// (EACCES), or that lies on a read-only file system (EROFS); an entry of another user in a
// sticky folder (EPERM); a file or folder marked immutable or append-only (EPERM); another
// file system mounted inside it (EBUSY); a folder that cannot be listed. No error when nothing
// is found; what changes meanwhile may still stop the removal.
Stop check(const std::string& path);

struct Removal {
    Stop stop;                // no error when all of it is gone
    bool removedAny = false;  // whether anything of it was removed before the stop
};

// Removes `path` (a link as the link) with everything in it, folders after their contents. It
// stops at the first entry that cannot be removed; the folders it made writable that are still
// there then get their modes back. An item already gone counts as removed. `refusal`, when
// given, is asked before each entry's removal and stops it with the error it answers, 0 to let
// it go: tests make a disk that refuses with it.
Removal remove(const std::string& path, const std::function<int()>& refusal = {});

}  // namespace TreeRemoval
