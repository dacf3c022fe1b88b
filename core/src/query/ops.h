// The operations, one declaration per request name that is built. Each reads its
// arguments from the request and returns an outcome; the dispatcher calls them.
#pragma once

#include "query/query.h"

namespace query {

using Handler = Outcome (*)(sqlite3* c, const json& request);

// Browsing the index (browse.cpp).
Outcome op_progress(sqlite3* c, const json& request);
Outcome op_roots(sqlite3* c, const json& request);
Outcome op_folder(sqlite3* c, const json& request);
Outcome op_grew(sqlite3* c, const json& request);
Outcome op_scans(sqlite3* c, const json& request);

// The last recovery of a damaged index in this process (recovery.cpp).
Outcome op_recovery(sqlite3* c, const json& request);

}  // namespace query
