// The size a file is shown with: the space it takes on disk, in 512-byte blocks, as the scan
// stores it in the index for every file (core/src/bulk). A view that reads a file's size from
// the file itself takes it from here, so that it shows the figure every list of the index
// shows: a 956,000-byte file takes 958,464 bytes in 4 KB blocks, and its length would read
// "956 KB" where the lists read "958 KB".
#pragma once

#include <QString>
#include <optional>

namespace FileSize {

// The allocated bytes of what `path` names (a link followed, as a preview shows its target);
// none when it cannot be looked at.
std::optional<qint64> onDisk(const QString& path);

}  // namespace FileSize
