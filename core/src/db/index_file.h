// The index file as the file system has it, looked at before SQLite opens it: the one name every
// process reaches it by, whether what is there can be an index at all, and whether this process
// may write it. SQLite keeps a file's log and shared memory beside the name it was opened by, and
// the use lock, the scan lock and a recovery's renames are named after it too: one file under
// two names would be two indexes, each with a log that the other's checkpoint overwrites.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace db {

// The path of the file that `path` names, with every symbolic link (of the file and of its
// folders) and every "." and ".." resolved, as SQLite resolves it for the log's name. A missing
// file is where a link to nothing leads, in its folder's real path. Names SQLite reads in its own
// way (":memory:", a "file:" URI, "") come back as given, and so does a path that cannot be
// resolved (a missing folder, a loop of links): opening it then says what is wrong.
std::string real_path(const std::string& path);

// Fails when `path` names something that is no regular file (a folder, a pipe, a socket, a
// device), found out without opening it, so that nothing is read from it or made beside it. A
// missing file passes: opening makes it.
util::Status check_plain_file(const std::string& path);

// Why this process must not write the index at `path` (a real path), in words for the user;
// nothing when it may. An index is not written when its folder or the file cannot be written,
// when the file has more than one name (a hard link: each name would get a log of its own), or
// when its lock file or scan lock is not a plain file (a link there is never followed, so the
// lock would keep no other process out).
std::optional<std::string> read_only_reason(const std::string& path);

// Why the index at `path` (a real path) must not even be read by that name, in words for the
// user; nothing when it may. A file with more than one name (a hard link) holds, besides what
// is in it, what a process writing under another name has in that name's log, which no other
// name leads to: what this name shows could be older than the index, and the log and shared
// memory SQLite would make beside it would be a second log of one file. Found out with one
// stat(2), before anything is opened or made beside the name. The reason names the other names
// found in the file's folder and in the home (a search of the file's own file system, bounded,
// made once for each state of the file), or says where they were not found, and what gives the
// file one name again.
std::optional<std::string> unreadable_reason(const std::string& path);

}  // namespace db
