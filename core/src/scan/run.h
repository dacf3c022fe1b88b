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

struct RootRange;
struct UsageRow;

// Fills the last-used dates and use counts of `rows` (the files of at least 256 KiB
// under a root that was just written); a row whose values stay is not written.
util::Status enrich_last_used(sqlite3* c, const std::vector<UsageRow>& rows);

// Answers whether the index holds a file row outside `range` (then the root's rescan
// replaces only its own rows, else the whole table). Tests install one that fails, to see
// that a scan whose probe fails ends with the error and changes nothing; nullptr puts the
// SQL probe back.
using OutsideProbe = util::Result<bool> (*)(sqlite3* c, const RootRange& range);
void set_outside_probe(OutsideProbe probe);

// The roots' folders never entered when scanning "/" (pseudo and mount folders).
const std::vector<std::string>& system_skip_list();

}  // namespace scan
