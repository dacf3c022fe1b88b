// "export": a CSV file of all indexed files, of the duplicate groups or of the clean-up
// proposals, written to a path the user chose.
#pragma once

#include <string>
#include <string_view>

#include "query/query.h"

namespace query {

// One CSV field: a text holding ",", a double quote, a line feed or a carriage return comes
// back enclosed in double quotes with each inner double quote doubled; any other text as is.
std::string csv_field(std::string_view text);

// Writes the export that "what" names ("dups", "candidates", anything else: all files) to
// "path" and replies {"path", "rows"}. The file is written under a hidden name in the same
// folder and renamed over "path" only once complete, so a failed export leaves an earlier
// file at that path as it was.
Outcome op_export(sqlite3* c, const json& request);

}  // namespace query
