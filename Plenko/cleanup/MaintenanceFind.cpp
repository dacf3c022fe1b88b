// The housekeeping finds: which folders each group lists, what is installed, how much an item
// takes on disk and what removing it frees. Everything here runs on any thread and only reads
// the file system.
#include <sys/stat.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "DisplayPath.h"
#include "Maintenance.h"
#include "OwnCaches.h"
#include "corvane_bulk.h"

namespace {

// A leftover must be at least this old: settings of an app the user just removed (or is
// installing) are not offered.
constexpr double kLeftoverAge = 604800;  // 7 days

QString join(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

std::optional<bulk::Meta> statusOf(const QString& path) {
    return bulk::status_of(path.toStdString());
}

bool exists(const QString& path) {
    return statusOf(path).has_value();
}

// The folder's entries with their status; names that are not valid UTF-8 are left out.
std::vector<bulk::Listed> listed(const QString& folder) {
    return bulk::entries(folder.toStdString(), bulk::Link::follow, bulk::Names::valid_utf8)
        .value_or(std::vector<bulk::Listed>());
}

// The first two dot-separated parts of a name, joined by "." (empty parts left out).
QString vendorOf(const QString& id) {
    QStringList parts = id.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    return parts.mid(0, 2).join(QLatin1Char('.'));
}

// A file by its device and inode, for counting hard links.
struct FileID {
    int64_t dev;
    uint64_t ino;
    bool operator==(const FileID&) const = default;
};
struct FileIDHash {
    size_t operator()(const FileID& id) const noexcept {
        return std::hash<uint64_t>()(id.ino) ^ (std::hash<int64_t>()(id.dev) * 0x9E3779B97F4A7C15ull);
    }
};

double now() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// The list with only its entries above 0 bytes when `dropEmpty` (the groups with the size
// filter).
QList<Maintenance::Entry> sized(QList<Maintenance::Entry> list, bool dropEmpty) {
    if (dropEmpty)
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& e) { return e.size <= 0; }),
                   list.end());
    return list;
}

// Desktop-file ids below one applications folder: the path below it without ".desktop",
// "/" written "-", lower case.
void addDesktopIDs(const QString& folder, const QString& prefix, int depth, QSet<QString>& out) {
    for (const bulk::Listed& e : listed(folder)) {
        if (!e.meta) continue;
        const QString name = QString::fromStdString(e.name);
        if (e.meta->kind == bulk::Kind::folder) {
            if (depth > 0)
                addDesktopIDs(join(folder, name), prefix + name + QLatin1Char('-'), depth - 1, out);
        } else if (name.endsWith(QLatin1String(".desktop"))) {
            out.insert((prefix + name.chopped(8)).toLower());
        }
    }
}

// The names in a folder that end in `suffix`, without it, lower case.
void addNamesEndingIn(const QString& folder, const QString& suffix, QSet<QString>& out) {
    for (const bulk::Listed& e : listed(folder)) {
        const QString name = QString::fromStdString(e.name);
        if (suffix.isEmpty() || (name.endsWith(suffix) && name.size() > suffix.size()))
            out.insert(name.chopped(suffix.size()).toLower());
    }
}

QStringList dataFolders(const Maintenance::Places& places) {
    QStringList folders{places.data};
    folders += places.dataDirs;
    return folders;
}

QStringList flatpakFolders(const Maintenance::Places& places) {
    QStringList folders{places.data + QStringLiteral("/flatpak/app")};
    folders += places.systemFlatpaks;
    return folders;
}

// Log files by name: ".log", ".log.old", ".log.gz", ".log.N" and ".log.N.gz".
bool isLogName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("\\.log(\\.old|\\.gz|\\.[0-9]+(\\.gz)?)?$"));
    return re.match(name).hasMatch();
}

