// The display form of a path: the home folder written "~", only when the path is the home
// folder itself or lies below it ("/home/ann" → "~", "/home/ann/Music" → "~/Music",
// "/home/anna" unchanged). `home` is the user's home folder; an empty one changes nothing.
#pragma once

#include <QDir>
#include <QString>

inline QString displayPath(const QString& path, const QString& home) {
    // Only the home folder itself or a path inside it: /home/anna is not inside /home/ann.
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

inline QString displayPath(const QString& path) {
    return displayPath(path, QDir::homePath());
}
