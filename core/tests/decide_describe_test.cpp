// The text the decision model reads (byte for byte), and its helpers tilde and month_year.
#include "decide/score.h"
#include "test_util.h"

namespace tu = testutil;
using decide::Cand;

namespace {

// Each test fills a Cand by hand and compares the whole sentence, so a changed space or comma
// fails it. Fields left unset drop their phrase or switch it to another wording, which is why the
// tests set only what they need.
class Describe : public ::testing::Test {
  protected:
    // The expected "~" paths hold only while HOME is this folder, whatever the machine's own value
    // is.
    tu::ScopedEnv home{"HOME", "/Users/ann"};
};

}  // namespace

TEST_F(Describe, InstallerInDownloads) {
    Cand c;
    c.path = "/Users/ann/Downloads/setup.dmg";
    // Sizes use decimal units: 1300000000 / 10^9 gives 1.3 GB, where 1024-based units would give
    // 1.2.
    c.size = 1300000000;
    c.kind = "installer";
    c.created = 1700000000;   // November 2023
    c.modified = 1600000000;  // not used: the creation time is known
    c.last_used = 1710000000;
    // The fraction is dropped, not rounded: 42.9 reads as 42 days.
    c.idle_days = 42.9;
    EXPECT_EQ(
        decide::describe(c),
        "File ~/Downloads/setup.dmg, 1.3 GB installer, created November 2023, last opened 42 days ago.");
}

TEST_F(Describe, NeverOpenedInsideBuildFolderAsDuplicateCopy) {
    Cand c;
    c.path = "/srv/x/node_modules/a.bin";
    c.size = 999;
    c.kind = "binary";
    // Day 40 after the epoch is 10 February 1970. The "3 days ago" in the text comes from
    // idle_days, not from this time.
    c.modified = 86400 * 40;  // no creation time: the modification time stands in
    c.idle_days = 3;
    c.regenerable_dir = "node_modules";
    c.dup_group = 4;
    c.keeper_path = "~/keep/a.bin";
    EXPECT_EQ(decide::describe(c),
              "File /srv/x/node_modules/a.bin, 999 B binary, created February 1970, last modified 3 days "
              "ago, never "
              "opened according to Spotlight, inside a node_modules build/cache folder, exact duplicate of "
              "~/keep/a.bin.");

    // The keeper (or a copy whose keeper is unknown), and no dates at all.
    c.keeper_path.reset();
    // Zero counts as an unknown date, so the "created" phrase goes; "last modified 3 days ago"
    // stays because idle_days is still 3.
    c.modified = 0;
    c.regenerable_dir.reset();
    // 1000 is the first size shown in KB, with one decimal; 999 above stays in whole bytes.
    c.size = 1000;
    EXPECT_EQ(
        decide::describe(c),
        "File /srv/x/node_modules/a.bin, 1.0 KB binary, last modified 3 days ago, never opened according to "
        "Spotlight, the original of several duplicates.");
}

TEST_F(Describe, PhotoNotes) {
    Cand c;
    c.path = "/Users/ann/Pictures/p.jpg";
    c.size = 2500000;
    c.kind = "image";
    // Being set is what selects "last opened"; the day count again comes from idle_days.
    c.last_used = 1;
    c.idle_days = 0.4;
    c.visual = decide::Visual{.faces = 1, .tag = "sea", .labels = {"water", "sky"}};
    EXPECT_EQ(
        decide::describe(c),
        "File ~/Pictures/p.jpg, 2.5 MB image, last opened 0 days ago. Apple Vision looked at the picture: 1 "
        "person, closest to \"sea\", scene: water, sky.");

    // Without a tag or labels their phrases vanish, and a count above one takes the plural
    // "people".
    c.visual = decide::Visual{.faces = 3};
    EXPECT_EQ(
        decide::describe(c),
        "File ~/Pictures/p.jpg, 2.5 MB image, last opened 0 days ago. Apple Vision looked at the picture: 3 "
        "people.");

    c.visual = decide::Visual{};
    EXPECT_EQ(
        decide::describe(c),
        "File ~/Pictures/p.jpg, 2.5 MB image, last opened 0 days ago. Apple Vision looked at the picture: no "
        "clear face.");

    // A utility picture says only that, whatever faces were counted.
    c.visual = decide::Visual{.faces = 2, .utility = true};
    EXPECT_EQ(
        decide::describe(c),
        "File ~/Pictures/p.jpg, 2.5 MB image, last opened 0 days ago. Apple Vision looked at the picture: it "
        "looks like a screenshot, document or receipt.");
}

TEST_F(Describe, Tilde) {
    EXPECT_EQ(decide::tilde("/Users/ann/x"), "~/x");
    EXPECT_EQ(decide::tilde("/Users/ann"), "~");
    // The home folder must match as a whole path component, so "anna" is not shortened although it
    // starts with "ann".
    EXPECT_EQ(decide::tilde("/Users/anna/x"), "/Users/anna/x");
    EXPECT_EQ(decide::tilde("/Users"), "/Users");
}

TEST(MonthYear, CivilDates) {
    EXPECT_EQ(decide::month_year(0), "January 1970");
    // Negative times must round down to the day: -1 / 86400 truncated toward zero would be day 0,
    // in January 1970.
    EXPECT_EQ(decide::month_year(-1), "December 1969");
    EXPECT_EQ(decide::month_year(951782400), "February 2000");   // 2000-02-29, a leap day
    EXPECT_EQ(decide::month_year(1709251199), "February 2024");  // last second of 2024-02-29
    EXPECT_EQ(decide::month_year(1709251200), "March 2024");
    EXPECT_EQ(decide::month_year(-62135596800.0), "January 1");  // 0001-01-01
    // One second before year 1 falls in year 0, and years are written without padding.
    EXPECT_EQ(decide::month_year(-62135596801.0), "December 0");
}
