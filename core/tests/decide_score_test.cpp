// decide::score: reasons in order, score, confidence, verdict, pile, memory and the model's
// opinion for a table of candidates.
#include <filesystem>
#include <functional>

#include "decide/score.h"
#include "decide/score_steps.h"
#include "test_util.h"

namespace tu = testutil;
using decide::Cand;

namespace {

// The home folder for the whole table. The fixture puts it in HOME, while the step tests hand it
// directly to the steps that need it.
const std::string H = "/home/ann";

// One row of the table: setup fills a fresh candidate, the rest is what decide::score must leave
// in it. Confidence follows from the unrounded score as its size divided by 0.8, at most 1: a
// score of -0.6 gives 0.75, and 0.95 gives 1. The last two fields have defaults, since they matter
// only where the model or a photo's notes play a part.
struct Case {
    const char* name;
    std::function<void(Cand&)> setup;
    std::vector<std::string> reasons;
    double score, confidence;
    const char* verdict;
    const char* pile;
    std::optional<std::string> opinion = std::nullopt;
    double memory = 0;
};

// A case prints as its name, in test listings and failure messages.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Builds a plain candidate of 2 MiB, well below the size of the "large" pile, so that a case shows
// just the facts it sets itself. The idle time is given, not worked out from the dates. Whether
// last_used is set decides the wording: "Not opened" with it, "Not touched" without. A case that
// changes the size afterwards leaves the logical size as it was.
Cand base(const std::string& path, const std::string& kind, double idle, bool opened = true) {
    Cand c;
    c.path = path;
    c.name = path.substr(path.rfind('/') + 1);
    c.kind = kind;
    c.size = 2 * 1048576;
    c.logical = c.size;
    c.idle_days = idle;
    if (opened) c.last_used = 1.6e9;
    return c;
}

// The review probability is what the other two leave, so the three add up to 1: keep 0.2 and trash
// 0.5 give review 0.3. The two passed in must not exceed 1 together.
decide::Ilvo answer(double p_keep, double p_trash, double recreatable, double importance, double memory) {
    decide::Ilvo a;
    a.p_keep = p_keep;
    a.p_trash = p_trash;
    a.p_review = 1 - p_keep - p_trash;
    a.recreatable = recreatable;
    a.importance = importance;
    a.memory = memory;
    return a;
}

// The scores are sums of what the steps add, so a changed amount in one step moves several rows.
// The amounts can be read one by one in EachStepAddsItsAmountAndReason below.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"InstallerInDownloads",
         [](Cand& c) {
             // Two years idle 0.45, Downloads 0.2 and installer 0.3 make 0.95.
             c = base(H + "/Downloads/setup.dmg", "installer", 800);
             // The size reason adds nothing to the score. Its text comes from size, since logical
             // still holds the 2 MiB from base.
             c.size = 2000000000;
         },
         {"Not opened in 2 years", "Sitting in Downloads", "Installer, not needed after installing",
          "Large: 2.0 GB"},
         0.95,
         1,
         "trash",
         "installers"},
        {"CodeInDocumentsUsedRecently",
         [](Cand& c) { c = base(H + "/Documents/a.py", "code", 10.7); },
         {"Used 10 days ago", "In a personal folder"},
         -0.6,
         0.75,
         "keep",
         "other"},
        {"InsideNodeModulesNoTimeReason",
         [](Cand& c) {
             // 400 idle days still add their 0.35 to the 0.3 for a rebuildable folder, but give no
             // reason of their own: how long a rebuilt file lay unused says nothing to the user.
             c = base(H + "/p/node_modules/x/index.js", "code", 400, false);
             c.regenerable_dir = "node_modules";
         },
         {"Inside \u201cnode_modules\u201d, rebuilt by its tool when needed"},
         0.65,
         0.81,
         "trash",
         "dev_files"},
        {"CopyOfDuplicateUsedRecently",
         [](Cand& c) {
             c = base("/data/b.bin", "binary", 10);
             c.dup_group = 7;
             // Recent use takes off the 0.4 that the copy adds, so the total is 0 and the verdict
             // "keep". The pile is still "copies", as it doesn't depend on the verdict.
             c.keeper_path = "~/a/orig.bin";
         },
         {"Used 10 days ago", "Identical copy of ~/a/orig.bin"},
         0,
         0,
         "keep",
         "copies"},
        {"CopyWithoutKeeperPath",
         [](Cand& c) {
             // Without a keeper path the reason falls back to "another file"; the amount stays
             // 0.4, here on top of 0.35.
             c = base("/data/b.bin", "binary", 500);
             c.dup_group = 7;
         },
         {"Not opened in over a year", "Identical copy of another file"},
         0.75,
         0.94,
         "trash",
         "copies"},
        {"KeeperOfDuplicates",
         [](Cand& c) {
             c = base("/data/a.bin", "binary", 0.5);
             c.dup_group = 7;
             // The kept copy loses 0.2 instead of gaining 0.4 and stays out of the "copies" pile.
             c.is_keeper = true;
         },
         {"Used today", "The copy that's kept among identical files"},
         -0.6,
         0.75,
         "keep",
         "other"},
        {"OldWithoutStrongReasonIsOnlyReview",
         [](Cand& c) { c = base("/data/a.py", "code", 1000, false); },
         {"Not touched in 2 years"},
         0.45,
         0.56,
         "review",
         "old_files"},
        // 0.35 + 0.1 is 0.44999999999999996 in binary floating point: below the trash bound,
        // although the rounded score shows 0.45.
        {"BinarySumOrderKeepsArchiveBelowTrash",
         [](Cand& c) { c = base("/nowhere/a.zip", "archive", 400); },
         {"Not opened in over a year"},
         0.45,
         0.56,
         "review",
         "old_files"},
        {"PhotoWithFacesIsAMemory",
         [](Cand& c) {
             c = base("/data/p.jpg", "image", 400);
             // Faces alone, without any answer of the model, give a memory of 0.7, and its reason
             // moves to the front. The score falls from the 0.35 for idle time to 0.01.
             c.visual = decide::Visual{.faces = 2};
         },
         {"Photo: looks like a personal memory", "Not opened in over a year", "Shows people (2 faces)"},
         0.01,
         0.01,
         "keep",
         "old_media",
         std::nullopt,
         0.7},
        {"ScreenshotCapsTheModelsMemory",
         [](Cand& c) {
             c = base("/data/s.png", "image", 40);
             c.visual = decide::Visual{.utility = true};
             // The model's memory of 0.9 is cut to 0.3 because the notes mark the picture as a
             // screenshot or document, so no memory reason leads the list. The opinion, "unsure",
             // is kept apart from the reason's "would keep it".
             c.ilvo = answer(0.2, 0.5, 0.5, 1.0, 0.9);
         },
         {"Used 40 days ago", "Ilvo: would keep it, it looks personal",
          "Looks like a screenshot or document"},
         -0.2,
         0.25,
         "keep",
         "other",
         "unsure",
         0.3},
        {"ProtectedKeepsItsScore",
         [](Cand& c) {
             c = base(H + "/Desktop/setup.deb", "installer", 800);
             // Protection changes the verdict only: 0.45 + 0.05 for the Desktop + 0.3 still shows
             // 0.8 and full confidence. The Desktop adds its share without a reason.
             c.is_protected = true;
         },
         {"Protected by an exception", "Not opened in 2 years", "Installer, not needed after installing"},
         0.8,
         1,
         "keep",
         "installers"},
        {"ModelWouldRemove",
         [](Cand& c) {
             c = base("/data/a.py", "code", 200);
             // The model lifts the 0.2 for idle time to 0.33, which stays under the 0.45 that
             // "trash" needs.
             c.ilvo = answer(0.05, 0.9, 0.8, 1.0, 0.1);
         },
         {"Not opened in 6 months", "Ilvo: would remove it, easy to get again"},
         0.33,
         0.41,
         "review",
         "old_files",
         "remove",
         0.1},
        {"ModelMemoryLeadsAndKeeps",
         [](Cand& c) {
             c = base("/data/v.mov", "video", 800);
             // This is above the bound of the "large" pile, yet "old_media" comes first, and the
             // size is still too small for a "Large" reason.
             c.size = 60000000;
             // A memory of 0.8 puts its reason first and pulls the 0.45 for two idle years down to
             // 0.19.
             c.ilvo = answer(0.1, 0.4, 0.5, 1.0, 0.8);
         },
         {"Ilvo: looks like a personal memory", "Not opened in 2 years",
          "Ilvo: would keep it, it looks personal"},
         0.19,
         0.24,
         "review",
         "old_media",
         "keep",
         0.8},
        {"UseCount20",
         [](Cand& c) {
             // 120 idle days fall in the band that adds nothing, so the -0.2 comes from the use
             // count alone. It starts at exactly 20; the next case shows that 19 has no effect.
             c = base("/data/a.bin", "binary", 120);
             c.use_count = 20;
         },
         {"Opened 20 times"},
         -0.2,
         0.25,
         "keep",
         "other"},
        {"UseCount19",
         [](Cand& c) {
             c = base("/data/a.bin", "binary", 120);
             c.use_count = 19;
         },
         {},
         0,
         0,
         "keep",
         "other"},
        {"FlaggedByMeaning",
         [](Cand& c) {
             c = base("/data/a.bin", "binary", 100);
             c.flagged = true;
             // The note takes the place of the general text about always-flag rules, while the 0.3
             // of the flag stays the same.
             c.sem_note = "Matches \u201cold invoices\u201d";
         },
         // 0.3 / 0.8 is 0.37499999999999994, so the confidence rounds down.
         {"Matches \u201cold invoices\u201d"},
         0.3,
         0.37,
         "review",
         "flagged"},
        {"ProtectedByMeaningWhileFlaggedByGlob",
         [](Cand& c) {
             c = base("/data/a.bin", "binary", 100);
             c.flagged = true;
             c.is_protected = true;
             // The note explains the protection here, not the flag, so it comes first and the flag
             // gets its general reason. The score keeps the 0.3, but protection wins the verdict.
             c.sem_protect = true;
             c.sem_note = "Matches \u201ctax papers\u201d";
         },
         {"Matches \u201ctax papers\u201d", "Matches one of your always-flag rules"},
         0.3,
         0.37,
         "keep",
         "flagged"},
        {"LibraryCache",
         [](Cand& c) { c = base(H + "/Library/Caches/app/blob", "other", 10); },
         {"Used 10 days ago", "App cache, rebuilt automatically"},
         -0.1,
         0.13,
         "keep",
         "app_caches"},
        {"LogFile",
         [](Cand& c) { c = base("/var/log/x.log", "log", 365); },
         {"Not opened in over a year", "Log file"},
         0.55,
         0.69,
         "trash",
         "logs"},
        {"BlurryPhoto",
         [](Cand& c) {
             c = base("/data/p.jpg", "image", 200);
             // A low rating by itself doesn't make the photo a memory or a candidate for "trash":
             // the total ends at 0.15, the lowest that still gives "review".
             c.visual = decide::Visual{.aesthetic = -0.5};
         },
         {"Not opened in 6 months", "Low photo quality (blurry or accidental)"},
         0.15,
         0.19,
         "review",
         "old_media"},
        {"OldDocument",
         [](Cand& c) { c = base(H + "/Downloads/a.pdf", "document", 181); },
         {"Not opened in 5 months", "Sitting in Downloads"},
         0.3,
         0.38,
         "review",
         "old_documents"},
        {"RecentDownload",
         [](Cand& c) { c = base(H + "/Downloads/a.bin", "binary", 3); },
         {"Used 3 days ago", "Sitting in Downloads"},
         -0.2,
         0.25,
         "keep",
         "downloads"},
        {"LargeRecentFile",
         [](Cand& c) {
             c = base("/data/big.bin", "binary", 2);
             // 52428800 is 50 * 1048576, the first size of the "large" pile. The pile goes by size
             // alone, so a file used two days ago is in it and still kept.
             c.size = 52428800;
         },
         {"Used 2 days ago"},
         -0.4,
         0.5,
         "keep",
         "large"},
        // A photo with faces scores as a memory, which must hold back "trash" however strong
        // the other reasons are.
        {"DuplicatePhotoWithFacesIsNeverTrashed",
         [](Cand& c) {
             c = base(H + "/Downloads/dup.jpg", "image", 800);
             c.dup_group = 1;
             c.keeper_path = "~/Pictures/dup.jpg";
             // The other reasons add up to 0.45 + 0.2 + 0.4 = 1.05, and the faces take off 0.34,
             // the same as in PhotoWithFacesIsAMemory. The remaining 0.71 is far above the trash
             // line, so only the memory rule holds the verdict at "review".
             c.visual = decide::Visual{.faces = 2};
         },
         {"Photo: looks like a personal memory", "Not opened in 2 years", "Sitting in Downloads",
          "Identical copy of ~/Pictures/dup.jpg", "Shows people (2 faces)"},
         0.71,
         0.89,
         "review",
         "copies",
         std::nullopt,
         0.7},
        // The edges of the verdict and of "old": a total of exactly 0.45 is "trash", and
        // exactly 180 idle days count as half a year.
        {"ExactlyAtTheTrashLine",
         [](Cand& c) { c = base(H + "/Documents/app.log", "log", 800); },
         {"Not opened in 2 years", "In a personal folder", "Log file"},
         0.45,
         0.56,
         "trash",
         "logs"},
        {"JustBelowTheTrashLine",
         [](Cand& c) { c = base(H + "/Documents/app.log", "log", 729); },
         {"Not opened in over a year", "In a personal folder", "Log file"},
         0.35,
         0.44,
         "review",
         "logs"},
        {"ExactlyHalfAYearIdle",
         [](Cand& c) { c = base("/data/a.bin", "binary", 180); },
         {"Not opened in 5 months"},
         0.2,
         0.25,
         "review",
         "old_files"},
        // A flag rule's file is pointed out however new and whatever its kind.
        {"FlaggedNewDownloadIsNeverKept",
         [](Cand& c) {
             c = base(H + "/Downloads/firmware.blob", "other", 0.2, false);
             // Equal dates mean that the file arrived with this content, hence "Added" and not
             // "Changed".
             c.created = c.modified = 1.7e9;
             // -0.4 + 0.2 + 0.3 is 0.09999999999999998 in binary, so the confidence falls just
             // under 0.125 and rounds to 0.12. A total this low would otherwise be "keep"; the
             // flag raises it to "review".
             c.flagged = true;
         },
         {"Added today", "Sitting in Downloads", "Matches one of your always-flag rules"},
         0.1,
         0.12,
         "review",
         "flagged"},
        {"JustUnderHalfAYearIdle",
         [](Cand& c) { c = base("/data/a.bin", "binary", 179.99); },
         {},
         0,
         0,
         "keep",
         "other"},
    };
    return table;
}

