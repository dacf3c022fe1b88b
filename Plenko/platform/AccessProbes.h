// The checks behind the permission model on Linux: whether a sandbox lets the application read
// the user's files, whether a folder can be opened, and whether last-used dates can be read.
// None of them fails: every outcome is one of the four answers.
#pragma once

#include <QString>
#include <optional>

namespace AccessProbes {

// The same cases, in the same order, as the permission model's statuses.
enum class Access { unknown, granted, denied, notApplicable };

// The sandbox's access to the user's files, read from its info file ("/.flatpak-info" in a
// Flatpak): granted when the [Context] "filesystems" list holds home or host (read-only or
// not), denied otherwise (also when the file cannot be read); notApplicable when no such file
// exists, that is outside a sandbox.
Access sandboxFiles(const QString& infoFile = QStringLiteral("/.flatpak-info"));

// Opens `path` as a directory stream and closes it: granted when that works, denied when it
// does not, notApplicable when nothing exists at `path`.
Access openDirectory(const QString& path);

// The mount flags (statvfs f_flag) of the file system that holds `path`; none on failure.
std::optional<unsigned long> mountFlags(const QString& path);

// Whether last-used dates can be read: granted when the desktop's recent-files list
// `recentFiles` can be read, or when the file system's `flags` do not include noatime; denied
// when neither holds; unknown when the list is unreadable and the flags are unknown.
Access lastUsed(const QString& recentFiles, std::optional<unsigned long> flags);

}  // namespace AccessProbes
