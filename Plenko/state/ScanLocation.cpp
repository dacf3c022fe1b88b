/*
 * Builds the ready-made scan folders and does the path arithmetic on lists of roots. Paths are
 * compared as plain text, so two spellings of one folder, or a symlink and its target, count as
 * different places. presets() filters what places() lists, and is the one method here that checks
 * whether a folder exists; the list edits work on their arguments alone. covered() and
 * normalized() share the inside() test, which expects folders without a trailing "/".
 */
#include "ScanLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <algorithm>

namespace {

// Whether `path` lies strictly inside `folder` (a path prefix that ends at a "/").
bool inside(const QString& path, const QString& folder) {
    // "/" already ends in the separator. The general test below would look for another one at
    // index 1, find the "h" of "/home" and answer no.
    if (folder == QLatin1String("/")) return path != folder && path.startsWith(QLatin1Char('/'));
    // The size test comes first: it keeps the index in range and makes a path not inside itself.
    // The separator test keeps "/data/ab" from counting as inside "/data/a".
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}

ScanLocation preset(const char* id, const char* title, const char* icon, const QString& path,
                    const char* note = nullptr) {
    ScanLocation location{QString::fromLatin1(id), QString::fromUtf8(title), QString::fromLatin1(icon), path,
                          std::nullopt};
    // Without a note the field stays nullopt, which a reader can tell from an empty text.
    if (note) location.note = QString::fromUtf8(note);
    return location;
}

}  // namespace

QList<ScanLocation> ScanLocation::places() {
    const QString home = QDir::homePath();
    const auto xdg = [](QStandardPaths::StandardLocation where) {
        return QStandardPaths::writableLocation(where);
    };
    return {
        preset("home", "Home folder", "house", home, "All your files, including everything below"),
        preset("desktop", "Desktop", "menubar.dock.rectangle", xdg(QStandardPaths::DesktopLocation)),
        preset("documents", "Documents", "doc.text", xdg(QStandardPaths::DocumentsLocation)),
        preset("downloads", "Downloads", "arrow.down.circle", xdg(QStandardPaths::DownloadLocation)),
        preset("pictures", "Pictures & Photos", "photo.on.rectangle", xdg(QStandardPaths::PicturesLocation)),
        preset("movies", "Videos", "film", xdg(QStandardPaths::MoviesLocation)),
        preset("music", "Music", "music.note", xdg(QStandardPaths::MusicLocation)),
        preset("apps", "Applications", "square.grid.2x2", QStringLiteral("/Applications"),
               "Shown for size only; apps are protected"),
        // Programs keep their data and caches in the XDG folders of the home folder.
        preset("library", "App data", "books.vertical", xdg(QStandardPaths::GenericDataLocation),
               "What programs keep for you (inside Home)"),
        preset("caches", "Caches", "archivebox", xdg(QStandardPaths::GenericCacheLocation),
               "Files programs can make again (inside Home)"),
        preset("mac", "Entire computer", "desktopcomputer", QStringLiteral("/"),
               "Everything readable, including system folders"),
    };
}

QList<ScanLocation> ScanLocation::presets() {
    const QString home = QDir::homePath();
    QList<ScanLocation> list;
    for (const ScanLocation& location : places()) {
        // An XDG folder that is not set falls back to the home folder: no place of its own.
        if (location.id != QLatin1String("home") && QDir::cleanPath(location.path) == QDir::cleanPath(home))
            continue;
        // QStandardPaths gives an empty path when it cannot determine a location. exists() follows
        // symlinks, so a dangling link is left out too.
        if (location.path.isEmpty() || !QFileInfo::exists(location.path)) continue;
        list.append(location);
    }
    return list;
}

// The answer is the first match in list order, not the nearest folder: for "/data/x", the roots
// "/" and "/data" give "/".
std::optional<QString> ScanLocation::covered(const QStringList& roots, const QString& path) {
    for (const QString& root : roots)
        if (root != path && inside(path, root)) return root;
    return std::nullopt;
}

QStringList ScanLocation::custom(const QStringList& roots, const QList<ScanLocation>& presets) {
    QSet<QString> paths;
    // Only the presets passed in count. With the result of presets(), a root whose preset is not
    // on disk now is listed as custom.
    for (const ScanLocation& location : presets) paths.insert(location.path);
    QStringList list;
    for (const QString& root : roots)
        if (!paths.contains(root)) list.append(root);
    return list;
}

QStringList ScanLocation::toggled(QStringList roots, const QString& path) {
    if (roots.contains(path)) return removed(std::move(roots), path);
    roots.append(path);
    return roots;
}

QStringList ScanLocation::removed(QStringList roots, const QString& path) {
    roots.removeAll(path);
    return roots;
}

QStringList ScanLocation::added(QStringList roots, const QStringList& paths) {
    // The growing list is what gets searched, so a path that occurs twice in `paths` is appended
    // once.
    for (const QString& path : paths)
        if (!roots.contains(path)) roots.append(path);
    return roots;
}

QString ScanLocation::abbreviated(const QString& path, const QString& home) {
    if (path == home) return QStringLiteral("~");
    // The "/" in the test keeps a sibling such as "/home/u2" whole when home is "/home/u"; mid()
    // then keeps that "/", so "/home/u/Music" becomes "~/Music".
    if (path.startsWith(home + QLatin1Char('/'))) return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QStringList ScanLocation::normalized(const QStringList& roots) {
    QStringList cleaned;
    QSet<QString> seen;
    for (QString r : roots) {
        // This has to come before the duplicate and nesting tests: "/data/" and "/data" must
        // become one text, and inside() would not find "/data/x" in "/data/".
        if (r.size() > 1 && r.endsWith(QLatin1Char('/'))) r.chop(1);
        if (!seen.contains(r)) {
            seen.insert(r);
            cleaned.append(r);
        }
    }
    QStringList out;
    for (const QString& r : cleaned) {
        // Each root is tested against the whole cleaned list, not against `out`, so the input
        // order does not matter: "/data/a/", "/data", "/data/a" is cleaned to "/data/a", "/data"
        // and ends as "/data" alone.
        const bool covered = std::any_of(cleaned.cbegin(), cleaned.cend(),
                                         [&](const QString& other) { return inside(r, other); });
        if (!covered) out.append(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}
