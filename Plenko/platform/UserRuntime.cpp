/*
 * Tries the system's folder and then one under /tmp, putting both through the same test of type,
 * owner and mode, and passes the result to the environment only where the variable is unset or
 * empty.
 */
#include "UserRuntime.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace UserRuntime {

bool isPrivateFolder(const QString& path, uid_t uid, bool make) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT || !make) return false;
        // An existing name (made meanwhile by anyone) is checked below like any other.
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
        // Fills st again, since the first lstat failed and left nothing in it to judge.
        if (::lstat(p.constData(), &st) != 0) return false;
    }
    // Any right for group or others refuses the folder: 0700 & 077 is 0 and passes, 0750 leaves
    // 050 and fails.
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

std::optional<QString> folderIn(const QString& run, const QString& tmp, uid_t uid) {
    const QString system = run + QLatin1Char('/') + QString::number(uid);
    if (isPrivateFolder(system, uid, false)) return system;
    const QString own = tmp + QStringLiteral("/plenko-") + QString::number(uid);
    if (isPrivateFolder(own, uid, true)) return own;
    return std::nullopt;
}

std::optional<QString> folder() {
    // Never TMPDIR: the place must not depend on the environment.
    return folderIn(QStringLiteral("/run/user"), QStringLiteral("/tmp"), ::geteuid());
}

void provide() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    if (const std::optional<QString> runtime = folder())
        ::setenv("XDG_RUNTIME_DIR", QFile::encodeName(*runtime).constData(), 1);
}

}  // namespace UserRuntime
