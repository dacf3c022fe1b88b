// The rule operations: "rules", "rule_add", "rule_delete", "rule_test" and "skipped".
#pragma once

#include "query/query.h"

namespace query {

// The stored rules then the built-in protections, as an array of rule records.
Outcome op_rules(sqlite3* c, const json& request);
// Stores a glob or semantic rule; a new exclude rule also takes the paths it matches out
// of the index. Replies {"id": row id}.
Outcome op_rule_add(sqlite3* c, const json& request);
// Deletes the rule with "id" (none with that id is fine). Replies {"ok": true}.
Outcome op_rule_delete(sqlite3* c, const json& request);
// Which glob rules apply to "path": {"excluded", "flagged", "protected"}.
Outcome op_rule_test(sqlite3* c, const json& request);
// The folders the scan did not enter, in path order, at most "limit" (default 1000).
Outcome op_skipped(sqlite3* c, const json& request);

}  // namespace query
