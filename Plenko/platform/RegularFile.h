// Whether a path names a regular file, found out without waiting: a reader that opens a FIFO
// waits for a writer and then for its data, and a device may never end, so a tool that decodes
// a file the user names asks this first.
#pragma once

#include <QString>
#include <optional>

namespace RegularFile {

// "NAME is not a regular file" (NAME the path's last component) when what `path` names (a link
// followed) opens and is a FIFO, a device, a socket or a folder; none for a regular file and
// for a path that does not open, whose reader then says why in its own words. Opens with
// O_NONBLOCK and looks at what was opened, so it returns at once for a FIFO without a writer.
std::optional<QString> refusal(const QString& path);

}  // namespace RegularFile
