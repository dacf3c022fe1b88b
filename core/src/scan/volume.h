// Disks of their own: the top of the file system a root lies on, recorded with each of its
// scans with the identity of that file system, and whether that disk is connected now. A root
// on the system's root file system has no disk; a btrfs subvolume is part of its file system,
// not a disk. A disk whose top folder is gone, is no longer the top of a file system (an empty
// mount point lies on its parent's), holds another file system than the one recorded (another
// disk mounted at the same place), or does not answer, is not connected: its roots keep their
// rows, and none of its files is proposed while it is away.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/presence.h"
#include "util/result.h"

namespace scan {

// Whether the folder `path` is the top of its device: "/", or a folder on another device than
// the folder holding it (a mount point, or the top of a btrfs subvolume, where its Trash lies).
// A link is no top, whatever it points to.
bool is_volume_top(const std::string& path);

// The top of the file system holding the folder `path` (an absolute path), when that is not
// "/"; nothing for a folder on the root file system or one that cannot be read.
std::optional<std::string> disk_top(const std::string& path);

// Records with the scans of `root` the identity of the file system at `top`, when one can be
// read (none is recorded otherwise); nothing for `top` when the root has no disk.
util::Status record_disk_id(sqlite3* c, const std::string& root, const std::optional<std::string>& top);

// The name of the disk whose top is `top`: its folder's last component.
std::string disk_name(std::string_view top);

// The disk that the newest scan of `root` recorded, with its identity; nothing when none did.
util::Result<std::optional<DiskLook>> recorded_disk(sqlite3* c, const std::string& root);

// For a root whose scans recorded no disk (an index made before they did): the top of the disk
// it lay on when that disk is plainly not connected now, else nothing. It is when the root's
// folder is empty, or gone, in a folder that is no top of a file system, while the index holds
// files below the root from another device than that folder's. The top is a guess, good for the
// disk's name only: the root's folder when it is there, else the gone folder highest on its way.
util::Result<std::optional<std::string>> unrecorded_away(sqlite3* c, const std::string& root);

struct RootDisk {
    std::string root, top;
    bool connected = true;
    bool answers = true;  // false for a disk that did not answer in time (not connected)
};

// The disk of each indexed root (one that still has its folder row) that has one, in the order
// of the roots' paths; each disk waited for `deadline` at most.
util::Result<std::vector<RootDisk>> root_disks(sqlite3* c,
                                               std::chrono::milliseconds deadline = REQUEST_DEADLINE);

// The tops of the disks that are not connected now, those that do not answer among them,
// sorted, each once.
util::Result<std::vector<std::string>> away_tops(sqlite3* c);

// "NAME isn't connected", or "A and B aren't connected" for several; "NAME does not answer", or
// "A and B do not answer", for `silent`; both joined by "; " when there are both.
std::string not_connected_text(const std::vector<std::string>& names,
                               const std::vector<std::string>& silent = {});

// What a scan says of the disks named `names` when another disk at the place of each was walked
// in its stead: that the other disk is there, and that its files replace the named disk's rows
// while History and Put Back keep that disk's items (those logs are not rows of a scan).
std::string replaced_text(const std::vector<std::string>& names);

}  // namespace scan