void addLogs(const QString& folder, int depth, QList<Maintenance::Entry>& out) {
    for (const bulk::Listed& e : listed(folder)) {
        if (!e.meta) continue;
        const QString path = join(folder, QString::fromStdString(e.name));
        if (e.meta->kind == bulk::Kind::folder) {
            if (depth > 1) addLogs(path, depth - 1, out);
        } else if (e.meta->kind == bulk::Kind::file && isLogName(path)) {
            out.append(Maintenance::entry(path));
        }
    }
}

// A setting of the go command: the environment's value when it is set and not empty, else the
// one `go env -w` wrote to Go's settings file ($GOENV, else <config>/go/env, "NAME=value"
// lines), else empty.
QString goSetting(const char* name, const QString& config) {
    if (const QString value = qEnvironmentVariable(name); !value.isEmpty()) return value;
    QString file = qEnvironmentVariable("GOENV");
    if (file == QLatin1String("off")) return QString();
    if (file.isEmpty()) file = config + QStringLiteral("/go/env");
    QFile settings(file);
    if (!settings.open(QIODevice::ReadOnly)) return QString();
    const QByteArray prefix = QByteArray(name) + '=';
    QString value;
    for (const QByteArray& line : settings.readAll().split('\n'))
        if (line.trimmed().startsWith(prefix)) value = QString::fromUtf8(line.trimmed().mid(prefix.size()));
    return value;
}

// Where the go command keeps downloaded modules; the go command ignores a relative path.
QString goModuleCache(const QString& home, const QString& config) {
    const QString cache = goSetting("GOMODCACHE", config);
    if (cache.startsWith(QLatin1Char('/'))) return QDir::cleanPath(cache);
    const QString path = goSetting("GOPATH", config).section(QLatin1Char(':'), 0, 0);
    if (path.startsWith(QLatin1Char('/'))) return QDir::cleanPath(path) + QStringLiteral("/pkg/mod");
    return home + QStringLiteral("/go/pkg/mod");
}

}  // namespace

