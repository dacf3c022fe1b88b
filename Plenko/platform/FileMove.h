// Moving a file or folder to a new path without ever replacing what is there. A plain rename on
// Linux silently replaces an existing file (and an empty folder), so every move that puts a
// user's item at a path of its choosing (back from the Trash, a shrink result into place) goes
// through here instead.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace FileMove {

// Moves `from` to `to`; both absolute, the folder of `to` must exist. Nothing that exists at
// `to` is ever replaced: the move then fails with the system's text for EEXIST. On one file
// system this is renameat2(RENAME_NOREPLACE) (where a file system lacks it: a hard link and
// unlink for files, or where it has no hard links either, an empty file made exclusively under
// the new name that the rename replaces; an exclusive mkdir that the rename replaces for
// folders); a folder of the
// user's own without the write right, which a move to another folder needs, has it for the
// move only. Across file systems the item is copied (contents, modes, modification and access
// times; links as links) to a hidden name in the folder of `to`, renamed into place without
// replacing, and only then removed from `from`; an original that changed while it was copied
// (a file's length, modification or change time moved, or a folder's) keeps its place and the
// copy is taken back; an original that cannot be removed in whole
// (on a read-only file system, say) fails the move, found before the copy where it can be.
// Returns none on success, else why it failed in words; a failed move leaves `from` as it was
// and nothing of it at `to`, except in one case: a folder whose removal failed when part of it
// was gone already leaves its whole copy at `to`, the text says so and `copyStayed` (when
// given) is set. A file never leaves a copy. Plenko's own index, a file beside it or a folder
// holding it is never moved (OwnIndex): the move fails with the reason. Any thread.
std::optional<QString> withoutReplacing(const QString& from, const QString& to, bool* copyStayed = nullptr);

// The folder part of `path`: everything before its last "/"; "/" for an item of the root and
// "." for a bare name.
QString parentOf(const QString& path);

// Whether `path` names an item below "/" as it is, with nothing to resolve: it starts with "/",
// and no part of it is empty (a doubled or trailing "/"), "." or "..", nor holds a NUL. A path
// read from a record is acted on only in this form: made clean, it could name another item than
// the one recorded ("Documents/../.config" is not in Documents).
bool isPlainAbsolute(const QString& path);

// The way a move is made. `System` lets each move find its own: the file system's no-replace
// rename, else the fallbacks. Tests force each fallback in turn, so that a fault in one of them
// shows even on a machine whose file systems never need it.
enum class Route { System, WithoutNoReplaceRename, WithoutHardLinks, AcrossFileSystems };
// Makes every later move in this process take `route` (`System` again by default). For tests.
void forceRoute(Route route);

// Makes every flush to the disk of a move's copy (a file's or a folder's fsync) after the first
// `succeeding` ones fail with `error`, as on a disk that fails; `error` 0 ends this. For tests.
void failFlushesAfter(int succeeding, int error);

// Calls `hook` with the source path after the bytes of each file of a copy across file systems
// are copied, before they are checked against the source; an empty function ends this. Not
// safe while moves run. For tests.
void afterEachFileCopied(std::function<void(const std::string& source)> hook);

// Makes every removal of an entry of an original moved across file systems after the first
// `succeeding` ones fail with `error`, as on a disk that refuses them; `error` 0 ends this. For
// tests.
void failRemovalsAfter(int succeeding, int error);

}  // namespace FileMove