// HOME is a member so that it is set before the body of each case runs; the locations in the table
// hold only under this home.
class Score : public ::testing::TestWithParam<Case> {
  protected:
    tu::ScopedEnv home{"HOME", H};
};

}  // namespace

TEST_P(Score, Case) {
    const Case& k = GetParam();
    Cand c;
    k.setup(c);
    // A reason left from an earlier run must be cleared, not added to.
    c.reasons = {"stale reason"};
    decide::score(c);
    EXPECT_EQ(c.reasons, k.reasons);
    // Exact comparison works because score and confidence are rounded to two decimals before they
    // are stored.
    EXPECT_EQ(c.score, k.score);
    EXPECT_EQ(c.confidence, k.confidence);
    EXPECT_EQ(decide::text(c.verdict), k.verdict);
    EXPECT_EQ(decide::text(c.pile), k.pile);
    EXPECT_EQ(c.ilvo_opinion, k.opinion);
    EXPECT_EQ(c.memory, k.memory);

    // Scoring again gives the same result.
    Cand again = c;
    // The candidate now carries the results of the first run, so a step that read them as input or
    // added to them would show here.
    decide::score(again);
    EXPECT_EQ(again.reasons, c.reasons);
    EXPECT_EQ(again.score, c.score);
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores only.
INSTANTIATE_TEST_SUITE_P(Table, Score, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The reason of the time since a file was used or changed. Only a last-used date is evidence
// of use; without one the reason says what the file's dates show.
TEST(ScoreIdle, ReasonSaysWhatTheDatesShow) {
    constexpr double T = 1.7e9;  // the last change
    // Each row runs step_idle_time alone. A null reason means that the step must stay silent, and
    // rule is the amount it must add.
    struct IdleCase {
        const char* name;
        double idle;
        bool opened;
        double created;  // 0: unknown
        const char* reason;
        double rule;
    };
    // The amounts follow the idle time only: -0.4 for the first days, -0.2 from some weeks on, 0
    // in the quiet band, then 0.2, 0.35 and 0.45. The dates choose the word. Without a last use, a
    // creation time within about a day of the change says "Added" (an hour before it does), and
    // one two days before it says "Changed".
    const IdleCase table[] = {
        {"UsedToday", 0.5, true, T, "Used today", -0.4},
        {"UsedDaysAgo", 3.2, true, T - 900 * tu::DAY, "Used 3 days ago", -0.4},
        {"UsedWeeksAgo", 40, true, T, "Used 40 days ago", -0.2},
        // Created with its content, or copied with its modification time.
        {"AddedToday", 0.2, false, T, "Added today", -0.4},
        {"AddedWithinTheDayOfItsChange", 0.2, false, T - 3600, "Added today", -0.4},
        {"AddedYesterday", 1.5, false, T, "Added yesterday", -0.4},
        {"AddedDaysAgo", 12.9, false, T, "Added 12 days ago", -0.4},
        {"AddedWeeksAgo", 30, false, T, "Added 30 days ago", -0.2},
        // Created well before its last change, or with no creation time known.
        {"ChangedToday", 0.3, false, T - 700 * tu::DAY, "Changed today", -0.4},
        {"ChangedYesterday", 1, false, T - 2 * tu::DAY, "Changed yesterday", -0.4},
        {"ChangedWeeksAgo", 45, false, T - 400 * tu::DAY, "Changed 45 days ago", -0.2},
        {"ChangedWithoutACreationTime", 5, false, 0, "Changed 5 days ago", -0.4},
        // Long unchanged: the time says how long, for a copy as for any file.
        {"UntouchedForYears", 2915, false, T, "Not touched in 7 years", 0.45},
        {"UntouchedForOverAYear", 400, false, T, "Not touched in over a year", 0.35},
        {"UntouchedForMonths", 200, false, T, "Not touched in 6 months", 0.2},
        {"QuietBandWithoutUse", 100, false, T, nullptr, 0},
    };
    for (const IdleCase& k : table) {
        // The path and kind are neutral, and only this one step runs, so nothing else can add a
        // reason.
        Cand c = base("/d/a", "binary", k.idle, k.opened);
        c.modified = T;
        c.created = k.created;
        decide::Tally t;
        decide::step_idle_time(c, t);
        EXPECT_EQ(t.reasons, k.reason ? std::vector<std::string>{k.reason} : std::vector<std::string>{})
            << k.name;
        EXPECT_EQ(t.rule, k.rule) << k.name;
    }
}

// Both endings of "photos.tar.gz" are dropped to find the folder "photos". At 100 idle days the
// time adds nothing, so the whole 0.35 comes from the extracted folder, which is enough for
// "review" but not for "trash".
TEST(ScoreArchive, ExtractedFolderNextToIt) {
    tu::TempDir dir;
    tu::ScopedEnv home("HOME", H);
    std::filesystem::create_directory(dir.path() / "photos");
    Cand c = base(dir.file("photos.tar.gz"), "archive", 100);
    decide::score(c);
    EXPECT_EQ(c.reasons, std::vector<std::string>{"Archive already extracted next to it"});
    EXPECT_EQ(c.score, 0.35);
    EXPECT_EQ(decide::text(c.verdict), "review");
    EXPECT_EQ(decide::text(c.pile), "archives");

    // No folder "photos2" beside it: an ordinary archive.
    c.path = dir.file("photos2.zip");
    // Only the path was changed and the name is still "photos.tar.gz", so an empty list also shows
    // that the folder is looked up by the path.
    decide::score(c);
    EXPECT_TRUE(c.reasons.empty());
    EXPECT_EQ(decide::text(c.pile), "other");
}

TEST(ScoreHome, WithoutHomeNoLocationHolds) {
    // HOME unset: the home folder is "/", so "//Downloads/" never begins a real path.
    tu::ScopedEnv keep("HOME", "");
    unsetenv("HOME");
    Cand c = base("/Downloads/a.bin", "binary", 3);
    decide::score(c);
    // Taken as a home folder's Downloads, this file would also get "Sitting in Downloads" and the
    // pile "downloads", as in RecentDownload.
    EXPECT_EQ(c.reasons, std::vector<std::string>{"Used 3 days ago"});
    EXPECT_EQ(decide::text(c.pile), "other");
}

// Units go by 1000, not 1024, so 1073741824 bytes show as 1.1 GB. Below 1000 the bytes are written
// whole, and TB is the last unit, so larger sizes just get a longer number.
TEST(ScoreSize, SizeTextUnits) {
    EXPECT_EQ(decide::size_text(999), "999 B");
    EXPECT_EQ(decide::size_text(1000), "1.0 KB");
    EXPECT_EQ(decide::size_text(1300000000), "1.3 GB");
    EXPECT_EQ(decide::size_text(1073741824), "1.1 GB");
    // The first factor is 64 bits wide so that the whole product is; in plain int it would
    // overflow.
    EXPECT_EQ(decide::size_text(int64_t{5} * 1000 * 1000 * 1000 * 1000 * 1000), "5000.0 TB");
}

// 0.125 is exact in binary, so this is a true tie: 12.5 goes to 13, and -12.5 to -13. 0.5625 is
// the confidence for a score of 0.45 (0.45 / 0.8) and shows as 0.56.
TEST(ScoreRound, HalfAwayFromZero) {
    EXPECT_EQ(decide::round2(0.125), 0.13);
    EXPECT_EQ(decide::round2(-0.125), -0.13);
    EXPECT_EQ(decide::round2(0.5625), 0.56);
}

// The steps one by one: what each adds for the facts it looks at, at the edges of its bands.
struct StepCase {
    const char* name;
    std::function<void(Cand&)> setup;
    // The one step to run, on an empty tally, so that rule and strong show what this step alone
    // did.
    std::function<void(const Cand&, decide::Tally&)> step;
    std::vector<std::string> reasons;
    double rule;
    // Whether the step marks its reason as strong; step_verdict gives "trash" only with such a
    // mark.
    bool strong;
};

TEST(ScoreSteps, EachStepAddsItsAmountAndReason) {
    // The wrappers give the steps one signature. step_location takes the home folder as an
    // argument, so this test doesn't depend on HOME.
    const auto idle = [](const Cand& c, decide::Tally& t) { decide::step_idle_time(c, t); };
    const auto where = [](const Cand& c, decide::Tally& t) { decide::step_location(c, H, t); };
    const auto rebuild = [](const Cand& c, decide::Tally& t) { decide::step_rebuildable(c, t); };
    const auto kind = [](const Cand& c, decide::Tally& t) { decide::step_kind(c, t); };
    const auto dup = [](const Cand& c, decide::Tally& t) { decide::step_duplicate(c, t); };
    const std::vector<StepCase> table = {
        {"TwoYears",
         [](Cand& c) { c = base("/d/a", "binary", 730); },
         idle,
         {"Not opened in 2 years"},
         0.45,
         false},
        {"JustUnderTwoYears",
         [](Cand& c) { c = base("/d/a", "binary", 729.9); },
         idle,
         {"Not opened in over a year"},
         0.35,
         false},
        {"HalfAYearUntouched",
         [](Cand& c) { c = base("/d/a", "binary", 180, false); },
         idle,
         {"Not touched in 5 months"},
         0.2,
         false},
        {"QuietBand", [](Cand& c) { c = base("/d/a", "binary", 179.9); }, idle, {}, 0, false},
        {"QuietInsideABuildFolder",
         [](Cand& c) {
             // The amount is added without a reason, the counterpart of
             // InsideNodeModulesNoTimeReason: the reason is left to step_rebuildable.
             c = base("/d/build/a", "binary", 400);
             c.regenerable_dir = "build";
         },
         idle,
         {},
         0.35,
         false},
        {"Today", [](Cand& c) { c = base("/d/a", "binary", 0.5); }, idle, {"Used today"}, -0.4, false},
        {"Downloads",
         [](Cand& c) { c = base(H + "/Downloads/a", "binary", 1); },
         where,
         {"Sitting in Downloads"},
         0.2,
         false},
        {"Desktop", [](Cand& c) { c = base(H + "/Desktop/a", "binary", 1); }, where, {}, 0.05, false},
        {"NotBelowAnotherHome",
         [](Cand& c) { c = base(H + "x/Downloads/a", "binary", 1); },
         where,
         {},
         0,
         false},
        {"AppCache",
         [](Cand& c) { c = base(H + "/Library/Caches/x/a", "other", 1); },
         rebuild,
         {"App cache, rebuilt automatically"},
         0.3,
         true},
        {"Installer",
         [](Cand& c) { c = base("/d/a.iso", "installer", 1); },
         kind,
         {"Installer, not needed after installing"},
         0.3,
         true},
        {"App", [](Cand& c) { c = base("/d/A.app", "app", 1); }, kind, {}, -0.3, false},
        {"Keeper",
         [](Cand& c) {
             c = base("/d/a", "binary", 1);
             // The group number alone makes the file a copy; is_keeper turns the same step from
             // 0.4 and strong to -0.2 and not strong.
             c.dup_group = 3;
             c.is_keeper = true;
         },
         dup,
         {"The copy that's kept among identical files"},
         -0.2,
         false},
        {"CopyOfAnUnknownKeeper",
         [](Cand& c) {
             c = base("/d/a", "binary", 1);
             c.dup_group = 3;
         },
         dup,
         {"Identical copy of another file"},
         0.4,
         true},
    };
    for (const auto& k : table) {
        SCOPED_TRACE(k.name);
        Cand c;
        k.setup(c);
        // A new tally for each row, as the steps add to what is already there.
        decide::Tally t;
        k.step(c, t);
        EXPECT_EQ(t.reasons, k.reasons);
        EXPECT_DOUBLE_EQ(t.rule, k.rule);
        EXPECT_EQ(t.strong, k.strong);
    }
}

// "trash" needs four things at once: a total of at least 0.45, enough of it in rule, a strong
// reason and no memory reason. If one is missing the verdict drops to "review", and a total below
// 0.15 is "keep" whatever the rest says.
TEST(ScoreSteps, VerdictNeedsAStrongReasonAndNoMemory) {
    struct V {
        double total, rule;
        bool strong, memory;
        const char* verdict;
    };
    // The second row fails on rule (0.14), the third on the missing strong reason, the fourth on
    // the memory. The last two sit on either side of 0.15; the high rule of 0.9 doesn't save a
    // total of 0.149.
    for (const V& v : {V{0.45, 0.45, true, false, "trash"}, V{0.45, 0.14, true, false, "review"},
                       V{0.9, 0.9, false, false, "review"}, V{0.9, 0.9, true, true, "review"},
                       V{0.15, 0.15, true, false, "review"}, V{0.149, 0.9, true, false, "keep"}}) {
        Cand c;
        decide::Tally t;
        // The tally is filled by hand, so each condition can be tried alone, without finding a
        // candidate that leads to it.
        t.total = v.total;
        t.rule = v.rule;
        t.strong = v.strong;
        t.memory_reason = v.memory;
        decide::step_verdict(c, t);
        EXPECT_EQ(decide::text(c.verdict), v.verdict)
            << v.total << " " << v.rule << " " << v.strong << " " << v.memory;
    }
}

// The piles are tried in a fixed order and the first match wins, so moving one changes where files
// land. Each candidate here fits its pile at the edge or fits a later one too.
TEST(ScoreSteps, PileIsTheFirstThatHolds) {
    struct P {
        std::function<void(Cand&)> setup;
        const char* pile;
    };
    const std::vector<P> table = {
        {[](Cand& c) {
             // An old log in Downloads that is both a copy and flagged: "copies" wins. The next
             // row drops the group, and "flagged" still comes before "logs".
             c = base(H + "/Downloads/a.log", "log", 400);
             c.dup_group = 1;
             c.flagged = true;
         },
         "copies"},
        {[](Cand& c) {
             c = base(H + "/Downloads/a.log", "log", 400);
             c.flagged = true;
         },
         "flagged"},
        {[](Cand& c) {
             c = base("/d/node_modules/x", "code", 1);
             c.regenerable_dir = "node_modules";
         },
         "dev_files"},
        {[](Cand& c) {
             c = base(H + "/.cache/x", "other", 1);
             // A cache folder of the home goes to "app_caches" although regenerable_dir is set,
             // which for node_modules gives "dev_files".
             c.regenerable_dir = ".cache";
         },
         "app_caches"},
        {[](Cand& c) { c = base(H + "/Documents/a.pdf", "document", 180); }, "old_documents"},
        {[](Cand& c) { c = base(H + "/Documents/a.pdf", "document", 179.9); }, "other"},
        {[](Cand& c) {
             c = base("/d/big", "binary", 1);
             c.size = 52428800;
         },
         "large"},
        {[](Cand& c) {
             c = base("/d/big", "binary", 1);
             // One byte below the bound the file is no longer "large", and nothing else about it
             // claims a pile.
             c.size = 52428799;
         },
         "other"},
    };
    for (size_t i = 0; i < table.size(); ++i) {
        Cand c;
        table[i].setup(c);
        // An empty tally: these piles must follow from the candidate and the home folder alone,
        // without anything that earlier steps found.
        decide::step_pile(c, H, decide::Tally{});
        EXPECT_EQ(decide::text(c.pile), table[i].pile) << "case " << i;
    }
}
