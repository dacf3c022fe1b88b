// The clean-up operations: the scored proposals with their tallies ("candidates"), the
// proposals grouped into piles ("piles"), groups of identical files ("dups"), choosing the copy
// a group keeps ("set_keeper") and dropping a scanned folder from the index ("forget_root").
#pragma once

#include "query/query.h"

namespace query {

// {"counts", "ilvoDone", "ilvoImageTodo", "ilvoTodo", "ilvoWaitVision", "rows"}: tallies over
// the whole cached list, rows filtered by "verdict", "pile", "q", "cluster", at most "limit".
Outcome op_candidates(sqlite3* c, const json& request);
// The candidates that are neither kept nor copies, by (verdict, pile), largest "bytes" first.
Outcome op_piles(sqlite3* c, const json& request);
// Duplicate groups of the "scope" ("all", or only groups with two user copies), at most "limit".
Outcome op_dups(sqlite3* c, const json& request);
// Makes "file" the keeper of "group"; fails with "file not in group" unless it is a member.
Outcome op_set_keeper(sqlite3* c, const json& request);
// Removes "path" and everything below it from files, folders and skipped, in one transaction.
Outcome op_forget_root(sqlite3* c, const json& request);

}  // namespace query
