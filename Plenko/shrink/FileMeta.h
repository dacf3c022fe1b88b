// The facts about a file that a shrunk copy keeps so that it stands in for the original: its
// modification and access times, its mode bits, its tags and, when the user keeps metadata,
// where it was downloaded from and its comment. Linux has no date added or creation date that
// can be set, so none is carried. The extended attributes are those of the freedesktop.org
// conventions in the user namespace, carried as opaque bytes:
//   "user.xdg.tags"                                      always
//   "user.xdg.origin.url", "user.xdg.referrer.url",
//   "user.xdg.comment"                                   only with keepMetadata
// Everything is best-effort: nothing fails or reports; what cannot be read is absent and what
// cannot be written is skipped. Any thread.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

struct FileMeta {
    QMap<QString, QByteArray> xattrs;  // name -> exact bytes, only those the file had

    // Reads the attributes of the table from `path`, not following a link.
    static FileMeta read(const QString& path);

    // Writes the stored attributes onto `path` (replacing what it has), the three optional
    // ones only with `keepMetadata`; not following a link.
    void apply(const QString& path, bool keepMetadata) const;

    // Gives `to` the modification and access times of `from` (utimensat, nanoseconds kept).
    static void copyDates(const QString& from, const QString& to);

    // Gives `to` the permission bits of `from` (without setuid, setgid and sticky), so that a
    // private file does not come back readable by others.
    static void copyMode(const QString& from, const QString& to);
};
