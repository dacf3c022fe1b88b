// The words, symbols and colours of piles and categories, and the decision model's voice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "Category.h"
#include "IlvoVoice.h"
#include "Pile.h"
#include "TestMain.h"

namespace {

// The three lookups work from the name alone and must agree on what counts as unknown. Matching is
// exact: "Logs" with a capital and the empty name get the same icon and texts as "other", not an
// empty result.
TEST(Pile, TextsPerPileName) {
    struct Case {
        const char* pile;
        const char* icon;
        const char* title;
        const char* why;
    };
    // `old_files` shares its clock icon with the fallback, so for that row the title and the
    // reason are what show that the name was recognised. In the same way, `old_media` and
    // `old_documents` share one reason and differ by icon and title.
    const Case cases[] = {
        {"copies", "doc.on.doc", "Extra copies of identical files",
         "Byte-for-byte the same as a file you keep. One copy stays."},
        {"installers", "shippingbox", "Installers you already used",
         "Disk images and packages aren't needed once an app is installed."},
        {"dev_files", "hammer", "Developer build files and packages",
         "Build output and downloaded packages. Your tools rebuild them when needed."},
        {"app_caches", "arrow.triangle.2.circlepath", "App caches", "Apps rebuild these automatically."},
        {"archives", "archivebox", "Archives you already unpacked",
         "The unpacked folder sits right next to each one."},
        {"logs", "list.bullet.rectangle", "Old logs", "Records of what apps did. Rarely needed later."},
        {"flagged", "flag", "Matches your always-flag rules", "You asked Plenko to always point these out."},
        {"old_media", "photo.on.rectangle", "Photos and videos you haven't opened in a while",
         "Could still matter. Look before deciding."},
        {"old_documents", "doc.text", "Documents you haven't opened in a while",
         "Could still matter. Look before deciding."},
        {"downloads", "arrow.down.circle", "Big files sitting in Downloads",
         "Downloads tend to pile up. Check what you still need."},
        {"large", "externaldrive", "Large files", "Big, but nothing says they're safe to remove."},
        {"old_files", "clock", "Files you haven't used in a while", "Not opened for months."},
        {"other", "clock", "Other files", "Worth a look."},
        {"Logs", "clock", "Other files", "Worth a look."},
        {"", "clock", "Other files", "Worth a look."},
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.pile);
        EXPECT_EQ(Pile::icon(name), QString::fromLatin1(c.icon)) << c.pile;
        EXPECT_EQ(Pile::title(name), QString::fromLatin1(c.title)) << c.pile;
        EXPECT_EQ(Pile::why(name), QString::fromLatin1(c.why)) << c.pile;
    }
}

// The counts are passed in the order remove, keep, unsure. `count` is not set, so a total in a
// summary has to come from these three numbers. The pile name is fixed, so the rows differ by
// verdict and counts alone.
Pile pileOf(const char* verdict, qint64 remove, qint64 keep, qint64 unsure) {
    Pile p;
    p.verdict = QString::fromLatin1(verdict);
    p.pile = QStringLiteral("logs");
    p.ilvoRemove = remove;
    p.ilvoKeep = keep;
    p.ilvoUnsure = unsure;
    return p;
}

