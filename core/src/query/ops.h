// The operations, one declaration per request name that is built. Each reads its
// arguments from the request and returns an outcome; the dispatcher calls them.
#pragma once

#include "query/query.h"

namespace query {

using Handler = Outcome (*)(sqlite3* c, const json& request);

// Browsing the index (browse.cpp).
Outcome op_progress(sqlite3* c, const json& request);
// The scanned top folders as query::roots lists them; a root on a disk of its own (its newest
// scan recorded one, scan/volume.h) has "disk": {"top": the disk's top folder, "name": its last
// component, "connected": whether the disk is there now}. While it is not, the root keeps its
// rows, its scan ends with "NAME isn't connected", "reindex" leaves its paths as they are, and
// none of its files is a candidate or a copy in the groups "dups" lists.
Outcome op_roots(sqlite3* c, const json& request);
Outcome op_folder(sqlite3* c, const json& request);
Outcome op_grew(sqlite3* c, const json& request);
Outcome op_scans(sqlite3* c, const json& request);

// The last recovery of a damaged index in this process (recovery.cpp).
Outcome op_recovery(sqlite3* c, const json& request);

}  // namespace query
