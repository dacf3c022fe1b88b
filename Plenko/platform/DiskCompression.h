// Transparent compression of single files by the file system, which a shrink can use to keep a
// document as it is while it takes less space. Linux has no form of it whose saving shows in a
// file's allocated size for an ordinary user (btrfs compresses whole mounts by their options,
// and a chattr flag counts only for data written later), so this layer answers "not available"
// and the in-place compressor declines every file.
#pragma once

#include <QString>

namespace DiskCompression {

// Whether this computer can compress a file on disk. Any thread.
bool available();

// Why a file was left: "This computer can't compress files on disk: left as it is".
QString unavailableReason();

}  // namespace DiskCompression
