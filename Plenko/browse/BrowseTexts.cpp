/*
 * Turns paths, kinds, index state and link counts into the words the Browse page shows. The
 * functions keep no state and compute each text from their arguments, with numbers grouped by the
 * default locale. Breadcrumbs and the parent step both treat the roots as the top of navigation,
 * and the captions choose their wording by index phase first, then by query and totals.
 */
#include "BrowseTexts.h"

#include <QLocale>
#include <cmath>

#include "BrowserItem.h"
#include "Category.h"
#include "Fmt.h"

namespace BrowseTexts {

namespace {

// Whether `root` is `path` or one of its folders; "/" holds every absolute path.
bool holds(const QString& root, const QString& path) {
    // The separator is added before comparing so that "/a/b" does not hold "/a/bc". The root "/"
    // needs its own case, because adding a separator would make it "//".
    if (root == path) return true;
    if (root == QLatin1String("/")) return path.startsWith(QLatin1Char('/'));
    return path.startsWith(root + QLatin1Char('/'));
}

QString grouped(qint64 n) {
    return QLocale().toString(n);
}

}  // namespace

// Splits the path into a leading crumb for its root and one for each folder below it. With home
// "/h", root "/h/docs" and path "/h/docs/x/y" the labels are "~/docs", "x" and "y", and each crumb
// carries its full path.
QList<Crumb> crumbs(const std::optional<QString>& path, const QList<FolderItem>& roots, const QString& home) {
    const QString current = path.value_or(QString());
    QString base = current;
    // The first root that holds the path wins, so with nested roots their order decides. When none
    // does, the base stays the whole path and becomes the only crumb.
    for (const FolderItem& root : roots) {
        if (!root.path.isEmpty() && holds(root.path, current)) {
            base = root.path;
            break;
        }
    }
    // "/" ends with its own separator, so the rest starts right after it.
    const qsizetype skip = base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1;
    const QString rest = base.size() < current.size() ? current.mid(skip) : QString();
    QString label = base;
    if (base == home)
        label = QStringLiteral("Home");
    else if (base.startsWith(home + QLatin1Char('/')))
        label = QLatin1Char('~') + base.mid(home.size());
    QList<Crumb> out{{label, base}};
    QString running = base;
    for (const QString& piece : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        // Below "/" no separator is added, giving "/usr" rather than "//usr".
        running += (running.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + piece;
        out.append({piece, running});
    }
    return out;
}

// Gives no parent for a missing path, a root, "/" or a name without a slash. Otherwise "/a/b"
// gives "/a", and "/a" gives "/".
std::optional<QString> parent(const std::optional<QString>& path, const QList<FolderItem>& roots) {
    if (!path) return std::nullopt;
    for (const FolderItem& root : roots)
        if (root.path == *path) return std::nullopt;
    QString p = *path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (p == QLatin1String("/")) return std::nullopt;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return std::nullopt;
    const QString up = slash == 0 ? QStringLiteral("/") : p.left(slash);
    if (up.isEmpty()) return std::nullopt;
    return up;
}

QString kindTitle(const QString& kind) {
    QString out = kind;
    bool start = true;
    // A letter is raised only right after a character that is neither letter nor digit, or at the
    // start: "disk-image" becomes "Disk-Image".
    for (QChar& c : out) {
        if (start && c.isLetter()) c = c.toUpper();
        start = !c.isLetterOrNumber();
    }
    return out;
}

const QStringList& menuKinds() {
    static const QStringList kinds{
        QStringLiteral("image"),    QStringLiteral("video"),      QStringLiteral("audio"),
        QStringLiteral("document"), QStringLiteral("archive"),    QStringLiteral("installer"),
        QStringLiteral("app"),      QStringLiteral("package"),    QStringLiteral("library"),
        QStringLiteral("code"),     QStringLiteral("disk-image"), QStringLiteral("database"),
        QStringLiteral("binary"),   QStringLiteral("log"),        QStringLiteral("other")};
    return kinds;
}

QString kindLabel(const QStringList& kinds) {
    if (kinds.isEmpty()) return QStringLiteral("All kinds");
    for (const Category& category : Category::allCases()) {
        const QStringList own = category.kinds();
        // List equality includes order, so the same kinds in another order are listed by their own
        // titles instead.
        if (!own.isEmpty() && own == kinds) return categoryTitle(category);
    }
    QStringList titles;
    for (const QString& kind : kinds) titles.append(kindTitle(kind));
    return titles.join(QStringLiteral(", "));
}

// Bit 2 of the towers adds photos and videos and bit 4 adds audio; documents are named whenever
// contents are searched.
QString searchPrompt(bool contentsOn, int towers) {
    if (!contentsOn) return QStringLiteral("Search file names");
    QStringList what{QStringLiteral("documents")};
    if (towers & 2) what << QStringLiteral("photos") << QStringLiteral("videos");
    if (towers & 4) what << QStringLiteral("audio");
    return QStringLiteral("Search by name or by what's inside — ") + what.join(QStringLiteral(", "));
}

// Indexing takes precedence over a query, since the matches are still incomplete then. A missing
// count of indexed files is shown as 0.
QString contentsCaption(const EmbedState& embed, const QString& query, qint64 total) {
    if (embed.phase == EmbedState::Phase::indexing) {
        QString out =
            QStringLiteral("Indexing contents… %1/%2").arg(grouped(embed.done), grouped(embed.total));
        if (embed.eta) out += QStringLiteral(" · ") + *embed.eta;
        return out + QStringLiteral(" — results will improve");
    }
    if (!query.isEmpty())
        return QStringLiteral("%1 %2 by meaning · searched %3 indexed files")
            .arg(grouped(total), total == 1 ? QStringLiteral("match") : QStringLiteral("matches"),
                 grouped(embed.stats.value_or(0)));
    return QStringLiteral("Search what's inside your files");
}

QString filesCaption(bool contentsOn, const EmbedState& embed, const QString& query, qint64 loaded,
                     qint64 total) {
    if (contentsOn) return contentsCaption(embed, query, total);
    if (loaded < total) return QStringLiteral("Biggest %1 of %2").arg(grouped(loaded), grouped(total));
    return Fmt::count(total, QStringLiteral("file"));
}

// A missing link count is taken as 0. With 12 files, 3 linked gives "12 files · 3 hard-linked",
// and 12 or more linked gives "all"; a single file drops that word.
QString folderDetail(const FolderItem& folder) {
    const QString count = Fmt::count(folder.fileCount, QStringLiteral("file"));
    const qint64 linked = folder.linkedFiles.value_or(0);
    if (linked <= 0) return count;
    if (linked >= folder.fileCount)
        return count + (folder.fileCount == 1 ? QStringLiteral(" · hard-linked")
                                              : QStringLiteral(" · all hard-linked"));
    return count + QStringLiteral(" · ") + QLocale().toString(linked) + QStringLiteral(" hard-linked");
}

std::optional<QString> folderHelp(const FolderItem& folder) {
    const qint64 linked = folder.linkedFiles.value_or(0);
    if (linked <= 0) return std::nullopt;
    // Chooses singular or plural for every sentence below by the number of linked files, not by
    // the folder's total.
    const bool one = linked == 1;
    const QLocale locale;
    QString text;
    if (linked < folder.fileCount)
        text = locale.toString(linked) + QStringLiteral(" of its ") + locale.toString(folder.fileCount) +
               QStringLiteral(" files");
    else
        text = one ? QStringLiteral("Its file")
                   : QStringLiteral("All ") + locale.toString(linked) + QStringLiteral(" of its files");
    text += one ? QStringLiteral(" shares its bytes with another place (a hard link).")
                : QStringLiteral(" share their bytes with another place (hard links).");
    if (const qint64 elsewhere = folder.linkedElsewhere.value_or(0); elsewhere > 0)
        text += QLatin1Char(' ') + Fmt::bytes(elsewhere) + QStringLiteral(" of them is counted there.");
    text += one ? QStringLiteral(" Moving it frees no space while its other links remain.")
                : QStringLiteral(" Moving them frees no space while their other links remain.");
    return text;
}

std::optional<QString> linkNote(const FileItem& file) {
    // An unknown link count is treated as one link, so it yields no note.
    if (file.links.value_or(1) < 2) return std::nullopt;
    return QStringLiteral("Hard-linked");
}

std::optional<QString> linkHelp(const FileItem& file) {
    if (file.links.value_or(1) < 2) return std::nullopt;
    return QStringLiteral("Shares its bytes with another place (a hard link)") +
           (file.size == 0 ? QStringLiteral(", where they are counted.") : QStringLiteral(".")) +
           QStringLiteral(" Moving it frees no space while its other links remain.");
}

// The size filter is named only from 10 MB up; a smaller one falls through to the byte count,
// which is named from 10,000,000 bytes.
QString loadLabel(bool filesScope, int minSizeMB, qint64 loadingBytes) {
    if (filesScope && minSizeMB > 9) {
        if (minSizeMB < 1000) return QStringLiteral("Looking for files of %1 MB or more…").arg(minSizeMB);
        return QStringLiteral("Looking for files of %1 GB or more…").arg(minSizeMB / 1000);
    }
    if (loadingBytes < 10'000'000) return QStringLiteral("Loading…");
    return QStringLiteral("Opening ") + Fmt::bytes(loadingBytes) + QStringLiteral("…");
}

bool showTip(bool dismissed, bool textInstalled, const EmbedState& embed) {
    if (dismissed) return false;
    if (!textInstalled) return true;
    // An index whose count is not known yet does not show the tip; only a known count of zero
    // while idle does.
    return embed.phase == EmbedState::Phase::idle && embed.stats && *embed.stats == 0;
}

int percent(double fraction) {
    // Rounds to the nearest whole number, halves away from zero: 0.125 gives 13.
    return int(std::round(fraction * 100));
}

QString getItLabel(qint64 bytes) {
    return QStringLiteral("Get it (") + Fmt::bytes(bytes) + QLatin1Char(')');
}

}  // namespace BrowseTexts
