// Disks of their own: the top of the file system a root lies on, recorded with each of its
// scans, and whether that disk is connected now. A root on the system's root file system has
// no disk. A disk whose top folder is gone, or is no longer the top of a file system (an empty
// mount point has its parent's device), is not connected: its roots keep their rows, and none
// of its files is proposed while it is away.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace scan {

// Whether the folder `path` is the top of its file system: "/", or a folder on another device
// than the folder holding it. A link is no top, whatever it points to.
bool is_volume_top(const std::string& path);

// The top of the file system holding the folder `path` (an absolute path), when that is not
// "/"; nothing for a folder on the root file system or one that cannot be read.
std::optional<std::string> disk_top(const std::string& path);

// The name of the disk whose top is `top`: its folder's last component.
std::string disk_name(std::string_view top);

// Whether the disk recorded at `top` is not connected now.
bool disk_away(const std::string& top);

// The disk that the newest scan of `root` recorded; nothing when none did.
util::Result<std::optional<std::string>> recorded_disk(sqlite3* c, const std::string& root);

// For a root whose scans recorded no disk (an index made before they did): the top of the disk
// it lay on when that disk is plainly not connected now, else nothing. It is when the root's
// folder is empty, or gone, in a folder that is no top of a file system, while the index holds
// files below the root from another device than that folder's. The top is a guess, good for the
// disk's name only: the root's folder when it is there, else the gone folder highest on its way.
util::Result<std::optional<std::string>> unrecorded_away(sqlite3* c, const std::string& root);

struct RootDisk {
    std::string root, top;
    bool connected = true;
};

// The disk of each indexed root (one that still has its folder row) that has one, in the order
// of the roots' paths.
util::Result<std::vector<RootDisk>> root_disks(sqlite3* c);

// The tops of the disks that are not connected now, sorted, each once.
util::Result<std::vector<std::string>> away_tops(sqlite3* c);

// "NAME isn't connected", or "A and B aren't connected" for several.
std::string not_connected_text(const std::vector<std::string>& names);

}  // namespace scan
