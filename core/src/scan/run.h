// The scan driver: runs on the scan thread with a connection of its own and reports
// every outcome through the progress record.
#pragma once

#include <sqlite3.h>

#include <string>

#include "scan/opts.h"
#include "util/result.h"

namespace scan {

// The body of the scan thread: every root in order, then duplicates and upkeep.
void run(std::string db_path, Opts opts);

// Fills last-used dates and use counts of the files of at least 256 KiB under `root`.
util::Status enrich_last_used(sqlite3* c, const std::string& root);

// The roots' folders never entered when scanning "/" (pseudo and mount folders).
const std::vector<std::string>& system_skip_list();

}  // namespace scan
