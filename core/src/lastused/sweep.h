// Reads that are no use. A backup, a desktop indexer or a virus scan reads every file of a
// folder, and each read moves the file's access time (under relatime, every file whose access
// time was older than a day or than its last change): afterwards every file of the home reads as
// opened that night. Such a pass shows as a run of access times close together holding most of a
// folder's files; access times inside it are no use, and the last use stays what it was. The
// sweeps found are kept in the index's meta table (one key per folder, "sweeps:" and its path), so
// that an access time a sweep left is still no use at later scans.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace lastused {

// The longest pause between two reads of one pass.
inline constexpr double SWEEP_GAP_SECONDS = 600;
// The fewest files a folder holds (below it, at any depth) for a pass over it to tell a sweep
// from someone opening files, and the share of them a sweep reads.
inline constexpr size_t SWEEP_MIN_FILES = 100;
inline constexpr double SWEEP_SHARE = 0.5;

// The first and last access time a sweep left.
struct Window {
    double from = 0, to = 0;
    bool operator==(const Window&) const = default;
};

// The sweeps known, by the folder each read.
struct Sweeps {
    std::map<std::string, std::vector<Window>> by_folder;

    // Whether the access time `accessed` of the file at `path` lies inside a sweep over one of
    // the folders holding it.
    bool swept(std::string_view path, double accessed) const;
    bool empty() const { return by_folder.empty(); }
};

// A folder of a walked root, numbered as the walk numbers them: the root is 0, and a parent's
// number is below its children's.
struct Folder {
    std::string path;
    uint32_t parent = 0;
};

// A file of a walked root: its folder's number, its access time, and whether that moved since
// the root's last scan (it did for a file the index did not hold).
struct Seen {
    uint32_t folder = 0;
    double accessed = 0;
    bool moved = false;
};

// The sweeps among `files` of the folders `folders`: each run of moved access times, no two
// more than SWEEP_GAP_SECONDS apart, that holds more than SWEEP_SHARE of the files below a folder
// with at least SWEEP_MIN_FILES of them is a sweep over the highest such folder.
Sweeps find_sweeps(const std::vector<Folder>& folders, const std::vector<Seen>& files);

// The sweeps the index keeps; none when it keeps none or they cannot be read.
Sweeps stored_sweeps(sqlite3* c);

// Keeps the sweeps of the root `root` after its scan: `found` added to those kept, and of the
// kept sweeps over the root or a folder below it, those that no access time of `files` (in
// `folders`) lies in any more are dropped; sweeps over other folders stay as they are.
util::Status keep_sweeps(sqlite3* c, const std::string& root, const Sweeps& kept, const Sweeps& found,
                         const std::vector<Folder>& folders, const std::vector<Seen>& files);

// `a` with the windows of `b` added.
Sweeps joined(Sweeps a, const Sweeps& b);

}  // namespace lastused
