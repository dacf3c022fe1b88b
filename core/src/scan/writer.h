// The single writer of one root: turns the walk's listings into rows of the index, all in
// one transaction, so the root's new rows appear together at the commit or not at all.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lastused/usage.h"
#include "scan/walker.h"

namespace scan {

// A file row under the root that the last-used phase looks up (at least 256 KiB, its
// content on this disk), as it stands once the root is written.
struct UsageRow {
    int64_t id = 0;
    std::string path;
    lastused::Usage stored{};  // what the row holds
    bool odd = false;          // it holds a value of another type: always rewritten
    // What the row held before this scan, for a file whose bytes stayed: its last use while
    // a sweep's read is no use.
    lastused::Usage prior{};
};

struct WriterResult {
    enum class State { Done, Cancelled, Error } state = State::Done;
    std::string error;              // for Error
    uint64_t files = 0, bytes = 0;  // for Done: the root's totals
    std::vector<UsageRow> usage{};  // for Done, when the scan asks for last-used dates
    // For Done, when the scan asks for last-used dates: the root's folders by number and the
    // access time of each of its files, for telling sweeps.
    std::vector<lastused::Folder> folders{};
    std::vector<lastused::Seen> seen{};
};

struct RootRange {
    std::string root, lo, hi;  // the root and the bounds of every path below it
    bool whole = false;        // the root covers every row of the index
    // The index holds file rows (or other roots do): the walk is compared with the stored
    // rows and only what changed is written. Otherwise the bulk path: rows, then indexes.
    bool by_difference = false;
    // The rows under the root are another disk's than the one walked (a disk at the place
    // of the recorded one): none of them stands for a walked file, and what was worked out
    // from their files (hashes, notes, vectors) goes with them.
    bool replaced = false;
};

// A folder the walk found: its path, number and its parent's number. The root is number 0;
// a parent's number is below its children's.
struct DirItem {
    std::string path;
    uint32_t id = 0, parent = 0;
};

// The page cache and sorter threads under which the bulk path fills an empty table and
// builds its indexes (the connection's own are put back after).
extern const char* const BULK_WRITE_SETTINGS;
// The file rows the bulk path inserts with one statement (insert_files_sql).
constexpr size_t BULK_ROWS = 16;
// The file indexes that the bulk path drops before it fills the table.
extern const char* const DROP_FILE_INDEXES;

// Takes the walk's listings in path order until the root's last one. A rescan by difference
// reads the stored rows beside it, on a connection to `db_path` of its own. When it fails it
// sets ctx.abort, so the walk's workers stop.
WriterResult writer(sqlite3* c, const RootRange& range, Walk& walk, int64_t scan_id, Ctx& ctx,
                    const std::string& db_path);

}  // namespace scan
