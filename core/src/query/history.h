// The history of what the application moved to the Trash and shrank, the space it freed,
// and re-reading single paths into the index without a scan.
//
// trash and edit logs: history.cpp; savings: savings.cpp; re-index: reindex.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "query/query.h"

namespace query {

// Logs a batch of moves to the Trash, then takes the moved paths out of the index.
Outcome op_trash_record(sqlite3* c, const json& request);
// Marks trash items put back and reads their original paths into the index again.
Outcome op_trash_restored(sqlite3* c, const json& request);
// The 50 newest trash batches with up to four sample items each.
Outcome op_trash_batches(sqlite3* c, const json& request);
// The items of one trash batch.
Outcome op_trash_items(sqlite3* c, const json& request);
// Logs a batch of shrink or convert results; replies {"stored": n}.
Outcome op_edit_record(sqlite3* c, const json& request);
// Marks edits reverted, and the originals they had sent to the Trash put back.
Outcome op_edit_undone(sqlite3* c, const json& request);
// Edit batches, newest first, at most "limit" (200; negative: all).
Outcome op_edit_batches(sqlite3* c, const json& request);
// The items of one edit batch, by id.
Outcome op_edit_items(sqlite3* c, const json& request);
// Savings since the beginning and since the month start, with the earliest saving's time, and
// "not_answering": the names of the disks holding items in the Trash that did not answer in time.
Outcome op_savings_summary(sqlite3* c, const json& request);
// Re-reads the text elements of "paths" from the disk into the index. Paths that lie in no
// indexed root are left out, and the reply is then an error that names them (the others are
// read in all the same). Paths on a disk that is not connected ("roots") keep their rows.
Outcome op_reindex(sqlite3* c, const json& request);

// Reads each path's status (links not followed) and writes its row as the scan would, with
// scan id 0; folder totals of its ancestors follow the change in size, and one file more
// when the path was not indexed. Each path is first written as the index writes paths
// (db::normal_path); one that then lies in no root the index holds (a scanned root that
// still has its folder row), or is reached there through a symbolic link, is left out and,
// when `refused` is given, appended to it as given. A path that no longer exists, or is
// neither a file nor a folder (a symbolic link), loses its rows as a scan would drop them
// (db::remove_paths). Of several hard links to one file only one row holds its space: a name
// read in while another indexed name holds it gets size 0. Paths inside a photo library,
// paths that cannot be read and folders that are not packages are otherwise skipped. Runs
// inside the caller's transaction when there is one (a write one; on failure the caller rolls
// it back), else in a write transaction of its own, where on failure nothing has changed.
util::Status reindex(sqlite3* c, const std::vector<std::string>& paths,
                     std::vector<std::string>* refused = nullptr);

// Puts the files put back for each trash log entry (id, original path) into the copy groups
// they were in when trashed (trash_copies), once reindex() has read them in: into the group
// when it is still there, else into a new one with the copies of the same content still in
// place (found by hash_cache) on their file system, with a keeper chosen as the duplicate pass
// chooses. A file changed since (another length or modification time), one inside a project
// folder and one already in a group are left to the next duplicate pass. Runs inside the
// caller's transaction.
util::Status regroup(sqlite3* c, const std::vector<std::pair<int64_t, std::string>>& entries);

}  // namespace query
