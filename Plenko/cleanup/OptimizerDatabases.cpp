// The tune-up task that compacts the databases of the mail client and the browsers with
// SQLite's VACUUM, each file only after an integrity check, and never while the app runs:
// VACUUM under a live connection would corrupt the database.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "Fmt.h"
#include "Optimizer.h"

namespace {

using Kind = OptimizeResult::Kind;

// Drives compactDatabases: the databases found under all roots of one app are checked, skipped or
// compacted together. Values are filled by position in databaseApps, so the field order matters.
struct DatabaseApp {
    QString name;
    QStringList programs;  // executable or command names of its processes
    QStringList files;     // the databases in each profile
    QStringList roots;     // folders holding one profile per subfolder
    bool mozilla = false;  // profile locks "lock" and ".parentlock"; else the root's "SingletonLock"
};

// Each app lists its native profile root first, then those of its sandboxed installs, since each
// keeps separate profiles. One running copy holds back the databases of all of them.
QList<DatabaseApp> databaseApps(const Maintenance::Places& places) {
    const QString home = places.home;
    const QString flatpak = home + QStringLiteral("/.var/app/");
    const QString snap = home + QStringLiteral("/snap/");
    return {
        {QStringLiteral("Thunderbird"),
         {QStringLiteral("thunderbird"), QStringLiteral("thunderbird-bin")},
         {QStringLiteral("global-messages-db.sqlite")},
         {home + QStringLiteral("/.thunderbird"),
          flatpak + QStringLiteral("org.mozilla.Thunderbird/.thunderbird"),
          snap + QStringLiteral("thunderbird/common/.thunderbird")},
         true},
        {QStringLiteral("Firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-bin")},
         {QStringLiteral("places.sqlite"), QStringLiteral("favicons.sqlite")},
         {home + QStringLiteral("/.mozilla/firefox"),
          flatpak + QStringLiteral("org.mozilla.firefox/.mozilla/firefox"),
          snap + QStringLiteral("firefox/common/.mozilla/firefox")},
         true},
        {QStringLiteral("Chrome"),
         {QStringLiteral("chrome"), QStringLiteral("google-chrome")},
         {QStringLiteral("History"), QStringLiteral("Favicons")},
         {places.config + QStringLiteral("/google-chrome"),
          flatpak + QStringLiteral("com.google.Chrome/config/google-chrome")},
         false},
        {QStringLiteral("Chromium"),
         {QStringLiteral("chromium"), QStringLiteral("chromium-browser")},
         {QStringLiteral("History"), QStringLiteral("Favicons")},
         {places.config + QStringLiteral("/chromium"),
          flatpak + QStringLiteral("org.chromium.Chromium/config/chromium"),
          snap + QStringLiteral("chromium/common/chromium")},
         false},
    };
}

