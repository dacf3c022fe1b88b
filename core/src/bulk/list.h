// Listing one folder with the metadata of every entry in it. The scan's walker, the
// package totals and the photo library walk list each folder once through here.
//
// On Linux the folder is opened once, its entries are read with getdents64 into one
// buffer, and each entry gets one statx relative to the folder's descriptor (links
// are never followed, automounts never triggered). When the bulk read reports
// EINVAL, EOPNOTSUPP or ENOSYS, the folder is read again with readdir.
//
// Meta::created is the earlier of the birth and the modification time (a copy or a restore
// gives a file a new birth time, not new content), the modification time alone where the
// file system or the status call gives no birth time.
//
// Kind, Meta and Link are those of the library's public header, corvane_bulk.h, whose
// plain answers are made from these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane_bulk.h"
#include "util/result.h"

namespace bulk {

struct Entry {
    // The name as the kernel gives it: raw bytes, never re-encoded. It may be invalid
    // UTF-8, which the caller must check (util::valid_utf8) before using it as a path.
    std::string name;
    // The entry's metadata, or the error for this entry alone: the system error of its
    // status call, or "attributes unavailable" when the file type was not returned.
    util::Result<Meta> meta;
};

using NameList = std::vector<std::string>;

// Lists `folder` (an absolute path) in the order the file system gives; "." and ".."
// are left out. An empty folder gives an empty list. The whole listing fails, with
// nothing collected kept, when the folder cannot be opened or read (missing, not a
// folder, no permission, a link with Link::no_follow). The entries named in `leave` are
// listed without their status ("not looked at"): a mount point of another file system is
// not looked at by a walk that stays on one, as a share that does not answer would hold
// the listing for as long as it keeps silent. Safe to call from many threads.
util::Result<std::vector<Entry>> list(const std::string& folder, Link link = Link::no_follow,
                                      const NameList* leave = nullptr);

// The folders the mount table lists as mount points, each with the device it gives the file
// system mounted there; none when the table cannot be read.
std::vector<std::pair<std::string, int64_t>> mount_points();

// The status of one path itself (a link is not followed), in the form a listing gives its
// entries; used where a single path is read again without listing its folder.
util::Result<Meta> status(const std::string& path);

// The text of a system error: "{description} (os error {number})", e.g.
// "No such file or directory (os error 2)".
std::string os_error(int err);

// Test seams, process-wide; pass an empty function to remove one. They let tests make
// listings fail in ways a test running as root cannot arrange with permissions.
//
// The folder hook is called with the path given to list(); a non-zero return is taken
// as the errno of the bulk read of that folder, so EACCES fails the listing with that
// error and EINVAL, EOPNOTSUPP or ENOSYS send it down the readdir path.
// The entry hook is called with each entry's path (folder + "/" + name); a non-zero
// return is taken as the errno of that entry's status call.
// Hooks run on whatever thread lists, possibly many at once. When none is set, the
// cost is two atomic loads per listing.
using FailHook = std::function<int(std::string_view path)>;
void set_fail_hook(FailHook hook);
void set_entry_fail_hook(FailHook hook);

// The call that reads each entry's status: statx, or fstatat, which every listing falls
// back to for good once statx is missing (an old kernel, a filter refusing it). Tests set
// it to run the same listings through each.
enum class StatusCall { statx, fstatat };
void set_status_call(StatusCall call);
StatusCall status_call();

}  // namespace bulk
