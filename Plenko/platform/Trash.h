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
        std::optional<QString> error;  // the system's description; none when the move worked
        QString location;              // the item's path in the Trash; empty when none was reported
    };

    virtual ~Trash() = default;

    // Moves the file or folder at `path` to the Trash; an item already in a trash's "files"
    // folder (or inside one) is refused with "Already in the Trash". Any thread.
    virtual Moved moveToTrash(const QString& path) = 0;

    // Moves the item at `trashed` (a path moveToTrash() reported) back to `original`, whose
    // folder must exist. Nothing at `original` is ever replaced. Returns none on success,
    // else the reason it failed. Any thread.
    virtual std::optional<QString> putBack(const QString& trashed, const QString& original) = 0;

    // The desktop's Trash; stateless, created on first use, kept until exit.
    static Trash& system();
};

// The freedesktop Trash. Moving in picks the home trash for an item on the home trash's
// volume and the volume's own trash for any other, reserves a free name with an exclusive
// create of its .trashinfo file, writes that file whole (the path percent-encoded) and flushes
// it to the disk, and only then moves the item under "files" without replacing anything; an
// info file that cannot be written stops the move with the reason. Putting back accepts only an item directly
// in a trash's "files" folder (so a doctored trash log cannot move other files around), moves it with
// FileMove::withoutReplacing and then removes its .trashinfo file, so that no Trash view lists an item that
// is gone.
class FreedesktopTrash final : public Trash {
  public:
    Moved moveToTrash(const QString& path) override;
    std::optional<QString> putBack(const QString& trashed, const QString& original) override;

    // The trash folder (the one holding "files" and "info") of an item's path in the Trash, or
    // none when the path does not lie directly in the "files" folder of a trash: the home
    // trash, "<top>/.Trash/<uid>" or "<top>/.Trash-<uid>", with <uid> this user's.
    static std::optional<QString> trashFolderOf(const QString& trashed);

    // $XDG_DATA_HOME/Trash (~/.local/share/Trash), read afresh on each call.
    static QString homeTrash();

    // A path as a .trashinfo file records it: percent-encoded as in a URL, "/" kept.
    static QByteArray encodedPath(const QString& path);
    // The original path that the .trashinfo file `infoFile` records, decoded and, for a
    // volume's trash, made absolute; none when the file cannot be read or has no path.
    static std::optional<QString> originalPath(const QString& infoFile);
};
