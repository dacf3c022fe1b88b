// Listings shared by the browse operations and the overview.
#pragma once

#include "query/query.h"

namespace query {

// The scanned top folders (roots inside another root left out), biggest first.
Outcome roots(sqlite3* c);
// Folders whose size changed between the two newest scans with history, biggest change first.
Outcome grew(sqlite3* c, int64_t limit);
// ScanInfo from a row of "id, root, started_at, finished_at, state, file_count, total_bytes, error_count".
util::Result<json> scan_json(const db::Stmt& row);

}  // namespace query