Maintenance::Places Maintenance::Places::fromEnvironment() {
    Places p;
    p.home = QDir::cleanPath(qEnvironmentVariable("HOME", QDir::homePath()));
    // An XDG folder counts when it is absolute and lies below the home folder or beside it.
    const auto folder = [&p](const char* name, const QString& fallback) {
        const QString raw = qEnvironmentVariable(name);
        if (raw.startsWith(QLatin1Char('/'))) {
            const QString v = QDir::cleanPath(raw);
            const bool homeOrAbove =
                v == p.home || v == QLatin1String("/") || p.home.startsWith(v + QLatin1Char('/'));
            if (!homeOrAbove) return v;
        }
        return p.home + fallback;
    };
    p.cache = folder("XDG_CACHE_HOME", QStringLiteral("/.cache"));
    p.config = folder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
    p.data = folder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
    p.state = folder("XDG_STATE_HOME", QStringLiteral("/.local/state"));
    for (const QString& dir :
         qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (dir.startsWith(QLatin1Char('/'))) p.dataDirs.append(QDir::cleanPath(dir));
    if (p.dataDirs.isEmpty()) p.dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    p.systemFlatpaks = {QStringLiteral("/var/lib/flatpak/app")};
    p.own = OwnCaches::folders();
    p.goModules = goModuleCache(p.home, p.config);
    return p;
}

QList<Maintenance::NamedPath> Maintenance::browserCaches(const Places& places) {
    const QString c = places.cache + QLatin1Char('/');
    QList<NamedPath> rows{
        {QStringLiteral("Chrome"), c + QStringLiteral("google-chrome")},
        {QStringLiteral("Chromium"), c + QStringLiteral("chromium")},
        {QStringLiteral("Edge"), c + QStringLiteral("microsoft-edge")},
        {QStringLiteral("Brave"), c + QStringLiteral("BraveSoftware")},
        {QStringLiteral("Firefox"), c + QStringLiteral("mozilla/firefox")},
    };
    // A profile keeping its cache inside itself: only that cache folder, never the profile.
    const QString profiles = places.home + QStringLiteral("/.mozilla/firefox");
    QStringList names;
    for (const bulk::Listed& e : listed(profiles))
        if (e.meta && e.meta->kind == bulk::Kind::folder) names.append(QString::fromStdString(e.name));
    names.sort();
    for (const QString& name : names)
        rows.append(
            {QStringLiteral("Firefox"), profiles + QLatin1Char('/') + name + QStringLiteral("/cache2")});
    rows += QList<NamedPath>{
        {QStringLiteral("Opera"), c + QStringLiteral("opera")},
        {QStringLiteral("Vivaldi"), c + QStringLiteral("vivaldi")},
        {QStringLiteral("Epiphany"), c + QStringLiteral("epiphany")},
    };
    const QString flatpak = places.home + QStringLiteral("/.var/app/");
    rows += QList<NamedPath>{
        {QStringLiteral("Firefox"), flatpak + QStringLiteral("org.mozilla.firefox/cache")},
        {QStringLiteral("Chromium"), flatpak + QStringLiteral("org.chromium.Chromium/cache")},
        {QStringLiteral("Chrome"), flatpak + QStringLiteral("com.google.Chrome/cache")},
        {QStringLiteral("Brave"), flatpak + QStringLiteral("com.brave.Browser/cache")},
    };
    return rows;
}

QList<Maintenance::NamedPath> Maintenance::developerCaches(const Places& places) {
    const QString c = places.cache + QLatin1Char('/');
    const QString h = places.home + QLatin1Char('/');
    QList<NamedPath> rows{
        {QStringLiteral("Homebrew downloads"), c + QStringLiteral("Homebrew")},
        {QStringLiteral("npm cache"), h + QStringLiteral(".npm/_cacache")},
        {QStringLiteral("pnpm store"), places.data + QStringLiteral("/pnpm/store")},
        {QStringLiteral("Yarn cache"), c + QStringLiteral("yarn")},
        {QStringLiteral("Bun cache"), h + QStringLiteral(".bun/install/cache")},
        {QStringLiteral("pip cache"), c + QStringLiteral("pip")},
        {QStringLiteral("uv cache"), c + QStringLiteral("uv")},
        {QStringLiteral("Go build cache"), c + QStringLiteral("go-build")},
        {QStringLiteral("Gradle cache"), h + QStringLiteral(".gradle/caches")},
        {QStringLiteral("Maven downloads"), h + QStringLiteral(".m2/repository")},
        {QStringLiteral("Cargo downloads"), h + QStringLiteral(".cargo/registry/cache")},
        {QStringLiteral("ccache"), c + QStringLiteral("ccache")},
    };
    // Its folders are read-only, as the go command makes them; the move to the Trash and the
    // emptying of the Trash both deal with that.
    if (!places.goModules.isEmpty()) rows.append({QStringLiteral("Go module cache"), places.goModules});
    return rows;
}

QList<Maintenance::Entry> Maintenance::find(Group group, const Places& places) {
    QList<Entry> out;
    switch (group) {
        case Group::caches: {
            // The other groups' caches and the application's own are left out; a folder that
            // holds one of them gives its other children in its place.
            QSet<QString> apart;
            for (const NamedPath& row : browserCaches(places)) apart.insert(row.path);
            for (const NamedPath& row : developerCaches(places)) apart.insert(row.path);
            apart.insert(places.cache + QStringLiteral("/Plenko"));
            for (const QString& own : places.own) apart.insert(own);
            const std::function<void(const QString&)> take = [&](const QString& folder) {
                for (const QString& child : children(folder)) {
                    if (apart.contains(child)) continue;
                    const QString below = child + QLatin1Char('/');
                    if (std::any_of(apart.begin(), apart.end(),
                                    [&](const QString& k) { return k.startsWith(below); }))
                        take(child);
                    else
                        out.append(entry(child));
                }
            };
            take(places.cache);
            return sized(out, true);
        }
        case Group::browsers:
            for (const NamedPath& row : browserCaches(places))
                if (exists(row.path)) out.append(entry(row.path, row.name + QStringLiteral(" cache")));
            return sized(out, true);
        case Group::developer:
            for (const NamedPath& row : developerCaches(places))
                if (exists(row.path)) out.append(entry(row.path, row.name));
            return sized(out, true);
        case Group::logs: {
            addLogs(places.state, 2, out);
            addLogs(places.data + QStringLiteral("/xorg"), 2, out);
            const QString xsession = places.home + QStringLiteral("/.xsession-errors.old");
            const std::optional<bulk::Meta> meta = statusOf(xsession);
            if (meta && meta->kind == bulk::Kind::file) out.append(entry(xsession));
            return sized(out, true);
        }
        case Group::savedState:
            // Linux keeps no saved window states of other applications.
            return out;
        case Group::leftovers:
            return leftovers(places);
        case Group::trash: {
            // Only a "files" folder of this user's own, as moving to the Trash makes it: through
            // a link the group would list (and Empty Trash offer) what lies in another folder.
            const QString files = places.data + QStringLiteral("/Trash/files");
            struct stat st {};
            if (::lstat(QFile::encodeName(files).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != ::getuid())
                return out;
            for (const QString& child : children(files)) out.append(entry(child));
            return out;
        }
    }
    return out;
}

QList<Maintenance::Entry> Maintenance::leftovers(const Places& places) {
    const QSet<QString> installed = installedIDs(places);
    QSet<QString> vendors;
    for (const QString& id : installed) vendors.insert(vendorOf(id));
    static const QStringList reserved{QStringLiteral("com.apple."), QStringLiteral("group."),
                                      QStringLiteral("systemgroup."), QStringLiteral("org.freedesktop."),
                                      QStringLiteral("dev.corvane.")};
    const QStringList folders{places.home + QStringLiteral("/.var/app"), places.config, places.data,
                              places.cache, places.state};
    const double cutoff = now() - kLeftoverAge;
    QList<Entry> out;
    for (const QString& folder : folders) {
        const QString shown = displayPath(folder, places.home);
        for (const QString& path : children(folder)) {
            const QString name = lastComponent(path);
            if (!looksLikeBundleID(name)) continue;
            const QString lower = name.toLower();
            if (std::any_of(reserved.begin(), reserved.end(),
                            [&](const QString& r) { return lower.startsWith(r); }))
                continue;
            if (installed.contains(lower) || vendors.contains(vendorOf(lower))) continue;
            // Below an installed id ("org.acme.tool.helper" of "org.acme.tool"): each shorter
            // dotted prefix is one set lookup.
            bool belowInstalled = false;
            for (qsizetype dot = lower.indexOf(QLatin1Char('.')); dot > 0 && !belowInstalled;
                 dot = lower.indexOf(QLatin1Char('.'), dot + 1))
                belowInstalled = installed.contains(lower.left(dot));
            if (belowInstalled || systemKnows(name, places)) continue;
            Entry e = entry(path, std::nullopt, name + QStringLiteral(" · ") + shown);
            if (!e.modified || *e.modified <= cutoff) out.append(std::move(e));
        }
    }
    return out;
}

QSet<QString> Maintenance::installedIDs(const Places& places) {
    QSet<QString> ids;
    for (const QString& data : dataFolders(places)) {
        addDesktopIDs(data + QStringLiteral("/applications"), QString(), 3, ids);
        addNamesEndingIn(data + QStringLiteral("/dbus-1/services"), QStringLiteral(".service"), ids);
        addNamesEndingIn(data + QStringLiteral("/glib-2.0/schemas"), QStringLiteral(".gschema.xml"), ids);
    }
    for (const QString& folder : flatpakFolders(places)) addNamesEndingIn(folder, QString(), ids);
    return ids;
}

bool Maintenance::systemKnows(const QString& name, const Places& places) {
    for (const QString& data : dataFolders(places))
        if (exists(data + QStringLiteral("/applications/") + name + QStringLiteral(".desktop"))) return true;
    for (const QString& folder : flatpakFolders(places))
        if (exists(folder + QLatin1Char('/') + name)) return true;
    return false;
}

bool Maintenance::looksLikeBundleID(const QString& name) {
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() < 3) return false;
    if (std::any_of(parts.begin(), parts.end(), [](const QString& p) { return p.isEmpty(); })) return false;
    for (char32_t c : name.toUcs4())
        if (!QChar::isLetterOrNumber(c) && c != U'.' && c != U'-' && c != U'_') return false;
    return true;
}

QStringList Maintenance::children(const QString& folder) {
    QStringList out;
    for (const bulk::Listed& e : listed(folder)) {
        if (e.name == ".DS_Store" || e.name == ".localized") continue;
        out.append(join(folder, QString::fromStdString(e.name)));
    }
    return out;
}

namespace {

// The bytes of the files at and below `path`, links never followed. A file with several links
// is counted once for all its links met there; with `onlyWhole`, only when they are all of
// its links (a link outside keeps its bytes), else not at all.
qint64 sizeBelow(const QString& path, bool onlyWhole) {
    const std::optional<bulk::Meta> top = statusOf(path);
    if (!top) return 0;
    if (top->kind != bulk::Kind::folder)
        return onlyWhole && top->kind == bulk::Kind::file && top->nlink > 1 ? 0
                                                                            : static_cast<qint64>(top->alloc);

    // One task per folder, so that one huge cache keeps every core busy. Files with several
    // links are few: they are noted under a lock.
    struct Linked {
        uint64_t links = 0, alloc = 0, seen = 0;
    };
    std::atomic<uint64_t> sum{0};
    std::mutex linkedLock;
    std::unordered_map<FileID, Linked, FileIDHash> linked;
    tbb::task_group tasks;
    std::function<void(std::string)> visit = [&](std::string folder) {
        std::optional<std::vector<bulk::Listed>> entries = bulk::entries(folder);
        if (!entries) return;
        uint64_t local = 0;
        for (bulk::Listed& e : *entries) {
            if (!e.meta) continue;
            const bulk::Meta& m = *e.meta;
            if (m.kind == bulk::Kind::folder) {
                tasks.run([&visit, p = folder + '/' + e.name] { visit(p); });
            } else if (m.kind == bulk::Kind::file && m.nlink > 1) {
                const std::lock_guard<std::mutex> hold(linkedLock);
                Linked& l = linked[FileID{m.dev, m.ino}];
                l.links = m.nlink;
                l.alloc = m.alloc;
                ++l.seen;
            } else if (m.kind == bulk::Kind::file) {
                local += m.alloc;
            }
        }
        sum.fetch_add(local, std::memory_order_relaxed);
    };
    tasks.run([&visit, p = path.toStdString()] { visit(p); });
    tasks.wait();
    uint64_t total = sum.load();
    for (const auto& [id, l] : linked)
        if (!onlyWhole || l.seen >= l.links) total += l.alloc;
    return static_cast<qint64>(total);
}

}  // namespace

qint64 Maintenance::allocated(const QString& path) {
    return sizeBelow(path, false);
}

qint64 Maintenance::freedBy(const QString& path) {
    return sizeBelow(path, true);
}

Maintenance::Entry Maintenance::entry(const QString& path, const std::optional<QString>& name,
                                      const std::optional<QString>& note) {
    Entry e;
    e.path = path;
    e.name = name.value_or(lastComponent(path));
    if (const std::optional<bulk::Meta> meta = statusOf(path)) e.modified = meta->modified;
    e.size = freedBy(path);
    e.note = note;
    return e;
}
