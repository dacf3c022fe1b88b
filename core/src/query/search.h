// "files": the one general file query behind the browser list, the name search, the
// shrink pages and the similar-photo finder.
#pragma once

#include "query/query.h"

namespace query {

// One page of file records matching the request's filters, with the number of matches:
// {"rows": [FileItem...], "total": n}. Arguments of the wrong type are ignored.
Outcome op_files(sqlite3* c, const json& request);

}  // namespace query
