/*
 * Finds command-line tools in a fixed list of folders, without consulting PATH, and builds a
 * search path that puts the first three of those folders ahead of the inherited one. Both
 * functions spell the folders out, so a change to one belongs in the other.
 */
#include "Tools.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Tools {

QStringList folders() {
    return {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"), QStringLiteral("/usr/local/bin"),
            QDir::homePath() + QStringLiteral("/.local/bin"), QStringLiteral("/usr/bin"),
            QStringLiteral("/bin")};
}

std::optional<QString> find(const QString& name) {
    // A slash would let the name reach outside the listed folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) return std::nullopt;
    // The first match wins: a tool in /usr/local/bin hides one in /usr/bin.
    for (const QString& folder : folders()) {
        const QString candidate = folder + QLatin1Char('/') + name;
        // access(X_OK) asks the kernel about this user; a folder is executable too, so it must
        // be a file.
        if (QFileInfo(candidate).isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

QString searchPath() {
    const QString inherited =
        qEnvironmentVariableIsSet("PATH") ? qEnvironmentVariable("PATH") : QStringLiteral("/usr/bin:/bin");
    return QStringLiteral("/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:") + QDir::homePath() +
           QStringLiteral("/.local/bin:") + inherited;
}

}  // namespace Tools
