#include "Trash.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "FileMove.h"

namespace {

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

}  // namespace

Trash& Trash::system() {
    static FreedesktopTrash trash;
    return trash;
}

QString FreedesktopTrash::homeTrash() {
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Trash"));
}

Trash::Moved FreedesktopTrash::moveToTrash(const QString& path) {
    // An item of a trash, or anything inside a trashed folder, is there already: moving it
    // again would only bury it in the trash of its own volume.
    for (QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath()); p.size() > 1;
         p = FileMove::parentOf(p))
        if (trashFolderOf(p)) return Moved{QStringLiteral("Already in the Trash"), QString()};
    // Qt 6.4 cannot make the home trash when the data folder above it is missing, and then
    // uses the working folder as the trash: make sure the home trash exists first.
    const QString home = homeTrash();
    if (!QFileInfo(home).isDir() && QDir().mkpath(home))
        QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile file(path);
    if (!file.moveToTrash()) return Moved{file.errorString(), QString()};
    // On success the file names the item's new place inside "files".
    if (file.fileName() == path) return Moved{std::nullopt, QString()};
    const QString location = QFileInfo(file.fileName()).absoluteFilePath();
    if (trashFolderOf(location)) return Moved{std::nullopt, location};
    // Anywhere else the user would never find it again: back to where it was.
    if (FileMove::withoutReplacing(location, path))
        return Moved{QStringLiteral("No Trash folder took it; it is now at ") + location, QString()};
    return Moved{QStringLiteral("No Trash folder takes it"), QString()};
}

std::optional<QString> FreedesktopTrash::trashFolderOf(const QString& trashed) {
    // Only a clean absolute path: no "..", ".", doubled or trailing slashes.
    if (!trashed.startsWith(QLatin1Char('/')) || QDir::cleanPath(trashed) != trashed) return std::nullopt;
    const QString name = lastComponent(trashed);
    const QString files = FileMove::parentOf(trashed);
    if (name.isEmpty() || lastComponent(files) != QLatin1String("files")) return std::nullopt;
    const QString folder = FileMove::parentOf(files);
    if (folder == homeTrash()) return folder;
    const QString uid = QString::number(::getuid());
    const QString folderName = lastComponent(folder);
    if (folderName == QStringLiteral(".Trash-") + uid) return folder;
    if (folderName == uid && lastComponent(FileMove::parentOf(folder)) == QLatin1String(".Trash"))
        return folder;
    return std::nullopt;
}

std::optional<QString> FreedesktopTrash::putBack(const QString& trashed, const QString& original) {
    const std::optional<QString> folder = trashFolderOf(trashed);
    if (!folder) return QStringLiteral("It is not in a Trash folder");
    if (!original.startsWith(QLatin1Char('/')))
        return QStringLiteral("Its original place is not a full path");
    if (std::optional<QString> failed = FileMove::withoutReplacing(trashed, original)) return failed;
    // The item is back; a Trash view must not list it any more. A stale info file that cannot
    // be removed harms nothing else.
    QFile::remove(*folder + QStringLiteral("/info/") + lastComponent(trashed) + QStringLiteral(".trashinfo"));
    return std::nullopt;
}
