// The user's Trash: moving items into it and putting them back. Trash is the interface the
// application state holds (tests give it a fake); Trash::system() is the desktop's Trash as
// the freedesktop.org Trash specification lays it out: the home trash in $XDG_DATA_HOME/Trash
// and, for other volumes, "<top>/.Trash/<uid>" or "<top>/.Trash-<uid>", each with a "files"
// folder holding the items and an "info" folder with one "<name>.trashinfo" per item.
#pragma once

#include <QString>
#include <optional>

class Trash {
  public:
    struct Moved {
        std::optional<QString> error;  // why it failed, in words; none when the move worked
        // The item's path in the Trash; empty when none was reported. With an error, where a
        // whole copy of it stays in the Trash because part of the original is gone already
        // (empty when none stays).
        QString location;
    };

    virtual ~Trash() = default;

    // Moves the file or folder at `path` to the Trash; an item already in a trash's "files"
    // folder (or inside one) is refused with "Already in the Trash", one on a read-only file
    // system with the reason. The move fails unless the original is gone in whole. Any thread.
    virtual Moved moveToTrash(const QString& path) = 0;

    // Moves the item at `trashed` (a path moveToTrash() reported) back to `original`, whose
    // folder must exist. Nothing at `original` is ever replaced. Returns none on success,
    // else the reason it failed. Any thread.
    virtual std::optional<QString> putBack(const QString& trashed, const QString& original) = 0;

    // Why putBack() would refuse these two paths before it moves anything (the item not in a
    // Trash, the original place not a plain full path), or none when it would try. For callers
    // that make the original's folder or move other files first. Any thread.
    virtual std::optional<QString> putBackRefusal(const QString& trashed, const QString& original) const = 0;

    // The desktop's Trash; stateless, created on first use, kept until exit.
    static Trash& system();
};

// The freedesktop Trash. Moving in refuses an item on a read-only file system before anything
// is written, picks the home trash for an item on the home trash's volume and the volume's own
// trash for any other, reserves a free name with an exclusive
// create of its .trashinfo file, writes that file whole (the path percent-encoded) and flushes
// it to the disk, and only then moves the item under "files" without replacing anything; an
// info file that cannot be written stops the move with the reason. Putting back accepts only an item directly
// in the "files" folder of a trash that is one on the disk too (so that a doctored or damaged trash log
// cannot move other files around, nor files someone else put in a folder of that name), and only to a plain
// full path; it moves the item with FileMove::withoutReplacing and then removes its .trashinfo file, so that
// no Trash view lists an item that is gone.
class FreedesktopTrash final : public Trash {
  public:
    Moved moveToTrash(const QString& path) override;
    std::optional<QString> putBack(const QString& trashed, const QString& original) override;
    std::optional<QString> putBackRefusal(const QString& trashed, const QString& original) const override;

    // The trash folder (the one holding "files" and "info") of an item's path in the Trash, or
    // none when the path, as given (FileMove::isPlainAbsolute), does not lie directly in the
    // "files" folder of a trash of this user: the home trash, or at the top of a volume (where
    // its file system is mounted) "<top>/.Trash-<uid>", or "<top>/.Trash/<uid>" with ".Trash" a
    // sticky folder. A volume's trash folder and its "files" (the home trash's "files" too)
    // must be folders of this user, not links, nor may ".Trash" be one: a folder of that name
    // where anyone may write could be anyone's. Looks at the disk on every call.
    static std::optional<QString> trashFolderOf(const QString& trashed);

    // $XDG_DATA_HOME/Trash (~/.local/share/Trash), read afresh on each call.
    static QString homeTrash();

    // A path as a .trashinfo file records it: percent-encoded as in a URL, "/" kept.
    static QByteArray encodedPath(const QString& path);
    // The original path that the .trashinfo file `infoFile` records, decoded and, for a
    // volume's trash, made absolute; none when the file cannot be read or has no path.
    static std::optional<QString> originalPath(const QString& infoFile);
};
