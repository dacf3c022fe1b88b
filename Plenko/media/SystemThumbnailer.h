// The desktop's own thumbnails for files the makers do not do: the first page of a PDF through
// libvips (poppler), and other types through the freedesktop thumbnailers installed in
// $XDG_DATA_DIRS/thumbnailers (*.thumbnailer files naming an Exec line and the MIME types they
// take). A thumbnailer runs from its Exec line split into arguments, never through a shell, with
// %i (input path), %u (input URI), %o (output PNG in the private temporary folder) and %s
// (size) each replaced only as a whole argument, and 10 s to finish. Pictures, videos and audio
// are declined: the makers do them. Blocking; any thread.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace SystemThumbnailer {

struct Entry {
    QStringList exec;  // the Exec line split into arguments
    QStringList mimeTypes;
};

// A thumbnail of `path` fitting px x px, or none.
std::optional<QImage> thumbnail(const QString& path, int px);

// The Exec line of a .thumbnailer file split into arguments (double and single quotes group,
// a backslash escapes the next character); an unbalanced quote gives none.
std::optional<QStringList> splitExec(const QString& line);

// The arguments of `exec` with the field codes replaced; a code inside a longer argument, or an
// unknown one, is left out of the run by dropping that argument (none when the program itself
// would be dropped).
std::optional<QStringList> expand(const QStringList& exec, const QString& input, const QString& output,
                                  int px);

}  // namespace SystemThumbnailer
