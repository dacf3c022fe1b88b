// The Browse page's derived values in one table each: the folder trail (home, a root below
// home, a folder under no root, nested roots, "/"), the enclosing folder, the kind menu's
// title, the search prompt, the captions, the loading text, the tip and its button.
#include <gtest/gtest.h>

#include <QLocale>

#include "BrowseTexts.h"

using namespace BrowseTexts;

namespace {

// Stands in for the user's home. It is passed to crumbs() as an argument, so the expected "Home"
// and "~/" labels don't depend on the machine running the test.
const QString H = QStringLiteral("/home/u");

// The path is the one field the crumb cases set on a root; the rest keeps its defaults.
FolderItem root(const QString& path) {
    FolderItem f;
    f.path = path;
    return f;
}

// Flattens a trail to "label=path > label=path", so one string comparison checks labels, targets
// and order together. A single crumb with an empty label and path comes out as "=", unlike an
// empty list, which gives "".
QString trail(const QList<Crumb>& crumbs) {
    QStringList parts;
    for (const Crumb& c : crumbs) parts.append(c.label + QLatin1Char('=') + c.path);
    return parts.join(QStringLiteral(" > "));
}

}  // namespace

TEST(BrowseTexts, CrumbsAndParent) {
    struct Case {
        const char* what;
        // No value means that no folder is open; the trail is then one blank crumb and there is no
        // parent.
        std::optional<QString> path;
        // Order counts: the first root holding the path starts the trail. For
        // /home/u/Pictures/2019, listing /home/u first starts it at "Home", while listing
        // /home/u/Pictures first starts it at "~/Pictures".
        QList<FolderItem> roots;
        QString crumbs;
        // No value when the path is itself a root, is "/", or is missing. A folder under no root
        // still has a parent: /srv/data gives /srv.
        std::optional<QString> parent;
    };
    // Two rows guard the path matching. /home/u2/x begins with the characters of /home/u but must
    // not count as below it, so whole components have to match. Below "/" the separator is already
    // part of the root, so the next crumb is /var, not //var.
    const std::vector<Case> cases = {
        {"home itself", H, {root(H)}, "Home=/home/u", std::nullopt},
        {"below home",
         H + "/Documents/Taxes",
         {root(H)},
         "Home=/home/u > Documents=/home/u/Documents > Taxes=/home/u/Documents/Taxes",
         H + "/Documents"},
        {"a root below home",
         H + "/Pictures",
         {root(H + "/Pictures")},
         "~/Pictures=/home/u/Pictures",
         std::nullopt},
        {"under no root", "/srv/data", {root(H)}, "/srv/data=/srv/data", QStringLiteral("/srv")},
        {"a longer name is no child", H + "2/x", {root(H)}, "/home/u2/x=/home/u2/x", H + "2"},
        {"nested roots: the first in order",
         H + "/Pictures/2019",
         {root(H), root(H + "/Pictures")},
         "Home=/home/u > Pictures=/home/u/Pictures > 2019=/home/u/Pictures/2019",
         H + "/Pictures"},
        {"nested roots, the inner first",
         H + "/Pictures/2019",
         {root(H + "/Pictures"), root(H)},
         "~/Pictures=/home/u/Pictures > 2019=/home/u/Pictures/2019",
         H + "/Pictures"},
        {"the root /", "/", {root("/")}, "/=/", std::nullopt},
        {"below the root /",
         "/var/log",
         {root("/")},
         "/=/ > var=/var > log=/var/log",
         QStringLiteral("/var")},
        {"a folder on / that is no root", "/var", {}, "/var=/var", QStringLiteral("/")},
        {"/ that is no root", "/", {}, "/=/", std::nullopt},
        {"no folder", std::nullopt, {root(H)}, "=", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trail(crumbs(c.path, c.roots, H)), c.crumbs) << c.what;
        EXPECT_EQ(parent(c.path, c.roots), c.parent) << c.what;
    }
}

