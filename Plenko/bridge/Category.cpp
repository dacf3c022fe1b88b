/*
 * Sorts file kinds and folder paths into the disk categories and gives each category its raw name,
 * colour and kinds. All of that comes from one constant table, which is indexed by category id. A
 * folder is placed by a chain of tests in which the first match wins, using the name of its first
 * part under the home folder and the user's own XDG folders. Those XDG folders are held in a cache
 * shared by all threads behind a mutex.
 */
#include "Category.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>
#include <array>

#include "KindStyle.h"

namespace {

struct CategoryData {
    Category::Id id;
    const char* raw;
    Rgba color;
    std::array<const char*, 4> kinds;  // unused places are null
};

// The rows must stand in the order of Category::Id, because dataOf uses the id as an index:
// AppData is 2 and finds the third row. allCases returns them in this same order.
const CategoryData DATA[] = {
    {Category::Media, "media", {0.93, 0.55, 0.36, 1}, {"image", "video", "audio", "library"}},
    {Category::Apps, "apps", {0.36, 0.58, 0.90, 1}, {"app", "package"}},
    {Category::AppData, "app_data", {0.40, 0.72, 0.74, 1}, {}},
    {Category::Developer, "developer", {0.49, 0.71, 0.45, 1}, {"code", "binary"}},
    {Category::Documents, "documents", {0.86, 0.74, 0.38, 1}, {"document"}},
    {Category::Downloads, "downloads", {0.70, 0.56, 0.46, 1}, {"installer", "archive", "disk-image"}},
    {Category::Other, "other", {0.58, 0.58, 0.58, 1}, {}},
};

const CategoryData& dataOf(Category::Id id) {
    return DATA[int(id)];
}

// The slash test keeps siblings out: "/home/u/Musicals" starts with "/home/u/Music" but is not
// inside it. `dir` must have no trailing slash, which cleanPath sees to in layoutNow.
bool atOrUnder(const QString& path, const QString& dir) {
    return path == dir ||
           (path.startsWith(dir) && path.size() > dir.size() && path[dir.size()] == QLatin1Char('/'));
}

// The folders of this user that decide categories beside the fixed names: the XDG data,
// config and cache folders (application data) and the XDG user folders. Worked out again
// only when the environment they come from changes.
struct HomeLayout {
    QString home;
    QStringList appData;
    // Searched from the front, so where one folder lies inside another the earlier entry wins.
    QList<std::pair<QString, Category>> userDirs;
};

HomeLayout layoutNow() {
    HomeLayout l;
    l.home = QDir::homePath();
    auto usable = [&](const QString& dir) {
        const QString clean = QDir::cleanPath(dir);
        // A user folder set to the home folder itself (or the root) would swallow everything.
        return !clean.isEmpty() && clean != QLatin1String("/") && clean != l.home;
    };
    for (auto loc : {QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
                     QStandardPaths::GenericCacheLocation}) {
        const QString dir = QStandardPaths::writableLocation(loc);
        if (usable(dir)) l.appData.append(QDir::cleanPath(dir));
    }
    const std::pair<QStandardPaths::StandardLocation, Category> user[] = {
        {QStandardPaths::PicturesLocation, Category::Media},
        {QStandardPaths::MoviesLocation, Category::Media},
        {QStandardPaths::MusicLocation, Category::Media},
        {QStandardPaths::DocumentsLocation, Category::Documents},
        {QStandardPaths::DesktopLocation, Category::Documents},
        {QStandardPaths::DownloadLocation, Category::Downloads},
    };
    for (const auto& [loc, category] : user) {
        const QString dir = QStandardPaths::writableLocation(loc);
        if (usable(dir)) l.userDirs.append({QDir::cleanPath(dir), category});
    }
    return l;
}

// Returns a copy, so the caller can read it after the lock is released while another thread
// refills the cache.
HomeLayout homeLayout() {
    static QMutex lock;
    static QByteArray key;
    static HomeLayout cached;
    QByteArray now;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        // The NUL after each value keeps neighbours apart; without it "a" then "bc" would give the
        // same key as "ab" then "c".
        now += qgetenv(name) + '\0';
    }
    QMutexLocker locker(&lock);
    if (key != now || cached.home.isEmpty()) {
        cached = layoutNow();
        key = now;
    }
    return cached;
}

}  // namespace

QList<Category> Category::allCases() {
    QList<Category> all;
    for (const CategoryData& d : DATA) all.append(Category(d.id));
    return all;
}

std::optional<Category> Category::fromRawValue(const QString& raw) {
    for (const CategoryData& d : DATA) {
        if (raw == QLatin1String(d.raw)) return Category(d.id);
    }
    return std::nullopt;
}

Category Category::ofKind(const QString& kind) {
    // AppData is left out as it has no kinds. A new category with kinds must be added here too, or
    // its kinds fall to Other.
    for (Id id : {Media, Apps, Developer, Documents, Downloads}) {
        for (const char* k : dataOf(id).kinds) {
            if (k && kind == QLatin1String(k)) return id;
        }
    }
    return Other;
}

Category Category::ofFolder(const QString& path) {
    const HomeLayout layout = homeLayout();
    const QString homePrefix = layout.home + QLatin1Char('/');
    const QString rel = path.startsWith(homePrefix) ? path.mid(homePrefix.size()) : path;
    QString first = rel;
    for (const QString& piece : rel.split(QLatin1Char('/'))) {
        if (!piece.isEmpty()) {
            first = piece;
            break;
        }
    }

    // Must come before the hidden-folder test: "/home/u/.config/app" has ".config" as its first
    // part and would otherwise count as Developer.
    for (const QString& dir : layout.appData) {
        if (atOrUnder(path, dir)) return AppData;
    }
    // Library/Developer is tested before the name table, which would make it AppData through
    // "Library".
    if (rel.startsWith(QLatin1String("Library/Developer")) || first.startsWith(QLatin1Char('.')) ||
        KindStyle::devFolders().contains(first)) {
        return Developer;
    }
    static const QHash<QString, Id> byName{
        {QStringLiteral("Pictures"), Media},      {QStringLiteral("Movies"), Media},
        {QStringLiteral("Videos"), Media},        {QStringLiteral("Music"), Media},
        {QStringLiteral("Applications"), Apps},   {QStringLiteral("Library"), AppData},
        {QStringLiteral("Documents"), Documents}, {QStringLiteral("Desktop"), Documents},
        {QStringLiteral("Downloads"), Downloads},
    };
    // Fixed names win over the XDG user folders: with downloads set to "/home/u/Documents/in",
    // that folder is still Documents.
    if (auto it = byName.constFind(first); it != byName.constEnd()) return *it;
    for (const auto& [dir, category] : layout.userDirs) {
        if (atOrUnder(path, dir)) return category;
    }
    return path.startsWith(QLatin1String("/Applications")) ? Apps : Other;
}

QString Category::rawValue() const {
    return QLatin1String(dataOf(m_id).raw);
}

Rgba Category::color() const {
    return dataOf(m_id).color;
}

QStringList Category::kinds() const {
    QStringList out;
    for (const char* k : dataOf(m_id).kinds) {
        if (k) out.append(QLatin1String(k));
    }
    return out;
}

size_t qHash(Category c, size_t seed) noexcept {
    return qHash(int(c.id()), seed);
}
