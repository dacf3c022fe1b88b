// The clean-up operations: the scored proposals with their tallies ("candidates"), the
// proposals grouped into piles ("piles"), groups of identical files ("dups"), the groups a
// removal would take every copy of ("last_copies"), the other copies of files ("copies_of"), choosing the
// copy a group keeps
// ("set_keeper") and dropping a scanned folder from the index ("forget_root").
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
// The duplicate groups that a removal of "paths" (files, or folders with everything below them)
// would leave without any of the user's own copies: {"groups": [{"id", "size", "keeper" (its
// path, or null), "copies" (the user copies, by path), "stays" (the copy to give back so that
// one stays: one listed itself and under no listed folder, the keeper first; else the keeper),
// "holders" (the listed paths that move "stays": itself and listed folders above it)}]}. Groups
// with fewer than two user copies make no such promise and are never named.
Outcome op_last_copies(sqlite3* c, const json& request);
// The other members of the duplicate group of each of "paths" (as the index spells them), the
// application's copies too: {"copies": [{"path", "others" (their paths, sorted)}]}, for the paths
// that are in a group. What a move of copies compares each one with before it goes.
Outcome op_copies_of(sqlite3* c, const json& request);
// Makes "file" the keeper of "group"; fails with "file not in group" unless it is a member.
Outcome op_set_keeper(sqlite3* c, const json& request);
// Removes "path" and everything below it from files, folders and skipped, in one transaction.
Outcome op_forget_root(sqlite3* c, const json& request);

}  // namespace query