TEST(BrowseTexts, KindLabelPromptAndLoading) {
    // An empty selection means no filter, hence "All kinds" and not an empty title.
    EXPECT_EQ(kindLabel({}), "All kinds");
    EXPECT_EQ(kindLabel({"image", "video", "audio", "library"}), "Photos, Videos & Music");
    // Order matters: the same kinds otherwise are just named.
    EXPECT_EQ(kindLabel({"video", "image", "audio", "library"}), "Video, Image, Audio, Library");
    // A kind without a group title is shown by its name with each part capitalised, including the
    // part after a hyphen.
    EXPECT_EQ(kindLabel({"log"}), "Log");
    EXPECT_EQ(kindLabel({"disk-image"}), "Disk-Image");
    EXPECT_FALSE(menuKinds().contains("folder"));
    // Adding a kind to the menu or removing one means changing this number too.
    EXPECT_EQ(menuKinds().size(), 15);

    // The second argument is a set of bits: 1 adds documents, 2 photos and videos, 4 audio. So 7
    // names all of them and 5 (1 + 4) leaves out the pictures. With the first argument false the
    // bits have no effect.
    EXPECT_EQ(searchPrompt(false, 7), "Search file names");
    EXPECT_EQ(searchPrompt(true, 1), "Search by name or by what's inside — documents");
    EXPECT_EQ(searchPrompt(true, 7), "Search by name or by what's inside — documents, photos, videos, audio");
    EXPECT_EQ(searchPrompt(true, 5), "Search by name or by what's inside — documents, audio");

    struct Load {
        bool files;
        int mb;
        qint64 bytes;
        const char* want;
    };
    // For a file list the minimum size decides: 10 MB is the first to be named, 9 gives plain
    // "Loading…", and 2500 MB is cut to whole gigabytes, "2 GB". For a folder the minimum is
    // ignored, as the row with 100 shows, and the byte count decides, from 10,000,000 on.
    for (const Load& l : std::vector<Load>{{true, 10, 0, "Looking for files of 10 MB or more…"},
                                           {true, 2500, 0, "Looking for files of 2 GB or more…"},
                                           {true, 9, 0, "Loading…"},
                                           {false, 100, 9'999'999, "Loading…"},
                                           {false, 0, 10'000'000, "Opening 10 MB…"}})
        EXPECT_EQ(loadLabel(l.files, l.mb, l.bytes), l.want) << l.want;
}

