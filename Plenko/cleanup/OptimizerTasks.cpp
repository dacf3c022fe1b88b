// The tune-up task table and the tasks that only run tools: previews, the "Open With" list
// and Homebrew (or, without it, the system's package cache through the helper). The table
// holds only tasks that have a form on this system: no file manager here leaves .DS_Store
// files, no simulators of another system's developer tools can be installed, and no list of
// downloaded files is kept, so those tasks are not offered at all.
#include <sys/stat.h>

#include <QFile>
#include <algorithm>

#include "Fmt.h"
#include "Optimizer.h"
#include "Tools.h"

namespace {

using Kind = OptimizeResult::Kind;

bool exists(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isFolder(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

OptimizeResult cleanHomebrew(const Optimizer::System& system) {
    const std::optional<QString> brew = Tools::find(QStringLiteral("brew"));
    if (!brew) return {Kind::skipped, QStringLiteral("Homebrew isn't installed"), {}};
    const Optimizer::Command c =
        system.command(*brew, {QStringLiteral("cleanup"), QStringLiteral("--prune=all")});
    if (c.status != 0) return {Kind::failed, c.output.trimmed(), {}};
    QString freed;
    for (const QString& line : c.output.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty() && line.contains(QLatin1String("freed"))) freed = line.trimmed();
    return {Kind::done, freed.isEmpty() ? QStringLiteral("Nothing to clean") : freed, {}};
}

}  // namespace

OptimizeResult Optimizer::refreshPreviews(const System& system) {
    // The freedesktop thumbnail cache: one folder per size, and the failures.
    QList<Maintenance::Entry> found;
    qint64 total = 0;
    for (const char* size : {"normal", "large", "x-large", "xx-large", "fail"}) {
        const QString folder = system.places.cache + QStringLiteral("/thumbnails/") + QLatin1String(size);
        if (!isFolder(folder) || Maintenance::children(folder).isEmpty()) continue;
        found.append(Maintenance::entry(folder));
        total += found.last().size;
    }
    if (found.isEmpty()) return {Kind::skipped, QStringLiteral("No previews cached"), {}};
    return {Kind::done, Fmt::bytes(total) + QStringLiteral(" of previews found"), found};
}

QStringList Optimizer::iconCaches(const System& system) {
    // A cache older than its theme's folders shows missing or old app icons until it is made
    // again; a theme without one is read from its folders and needs nothing.
    QStringList themes;
    if (!exists(system.root + QStringLiteral("/usr/bin/gtk-update-icon-cache"))) return themes;
    QStringList folders = Maintenance::children(system.places.data + QStringLiteral("/icons"));
    std::sort(folders.begin(), folders.end());
    for (const QString& folder : folders)
        if (isFolder(folder) && exists(folder + QStringLiteral("/icon-theme.cache"))) themes.append(folder);
    return themes;
}

OptimizeResult Optimizer::rebuildOpenWith(const System& system) {
    // The user's own desktop files, file types and icon themes decide what Open With offers
    // and how it looks; the system's folders are the package manager's to rebuild.
    QList<Command> runs;
    const QString apps = system.places.data + QStringLiteral("/applications");
    if (isFolder(apps))
        runs.append(
            system.command(QStringLiteral("/usr/bin/update-desktop-database"), {QStringLiteral("-q"), apps}));
    const QString mimeFolder = system.places.data + QStringLiteral("/mime");
    if (isFolder(mimeFolder + QStringLiteral("/packages")) &&
        exists(system.root + QStringLiteral("/usr/bin/update-mime-database")))
        runs.append(system.command(QStringLiteral("/usr/bin/update-mime-database"), {mimeFolder}));
    // -t: a theme folder of the user's rarely has an index of its own.
    for (const QString& theme : iconCaches(system))
        runs.append(
            system.command(QStringLiteral("/usr/bin/gtk-update-icon-cache"),
                           {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-t"), theme}));
    QString output;
    bool ok = true;
    for (const Command& c : runs) {
        ok = ok && c.status == 0;
        output += c.output;
    }
    if (ok) return {Kind::done, QStringLiteral("App list re-registered"), {}};
    return {Kind::failed, output.trimmed(), {}};
}

QList<OptimizeTask> Optimizer::makeTasks(const System& system) {
    const System s = system;
    const auto always = [] { return true; };
    const auto admin = [s] { return adminUsable(s); };
    QList<OptimizeTask> tasks;

    OptimizeTask dns{
        QStringLiteral("dns"),
        QStringLiteral("Flush DNS cache"),
        QStringLiteral("Clears cached website addresses after a site moves. Plenko leaves the DNS "
                       "service running: restarting it can take websites offline until the computer "
                       "restarts."),
        true,
        true,
        {},
        {},
        QStringLiteral("dns")};
    dns.available = [s] {
        return (exists(s.root + QStringLiteral("/run/systemd/resolve")) ||
                exists(s.root + QStringLiteral("/var/run/nscd/socket"))) &&
               adminUsable(s);
    };
    tasks.append(dns);

    tasks.append({QStringLiteral("quicklook"), QStringLiteral("Refresh file previews"),
                  QStringLiteral("Clears stale or blank file previews and thumbnails."), false, true, always,
                  [s] { return refreshPreviews(s); }});

    tasks.append({QStringLiteral("launchservices"), QStringLiteral("Rebuild the \"Open With\" menu"),
                  QStringLiteral("Removes missing apps from Open With."), false, true,
                  [s] {
                      return (exists(s.root + QStringLiteral("/usr/bin/update-desktop-database")) &&
                              isFolder(s.places.data + QStringLiteral("/applications"))) ||
                             !iconCaches(s).isEmpty();
                  },
                  [s] { return rebuildOpenWith(s); }});

    tasks.append({QStringLiteral("databases"), QStringLiteral("Compact mail and browser databases"),
                  QStringLiteral("Rewrites their databases without free space, which speeds up search. Skips "
                                 "apps that are open."),
                  false, true, always, [s] { return compactDatabases(s); }});

    tasks.append(
        {QStringLiteral("prefs"), QStringLiteral("Find broken preference files"),
         QStringLiteral("Settings files that can't be read make apps reset or crash. Lists them so you "
                        "can remove them."),
         false, true, always, [s] { return brokenPreferences(s); }});

    tasks.append(
        {QStringLiteral("agents"), QStringLiteral("Find autostart entries for missing apps"),
         QStringLiteral("Background helpers whose app was deleted; your desktop keeps trying to start "
                        "them."),
         false, true, always, [s] { return orphanAutostart(s); }});

    // Homebrew's when it is installed; otherwise the package files apt keeps after installing,
    // which only root may remove.
    if (!Tools::find(QStringLiteral("brew")) && exists(s.root + QStringLiteral("/usr/bin/apt-get"))) {
        OptimizeTask packages{QStringLiteral("brew"),
                              QStringLiteral("Clean up downloaded packages"),
                              QStringLiteral("Removes the package files kept after installing and updating "
                                             "software. Installed programs stay as they are."),
                              true,
                              true,
                              {},
                              {},
                              QStringLiteral("packages")};
        packages.available = [s, admin] {
            return isFolder(s.root + QStringLiteral("/var/cache/apt/archives")) && admin();
        };
        tasks.append(packages);
    } else {
        tasks.append({QStringLiteral("brew"), QStringLiteral("Clean up Homebrew"),
                      QStringLiteral("Removes old versions of installed formulae and their downloads."),
                      false, true, [] { return Tools::find(QStringLiteral("brew")).has_value(); },
                      [s] { return cleanHomebrew(s); }});
    }

    OptimizeTask index{
        QStringLiteral("spotlight"),
        QStringLiteral("Rebuild the file search index"),
        QStringLiteral("Only if search misses files. Search is incomplete and the computer is busier "
                       "for a while afterwards."),
        true,
        false,
        {},
        {},
        QStringLiteral("spotlight")};
    index.available = [s, admin] {
        const bool unit =
            exists(s.root + QStringLiteral("/usr/lib/systemd/system/plocate-updatedb.service")) ||
            exists(s.root + QStringLiteral("/lib/systemd/system/plocate-updatedb.service"));
        return unit && isFolder(s.root + QStringLiteral("/run/systemd/system")) && admin();
    };
    tasks.append(index);
    return tasks;
}
