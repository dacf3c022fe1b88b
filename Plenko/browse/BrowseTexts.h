// The Browse page's values that are worked out from its state on every change: the folder
// trail and the enclosing folder, the kind menu's title, the search field's prompt, the
// captions of the All Files scope, the loading text, whether the meaning-search tip shows and
// the texts of its button and progress. Plain functions of their inputs, so that one table of
// cases covers them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "FileItem.h"

namespace BrowseTexts {

// One step of the folder trail: what it reads and the folder it opens.
struct Crumb {
    QString label;
    QString path;
    bool operator==(const Crumb&) const = default;
};

// The trail of `path`: the first root that is the folder or holds it (a root "/" holds every
// absolute path), labelled "Home" for the home folder itself, "~/…" below it and by its path
// elsewhere, then one crumb per folder below it. A folder under no root heads its own trail.
QList<Crumb> crumbs(const std::optional<QString>& path, const QList<FolderItem>& roots, const QString& home);

// The folder the enclosing-folder button opens: none without a folder, at a root and at "/".
std::optional<QString> parent(const std::optional<QString>& path, const QList<FolderItem>& roots);

// "All kinds"; the title of the category whose kinds are exactly `kinds` in that order; else
// the kinds capitalised and joined with ", ".
QString kindLabel(const QStringList& kinds);
// A kind as the menu shows it: each word capitalised ("disk-image" -> "Disk-Image").
QString kindTitle(const QString& kind);
// The single kinds the kind menu offers, in its order.
const QStringList& menuKinds();

// The search field's prompt; the towers are those installed (text 1, vision 2, audio 4).
QString searchPrompt(bool contentsOn, int towers);

// Where the meaning index stands, as the captions and the tip read it.
struct EmbedState {
    enum class Phase { idle, loading, downloading, indexing, failed };
    Phase phase = Phase::idle;
    double fraction = 0;  // downloading
    qint64 done = 0;      // indexing
    qint64 total = 0;
    QString message;              // failed
    std::optional<QString> eta;   // indexing: the runner's estimate of what is left
    std::optional<qint64> stats;  // files in the meaning index; none until first read
};

// The All Files caption during a meaning search.
QString contentsCaption(const EmbedState& embed, const QString& query, qint64 total);
// The All Files caption: the meaning caption, "Biggest N of M" while rows are left, else the
// file count.
QString filesCaption(bool contentsOn, const EmbedState& embed, const QString& query, qint64 loaded,
                     qint64 total);

// The detail line of a folder row: its file count, and how many of its files have other names
// (hard links) when any has ("8,000 files · all hard-linked").
QString folderDetail(const FolderItem& folder);
// What a folder's hard-linked files mean, for its tooltip: that they share their bytes with
// another place, how many of those bytes are counted there, and that moving them frees no
// space; none when no file has other names.
std::optional<QString> folderHelp(const FolderItem& folder);
// The detail and the tooltip of a file with other names; none for a file with one name.
std::optional<QString> linkNote(const FileItem& file);
std::optional<QString> linkHelp(const FileItem& file);

// The text beside the loading spinner.
QString loadLabel(bool filesScope, int minSizeMB, qint64 loadingBytes);

// Whether the meaning-search tip shows.
bool showTip(bool dismissed, bool textInstalled, const EmbedState& embed);
// A download fraction as a whole percentage, halves away from zero.
int percent(double fraction);
// The tip's button without the text tower: "Get it (" + the download's size + ")".
QString getItLabel(qint64 bytes);

}  // namespace BrowseTexts