// What the summary says depends on the verdict, because the same counts mean agreement with one
// and a different view with another. For "trash" a removal agrees and a keep is the news; for
// "review" a removal is the news.
TEST(IlvoVoice, PileSummaries) {
    struct Case {
        Pile pile;
        std::optional<QString> text;
    };
    // For "trash", one keep outweighs everything else: 4 remove, 2 keep, 1 unsure reads "would
    // keep 2 of these". Without keeps, the total is the sum, so 3 remove and 2 unsure gives "3 of
    // 5". For "review" a removal is named first, and "all of them" needs zero unsure: 2 keep and 1
    // unsure falls back to "2 of these". With three zeros there is no opinion yet and so no text.
    const Case cases[] = {
        {pileOf("trash", 5, 0, 0), QStringLiteral("Ilvo agrees on all 5")},
        {pileOf("trash", 1, 0, 0), QStringLiteral("Ilvo agrees")},
        {pileOf("trash", 3, 0, 2), QStringLiteral("Ilvo agrees on 3 of 5, unsure about the rest")},
        {pileOf("trash", 4, 2, 1), QStringLiteral("Ilvo would keep 2 of these")},
        {pileOf("trash", 0, 0, 1), QStringLiteral("Ilvo isn't sure about this one")},
        {pileOf("trash", 0, 0, 3), QStringLiteral("Ilvo isn't sure about these")},
        {pileOf("trash", 1500, 0, 0), QStringLiteral("Ilvo agrees on all 1,500")},
        {pileOf("review", 2, 1, 0), QStringLiteral("Ilvo would delete 2 of these")},
        {pileOf("review", 0, 3, 0), QStringLiteral("Ilvo would keep all of them")},
        {pileOf("review", 0, 1, 0), QStringLiteral("Ilvo would keep it")},
        {pileOf("review", 0, 2, 1), QStringLiteral("Ilvo would keep 2 of these")},
        {pileOf("review", 0, 0, 1), QStringLiteral("Ilvo isn't sure about this one")},
        {pileOf("review", 0, 0, 0), std::nullopt},
        {pileOf("trash", 0, 0, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IlvoVoice::summary(c.pile), c.text)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// `memory` belongs to the candidate itself and is passed apart from the model's answer, so a test
// can set one without the other. Both default to no value, which leaves the opinion with no reason
// to add.
Candidate candidateOf(const char* verdict, std::optional<QString> opinion,
                      std::optional<IlvoInfo> ilvo = std::nullopt,
                      std::optional<double> memory = std::nullopt) {
    Candidate c;
    c.verdict = QString::fromLatin1(verdict);
    c.ilvoOpinion = std::move(opinion);
    c.ilvo = ilvo;
    c.memory = memory;
    return c;
}

// Sets the two numbers that the reasons below depend on; the remaining fields keep their defaults.
IlvoInfo answer(double recreatable, double importance) {
    IlvoInfo i;
    i.recreatable = recreatable;
    i.importance = importance;
    return i;
}

// opinion() joins two parts: a sentence from verdict and opinion, then a reason if one applies.
// "Ilvo agrees" is reserved for keep with keep; a removal of something already marked "trash"
// still reads "would delete this". A verdict outside the known ones gives "isn't sure" whatever
// the opinion, and no opinion gives no text at all.
TEST(IlvoVoice, OpinionsAndReasons) {
    const QString remove = QStringLiteral("remove"), keep = QStringLiteral("keep"),
                  unsure = QStringLiteral("unsure");
    struct Case {
        Candidate c;
        std::optional<QString> text;
    };
    // The later rows fix the order and limits of the reasons. A candidate memory of 0.7 wins over
    // recreatable 0.9 and importance 2.0, and recreatable 0.3 wins over importance 2.0.
    // Recreatable 0.65 counts as easy to get again and 0.5 as neither easy nor hard, importance
    // 1.5 is too low to mention, and memory 0.59 is just short of the 0.6 that is enough below.
    const Case cases[] = {
        {candidateOf("trash", std::nullopt), std::nullopt},
        {candidateOf("trash", remove), QStringLiteral("Ilvo would delete this")},
        {candidateOf("review", remove), QStringLiteral("Ilvo would delete this")},
        {candidateOf("keep", remove), QStringLiteral("Ilvo would delete this")},
        {candidateOf("trash", keep), QStringLiteral("Ilvo would keep this")},
        {candidateOf("review", keep), QStringLiteral("Ilvo would keep this")},
        {candidateOf("keep", keep), QStringLiteral("Ilvo agrees")},
        {candidateOf("trash", unsure), QStringLiteral("Ilvo isn't sure")},
        {candidateOf("odd", remove), QStringLiteral("Ilvo isn't sure")},
        {candidateOf("odd", keep), QStringLiteral("Ilvo isn't sure")},
        {candidateOf("keep", keep, answer(0.5, 2.0)), QStringLiteral("Ilvo agrees. It looks important.")},
        {candidateOf("trash", remove, answer(0.9, 2.0), 0.7),
         QStringLiteral("Ilvo would delete this. It looks personal.")},
        {candidateOf("trash", remove, answer(0.65, 0)),
         QStringLiteral("Ilvo would delete this. Easy to get again.")},
        {candidateOf("review", keep, answer(0.3, 2.0)),
         QStringLiteral("Ilvo would keep this. Hard to replace.")},
        {candidateOf("review", keep, answer(0.5, 1.5)), QStringLiteral("Ilvo would keep this")},
        {candidateOf("review", keep, answer(0.5, 1.5), 0.59), QStringLiteral("Ilvo would keep this")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IlvoVoice::opinion(c.c), c.text) << c.text.value_or(QStringLiteral("<none>")).toStdString();
    }
    // reason() needs neither an opinion nor a model answer: a memory of exactly 0.6 is enough, so
    // the limit is inclusive.
    EXPECT_EQ(IlvoVoice::reason(candidateOf("trash", std::nullopt, std::nullopt, 0.6)),
              QStringLiteral("It looks personal."));
    EXPECT_EQ(IlvoVoice::reason(candidateOf("trash", std::nullopt)), std::nullopt);
}

// The model's own line is recognised by how it begins, with case taken into account, so "ilvo:
// lower case stays" is kept. The remaining reasons must stay in their original order.
TEST(IlvoVoice, RuleReasonsLeaveOutTheModelsLine) {
    Candidate c;
    c.reasons = {QStringLiteral("Not opened for 2 years"), QStringLiteral("Ilvo: remove (0.91)"),
                 QStringLiteral("In Downloads"), QStringLiteral("ilvo: lower case stays")};
    EXPECT_EQ(IlvoVoice::ruleReasons(c),
              (QStringList{QStringLiteral("Not opened for 2 years"), QStringLiteral("In Downloads"),
                           QStringLiteral("ilvo: lower case stays")}));
}

TEST(Category, CasesColoursAndKinds) {
    QStringList raw;
    // The raw values are compared as an ordered list, so moving a category in allCases() fails
    // here just as renaming one does.
    for (Category c : Category::allCases()) raw.append(c.rawValue());
    EXPECT_EQ(raw, (QStringList{QStringLiteral("media"), QStringLiteral("apps"), QStringLiteral("app_data"),
                                QStringLiteral("developer"), QStringLiteral("documents"),
                                QStringLiteral("downloads"), QStringLiteral("other")}));
    // Each raw value must lead back to its own category. Reading through the optional is fine for
    // these values because they come from allCases(); for other text the caller must check first,
    // as the next two lines show.
    for (const QString& r : raw) EXPECT_EQ(Category::fromRawValue(r)->rawValue(), r);
    EXPECT_FALSE(Category::fromRawValue(QStringLiteral("Media")).has_value());
    EXPECT_FALSE(Category::fromRawValue(QString()).has_value());

    EXPECT_EQ(Category(Category::Media).color(), (Rgba{0.93, 0.55, 0.36, 1}));
    EXPECT_EQ(Category(Category::Other).color(), (Rgba{0.58, 0.58, 0.58, 1}));
    // The order of the kinds is part of the expected result too, not just which ones are there.
    EXPECT_EQ(
        Category(Category::Downloads).kinds(),
        (QStringList{QStringLiteral("installer"), QStringLiteral("archive"), QStringLiteral("disk-image")}));
    // A category may have no kinds, and then the list is empty.
    EXPECT_TRUE(Category(Category::AppData).kinds().isEmpty());

    // An unknown kind never fails: the empty text and "Image" with a capital both end up in Other,
    // so a caller can use the result without checking.
    const std::pair<const char*, Category::Id> kinds[] = {
        {"disk-image", Category::Downloads},
        {"library", Category::Media},
        {"app", Category::Apps},
        {"binary", Category::Developer},
        {"document", Category::Documents},
        {"log", Category::Other},
        {"", Category::Other},
        {"Image", Category::Other},
    };
    for (const auto& [kind, id] : kinds)
        EXPECT_EQ(Category::ofKind(QString::fromLatin1(kind)).id(), id) << kind;
}

TEST(Category, OfFolder) {
    const QString h = QDir::homePath();
    // Narrow rules must come before wide ones. "Library/Developer" is Developer although "Library"
    // is AppData, and ".local/share" is AppData although ".local" itself follows the rule on
    // hidden folders. Subfolders take the category of the folder above them, while the home folder
    // itself and names that no rule knows are Other.
    const std::pair<QString, Category::Id> cases[] = {
        {h + QStringLiteral("/.vscode"), Category::Developer},
        {h + QStringLiteral("/Library/Developer/x"), Category::Developer},
        {h + QStringLiteral("/Projects"), Category::Developer},
        {h + QStringLiteral("/src/app"), Category::Developer},
        {h + QStringLiteral("/Library/Preferences"), Category::AppData},
        {h + QStringLiteral("/Library"), Category::AppData},
        // The XDG data, config and cache folders are application data, ahead of the rule on
        // hidden folders.
        {h + QStringLiteral("/.config"), Category::AppData},
        {h + QStringLiteral("/.local/share/Steam"), Category::AppData},
        {h + QStringLiteral("/.cache"), Category::AppData},
        {h + QStringLiteral("/.local"), Category::Developer},
        {h + QStringLiteral("/Pictures/2024"), Category::Media},
        {h + QStringLiteral("/Movies"), Category::Media},
        {h + QStringLiteral("/Videos"), Category::Media},
        {h + QStringLiteral("/Music"), Category::Media},
        {h + QStringLiteral("/Documents/tax"), Category::Documents},
        {h + QStringLiteral("/Desktop"), Category::Documents},
        {h + QStringLiteral("/Downloads"), Category::Downloads},
        {h + QStringLiteral("/Applications"), Category::Apps},
        {QStringLiteral("/Applications/Safari.app"), Category::Apps},
        {QStringLiteral("/opt/homebrew"), Category::Other},
        {h, Category::Other},
        {h + QStringLiteral("/misc"), Category::Other},
    };
    for (const auto& [path, id] : cases) EXPECT_EQ(Category::ofFolder(path).id(), id) << path.toStdString();
}

TEST(Category, OfFolderFollowsTheXdgUserFolders) {
    const QString config = TestEnv::freshDir(QStringLiteral("config"));
    // Points the lookup at a folder made for this test, so the machine's real configuration is
    // neither read nor overwritten. Another test in the same process may have called ofFolder()
    // already, so folders remembered from a first call would fail here.
    TestEnv::ScopedEnv env("XDG_CONFIG_HOME", config);
    QFile dirs(config + QStringLiteral("/user-dirs.dirs"));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // `$HOME` is written literally, as it is in a real user-dirs.dirs, and has to be expanded by
    // the reader. The folder names are not English, so a match can't come from the built-in names.
    dirs.write(
        "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n"
        "XDG_DESKTOP_DIR=\"$HOME\"\n");
    // Closing flushes the buffered text to disk; without it the lookups below could find an empty
    // file.
    dirs.close();
    const QString h = QDir::homePath();
    EXPECT_EQ(Category::ofFolder(h + QStringLiteral("/Bilder/Urlaub")).id(), Category::Media);
    EXPECT_EQ(Category::ofFolder(h + QStringLiteral("/Telechargements")).id(), Category::Downloads);
    // A desktop folder set to the home folder itself does not make everything a document.
    EXPECT_EQ(Category::ofFolder(h + QStringLiteral("/misc")).id(), Category::Other);
    // This folder is not the usual ".config" under home, so it is AppData because XDG_CONFIG_HOME
    // names it.
    EXPECT_EQ(Category::ofFolder(config).id(), Category::AppData);
}

}  // namespace
