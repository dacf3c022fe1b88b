// The scan driver: runs on the scan thread with a connection of its own and reports
// every outcome through the progress record.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "scan/opts.h"
#include "util/result.h"

namespace scan {

// The body of the scan thread: every root in order, then duplicates and upkeep.
void run(std::string db_path, Opts opts);

// What the scan's connection sets once it is open (its page cache, sorter threads, log and
// temporary files).
extern const char* const CONNECTION_SETTINGS;

struct RootRange;
struct WriterResult;

// Fills the last-used dates and use counts of the rows the writer of `root` gave for it (the
// files of at least 256 KiB under the root just written); a row whose values stay is not
// written. The access times of a sweep over the root or a folder of it, found now or kept from
// before, are no use; the sweeps found are kept in the index with those still holding a file.
util::Status enrich_last_used(sqlite3* c, const std::string& root, const WriterResult& walked);

// Answers whether the index holds a file row outside `range` (then the root's rescan
// replaces only its own rows, else the whole table). Tests install one that fails, to see
// that a scan whose probe fails ends with the error and changes nothing; nullptr puts the
// SQL probe back.
using OutsideProbe = util::Result<bool> (*)(sqlite3* c, const RootRange& range);
void set_outside_probe(OutsideProbe probe);

// Decides how a root's rows are written from what the index holds now: `whole` when no
// other root has file rows, `by_difference` when the index has any file rows. The writer
// decides again inside its write transaction and refuses the root when the answer changed.
util::Status decide_mode(sqlite3* c, RootRange& range);

// Takes the lock that lets one scan at a time, of any process, write into the index at
// `db_path`: flock(2) on "<db_path>.scan-lock". False when another process holds it. A lock
// file that cannot be opened locks nothing (the index beside it cannot be written either).
// The lock is held until release_index_lock().
bool lock_index(const std::string& db_path);
void release_index_lock();

// Marks the `scans` rows of the index at `db_path` left "running" by a scan that no process runs
// any more (its process ended under it) "interrupted", through the write connection `c`; a scan
// running now, in this process or another (it holds the lock of lock_index()), keeps its row.
util::Status mark_interrupted(sqlite3* c, const std::string& db_path);

// The roots' folders never entered when scanning "/" (pseudo and mount folders).
const std::vector<std::string>& system_skip_list();

}  // namespace scan
