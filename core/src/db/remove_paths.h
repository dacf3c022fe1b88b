// Taking paths out of the index at once (trashed files, new exclude rules, forgotten
// roots), keeping folder totals and duplicate groups consistent with what remains.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace db {

// Deletes each path and everything below it from `files`, `folders` and `dup_members`,
// subtracts the removed bytes and file counts from every ancestor folder, and recounts
// the touched duplicate groups (dropping those left with fewer than two copies). Paths
// with no row are skipped, with nothing below them touched. A folder and a path inside
// it may come in either order. Runs inside the caller's transaction when there is one (a
// write one, db::Tx's default; on failure the caller rolls it back), else in a write
// transaction of its own, where on failure nothing has changed.
util::Status remove_paths(sqlite3* c, const std::vector<std::string>& paths);

// Recounts the given duplicate groups after members were removed: groups with fewer
// than two members go, and a group whose keeper left gets a new one (the user copy with
// the lowest file id, else the application copy with the lowest id). Runs inside the
// caller's transaction.
util::Status prune_some_groups(sqlite3* c, const std::vector<int64_t>& group_ids);

// The same for every group at once, with the same choice of a replacement keeper.
// Statements already run stay when a later one fails.
util::Status prune_groups(sqlite3* c);

}  // namespace db