TEST(BrowseTexts, CaptionsAndTip) {
    // Sets the default for the whole process; the expected captions group digits with commas, as
    // in 12,345.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EmbedState idle;
    idle.stats = 2500;
    // The last two numbers are the rows shown and the total. "Biggest … of" appears when they
    // differ; when they are equal a plain count is enough, with its own singular.
    EXPECT_EQ(filesCaption(false, idle, {}, 500, 12345), "Biggest 500 of 12,345");
    EXPECT_EQ(filesCaption(false, idle, {}, 1, 1), "1 file");
    EXPECT_EQ(filesCaption(false, idle, {}, 3, 3), "3 files");
    // The match count comes from the rows, but the searched count comes from the index statistics,
    // here 2500.
    EXPECT_EQ(filesCaption(true, idle, "tax", 1, 1), "1 match by meaning · searched 2,500 indexed files");
    EXPECT_EQ(filesCaption(true, idle, "tax", 2, 2), "2 matches by meaning · searched 2,500 indexed files");
    // Without a query there is nothing to count, so the caption invites a search and doesn't
    // report 0 matches.
    EXPECT_EQ(filesCaption(true, idle, {}, 0, 0), "Search what's inside your files");
    EmbedState indexing;
    indexing.phase = EmbedState::Phase::indexing;
    indexing.done = 1200;
    indexing.total = 3000;
    // Indexing wins, even with a query.
    EXPECT_EQ(filesCaption(true, indexing, "tax", 1, 1),
              "Indexing contents… 1,200/3,000 — results will improve");
    indexing.eta = QStringLiteral("about 2 min left");
    // The progress is shown without a query as well, and the remaining time goes between the
    // counts and the closing words.
    EXPECT_EQ(contentsCaption(indexing, {}, 0),
              "Indexing contents… 1,200/3,000 · about 2 min left — results will improve");
    EmbedState unread;  // no statistics yet
    // Unread statistics count as 0 in this caption, whereas showTip() below keeps unread and 0
    // apart.
    EXPECT_EQ(contentsCaption(unread, "x", 3), "3 matches by meaning · searched 0 indexed files");

    EmbedState empty;
    empty.stats = 0;
    EmbedState failed;
    failed.phase = EmbedState::Phase::failed;
    failed.message = QStringLiteral("No network");
    struct Tip {
        const char* what;
        bool dismissed, installed;
        EmbedState embed;
        bool want;
    };
    // A dismissal wins over the rest. Without the text tower the tip shows whatever the statistics
    // say, even after a failure. With the tower it needs statistics that were read and are 0:
    // unread ones keep it hidden, or it would claim that nothing is indexed before that is known.
    for (const Tip& t : std::vector<Tip>{{"dismissed stays away", true, false, empty, false},
                                         {"no text tower", false, false, idle, true},
                                         {"failed without the tower", false, false, failed, true},
                                         {"installed, nothing indexed", false, true, empty, true},
                                         {"installed, files indexed", false, true, idle, false},
                                         {"installed, statistics unread", false, true, unread, false},
                                         {"installed, indexing", false, true, indexing, false}})
        EXPECT_EQ(showTip(t.dismissed, t.installed, t.embed), t.want) << t.what;

    // Halves round up: 12.5 becomes 13 and 0.5 becomes 1, where rounding to even would give 12 and
    // 0.
    EXPECT_EQ(percent(0.125), 13);
    EXPECT_EQ(percent(0.005), 1);
    EXPECT_EQ(percent(1.0), 100);
    EXPECT_EQ(getItLabel(0), "Get it (0 bytes)");
    // Units are decimal, so 1,200,000,000 bytes read as 1.2 GB.
    EXPECT_EQ(getItLabel(1'200'000'000), "Get it (1.2 GB)");
}

// A node_modules hard-linked from a package store read "0 bytes · 8,000 files" with no word
// of why. The row's detail says how many of its files are hard links; its tooltip says that
// they share their bytes with another place, how many of those bytes are counted there, and
// that moving them frees no space.
TEST(BrowseTexts, RowsSayWhatTheirFilesShare) {
    // Without link counts the row shows the bare file count and has no tooltip.
    auto folder = [](qint64 files, std::optional<qint64> linked, std::optional<qint64> elsewhere) {
        FolderItem f;
        f.path = QStringLiteral("/h/web/node_modules");
        f.fileCount = files;
        f.linkedFiles = linked;
        f.linkedElsewhere = elsewhere;
        return f;
    };
    // The wording follows linked against total: 8000 of 8000 reads "All", 2000 of 8000 gives both
    // numbers, 1 of 12 switches to the singular, and 1 of 1 drops the number. The sentence on
    // bytes counted elsewhere appears only when that figure is above 0.
    const struct {
        FolderItem folder;
        const char* detail;
        const char* help;  // none: ""
    } folders[] = {
        {folder(8000, std::nullopt, std::nullopt), "8,000 files", ""},
        {folder(8000, 8000, 117600000), "8,000 files · all hard-linked",
         "All 8,000 of its files share their bytes with another place (hard links). 117.6 MB of them is "
         "counted there. Moving them frees no space while their other links remain."},
        {folder(8000, 8000, 0), "8,000 files · all hard-linked",
         "All 8,000 of its files share their bytes with another place (hard links). Moving them frees no "
         "space while their other links remain."},
        {folder(8000, 2000, 0), "8,000 files · 2,000 hard-linked",
         "2,000 of its 8,000 files share their bytes with another place (hard links). Moving them frees no "
         "space while their other links remain."},
        {folder(12, 1, 4096), "12 files · 1 hard-linked",
         "1 of its 12 files shares its bytes with another place (a hard link). 4 KB of them is counted "
         "there. Moving it frees no space while its other links remain."},
        {folder(1, 1, 0), "1 file · hard-linked",
         "Its file shares its bytes with another place (a hard link). Moving it frees no space while its "
         "other links remain."},
    };
    for (const auto& c : folders) {
        SCOPED_TRACE(c.detail);
        // The texts hold a "·", which is not ASCII, so they are decoded as UTF-8.
        EXPECT_EQ(folderDetail(c.folder), QString::fromUtf8(c.detail));
        EXPECT_EQ(folderHelp(c.folder).value_or(QString()), QString::fromUtf8(c.help));
    }

    FileItem file;
    file.path = QStringLiteral("/h/web/node_modules/react/index.js");
    // An unknown link count and a count of 1 are treated alike: one link is the file's own name,
    // so nothing is shared.
    for (std::optional<qint64> one : {std::optional<qint64>(), std::optional<qint64>(1)}) {
        file.links = one;
        EXPECT_EQ(linkNote(file), std::nullopt);
        EXPECT_EQ(linkHelp(file), std::nullopt);
    }
    file.links = 2;
    EXPECT_EQ(linkNote(file), QStringLiteral("Hard-linked"));
    EXPECT_EQ(linkHelp(file), QStringLiteral("Shares its bytes with another place (a hard link), where they "
                                             "are counted. Moving it frees no space while its other links "
                                             "remain."));
    // With a size of its own the file's bytes are counted here, so the tooltip drops "where they
    // are counted", which it had while the size was unset.
    file.size = 4096;
    EXPECT_EQ(linkHelp(file), QStringLiteral("Shares its bytes with another place (a hard link). Moving it "
                                             "frees no space while its other links remain."));
}