// lstat does not follow links, which matters here: browsers make "lock" and "SingletonLock" as
// symbolic links whose target is no real file, and stat would report them missing.
bool present(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// A symbolic link to a database does not count, so only a regular file that lies in the profile
// itself is compacted.
bool isFile(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether another process holds a lock on the file (the way a running Mozilla app holds its
// ".parentlock", which stays behind after it quits).
bool lockedByOther(const QString& path) {
    // Read access is enough, because the lock is only queried and never taken. A file that is
    // missing or can't be opened counts as not locked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // Zeroing matters: start and length 0 cover the whole file, and open file description locks
    // require l_pid to be 0.
    struct flock probe = {};
    // A write lock conflicts with read and write locks alike, so asking for one reveals either
    // kind.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // The kernel sets l_type to F_UNLCK when the lock could be granted and otherwise overwrites
    // probe with the lock in the way.
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// The names of the running processes: each one's executable file name and its command name.
QSet<QString> runningPrograms(const QString& proc) {
    QSet<QString> names;
    const QStringList entries = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : entries) {
        bool number = false;
        // Process folders are named by their number; entries such as "sys" are passed over.
        pid.toLongLong(&number);
        if (!number) continue;
        const QString base = proc + QLatin1Char('/') + pid;
        // Both names are gathered because each can fall short: the exe link of another user's
        // process may be unreadable, and the kernel cuts comm to 15 characters, so
        // "chromium-browser" with 16 can match only through exe.
        const QString exe = QFile::symLinkTarget(base + QStringLiteral("/exe"));
        if (!exe.isEmpty()) names.insert(QFileInfo(exe).fileName());
        QFile comm(base + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) names.insert(QString::fromUtf8(comm.readAll()).trimmed());
    }
    return names;
}

}  // namespace

// Works app by app: collect the databases, skip the app if a process or lock shows it open, then
// check and vacuum file by file. A file that fails is passed over without stopping the rest.
OptimizeResult Optimizer::compactDatabases(const System& system) {
    QStringList compacted;
    QStringList open;
    qint64 saved = 0;
    int denied = 0;
    std::optional<QSet<QString>> processes;  // read once, when a database is there

    for (const DatabaseApp& app : databaseApps(system.places)) {
        QStringList paths;
        // Covers the whole app: one locked profile in any root holds back every database of that
        // app.
        bool locked = false;
        for (const QString& root : app.roots) {
            bool rootUsed = false;
            for (const QString& profile : Maintenance::children(root)) {
                bool used = false;
                for (const QString& file : app.files) {
                    const QString path = profile + QLatin1Char('/') + file;
                    if (!isFile(path)) continue;
                    paths.append(path);
                    used = true;
                }
                // Locks are looked up only beside a database that was found, so a profile without
                // one can't hold the app back.
                if (used && app.mozilla)
                    locked = locked || present(profile + QStringLiteral("/lock")) ||
                             lockedByOther(profile + QStringLiteral("/.parentlock"));
                rootUsed = rootUsed || used;
            }
            // This lock belongs to the root and not to a profile, so it is tested once, after all
            // the root's profiles are seen.
            if (rootUsed && !app.mozilla) locked = locked || present(root + QStringLiteral("/SingletonLock"));
        }
        // Leaving here keeps an app without databases out of the "Quit ... first" message even
        // while it runs.
        if (paths.isEmpty()) continue;
        if (!processes) processes = runningPrograms(system.proc);
        const bool running = std::any_of(app.programs.begin(), app.programs.end(),
                                         [&](const QString& p) { return processes->contains(p); });
        if (running || locked) {
            open.append(app.name);
            continue;
        }
        bool done = false;
        for (const QString& path : paths) {
            // The readable callback is optional; when it is unset, no file is counted as denied.
            if (system.readable && !system.readable(path)) {
                ++denied;
                continue;
            }
            const qint64 before = Maintenance::allocated(path);
            // "-init /dev/null" keeps the user's own sqlite3 startup file from changing the output
            // compared below. The path stands last because sqlite3 takes the argument after it as
            // the SQL to run.
            const QStringList base{QStringLiteral("-bail"), QStringLiteral("-batch"), QStringLiteral("-init"),
                                   QStringLiteral("/dev/null"), path};
            const Command check =
                system.command(QStringLiteral("/usr/bin/sqlite3"),
                               base + QStringList{QStringLiteral("PRAGMA integrity_check;")});
            // Both tests are needed: damage is reported as ordinary output rows, so the exit
            // status alone can be 0 for a damaged database.
            if (check.status != 0 || check.output.trimmed() != QLatin1String("ok")) continue;
            const Command vacuum = system.command(QStringLiteral("/usr/bin/sqlite3"),
                                                  base + QStringList{QStringLiteral("VACUUM;")});
            if (vacuum.status != 0) continue;
            // Clamped per file: 40 MiB shrinking to 30 adds 10, while 40 growing to 41 adds 0 and
            // takes nothing from what other files saved.
            saved += std::max<qint64>(0, before - Maintenance::allocated(path));
            done = true;
        }
        if (done) compacted.append(app.name);
    }

    const QString dot = QStringLiteral(" \u00B7 ");
    // Any success decides the result. With Firefox compacted, nothing saved and Chrome open, the
    // text is "Compacted Firefox · skipped Chrome (open)".
    if (!compacted.isEmpty()) {
        QString text = QStringLiteral("Compacted ") + compacted.join(QStringLiteral(", "));
        if (saved > 0) text += dot + Fmt::bytes(saved) + QStringLiteral(" smaller");
        if (!open.isEmpty())
            text += dot + QStringLiteral("skipped ") + open.join(QStringLiteral(", ")) +
                    QStringLiteral(" (open)");
        return {Kind::done, text, {}};
    }
    if (!open.isEmpty())
        return {Kind::skipped,
                QStringLiteral("Quit ") + open.join(QStringLiteral(", ")) + QStringLiteral(" first"),
                {}};
    // Denied files are mentioned only when no app was compacted and none was open.
    if (denied > 0) return {Kind::skipped, QStringLiteral("Needs permission to read the databases"), {}};
    return {Kind::skipped, QStringLiteral("Nothing to compact"), {}};
}
