// The roots a scan walks when some of them are one folder under two names.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace scan {

// `given` without the roots whose files the index would hold a second time under another
// name: a root that, with symbolic links resolved, is the folder of an earlier root of the
// list or of a root the index holds (that is not in the list), or lies inside another such
// root, where its own path does not (it is reached there through a link). A root that lies inside another by
// its path stays: both name its files alike. Roots that cannot be resolved stay too (their scan reports why).
// Kept roots keep the form and order they were given in.
std::vector<std::string> distinct_roots(sqlite3* c, const std::vector<std::string>& given);

}  // namespace scan
