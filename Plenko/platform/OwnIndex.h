// The index the application has open is Plenko's own, never a file of the user's: no move of
// the application (to the Trash, a shrink's or an archive's original) takes it, nor any file the
// core keeps beside it (its log, shared memory and journal, its lock files, the logs and copies
// an open set aside there), nor a folder that holds it. It is told by device and inode, as the
// index was when it was named here and as this process's descriptors of it reach it now, so that
// a hard link, a symbolic link or a new name of it is told too.
#pragma once

#include <QString>
#include <optional>

namespace OwnIndex {

// Makes the file at `path` the index (noting its device and inode now); an empty path names
// none. Any thread.
void set(const QString& path);

// Why the item at `path` cannot be moved because it is the index, a file beside it or a folder
// holding it (in words for the item's row), or none when it is no such item. Looks at the disk:
// never on the GUI thread. Any thread.
std::optional<QString> refusal(const QString& path);

// Whether `name`, an entry of the index's folder, names the index or a file the core keeps
// beside it, for the index named `indexName`.
bool namesIndexFile(const QString& indexName, const QString& name);

}  // namespace OwnIndex
