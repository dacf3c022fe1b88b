// A new index file made whole before it takes its name, so that creating one costs a single
// sync and a crash part way leaves no half-made index behind.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

#include "util/result.h"

namespace db {

enum class Fresh {
    Made,     // the file at the path is the one `fill` just made
    Exists,   // a file had the name already (or took it meanwhile): it is left as it is
    Skipped,  // not a plain file path (":memory:", a "file:" URI): nothing was done
};

// When nothing has the name `path`, makes the index beside it ("<path>.new-<pid>-<n>"):
// `fill` brings a connection to that file up to date with syncs off, the connection is closed
// (which folds its log into the file), the file is synced once and then renamed to `path`
// unless another process has made one there meanwhile, which is kept. A failure removes the
// file beside and is the result; `path` is then untouched.
util::Result<Fresh> make_fresh(const std::string& path, const std::function<util::Status(sqlite3*)>& fill);

// Whether the file at `path` is the last one make_fresh() made at that name in this process
// (by device and inode): an index that was not there before.
bool made_fresh(const std::string& path);

}  // namespace db
