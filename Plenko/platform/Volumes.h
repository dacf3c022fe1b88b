// The file systems paths lie on: the top of each (the folder it is mounted on) and the name
// its disk goes by, so that what happens on a backup disk can say which disk it is.
#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

namespace Volumes {

// The top of the file system holding `path` (a clean absolute path): the highest of `path`
// and the folders above it on its file system ("/" for the root file system), across the
// subvolumes of a btrfs file system, each of which has a device of its own; none when `path`
// cannot be looked at. Links are not followed. Looks at the disk; any thread.
std::optional<QString> topOf(const QString& path);

// The highest of `from` (a clean absolute path on the device `dev`) and the folders above it
// that lie on `dev`: the top of a btrfs subvolume, where a move within the device ends.
// Links are not followed. Looks at the disk; any thread.
QString highestOn(const QString& from, dev_t dev);

// The name of the disk mounted at `top`: the last component of the mount point
// ("/media/ann/PHOTOS_BACKUP" gives "PHOTOS_BACKUP"), "the system disk" for "/".
QString nameOf(const QString& top);

}  // namespace Volumes
