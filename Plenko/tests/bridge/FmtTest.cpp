// Fmt and KindStyle in en_US (the test environment pins the locale and UTC).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <cmath>
#include <limits>

#include "Fmt.h"
#include "KindStyle.h"
#include "TestMain.h"

namespace {

// Checks display text against exact expected strings: byte sizes, relative and absolute times,
// counted nouns, and the icon and colour names chosen for a kind of file. Most tests walk a table
// of inputs and expected texts, using EXPECT so that one bad row does not hide the rest. The
// results depend on process-wide state, namely the default locale and the time zone. A test that
// changes either must put it back, because later tests in the same process assume US English and
// UTC.
TEST(Fmt, Bytes) {
    // The number of decimals grows with the unit: none for KB, up to one for MB, up to two from GB
    // on, with trailing zeros dropped. So 1234567 gives 1.2 MB, 1234567890 gives 1.23 GB and
    // 1500000000 gives 1.5 GB. A negative size is formatted by its magnitude and keeps its sign.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1500, "2 KB"},  // whole KB, rounded half to even
        {2500, "2 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},  // rounding up into the next unit moves to it
        {1000000, "1 MB"},
        {1234567, "1.2 MB"},
        {1234567890, "1.23 GB"},
        {1500000000, "1.5 GB"},
        {2500000000000, "2.5 TB"},
        {-1234567, "-1.2 MB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(Fmt::bytes(n), QString::fromUtf8(text)) << n;
}

TEST(Fmt, RelativeUsesTheLargestWholeUnit) {
    const double ref = QDateTime(QDate(2024, 3, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch();
    const double minute = 60, hour = 3600, day = 86400;
    // The largest unit that fits at least once wins and the remainder is dropped, not rounded: 10
    // days is 1 week, and 3 hr 5 min is 3 hr. Months and years are calendar steps: 45 days before
    // March 15 is January 30, from which one month fits but two would reach March 30. A zero
    // difference takes the future form.
    const std::pair<double, const char*> cases[] = {
        {ref - 2 * day, "2 days ago"},
        {ref + 2 * day, "in 2 days"},
        {ref - minute, "1 min. ago"},
        {ref - 59, "59 sec. ago"},
        {ref - 3 * hour - 5 * minute, "3 hr. ago"},
        {ref - day, "1 day ago"},
        {ref - 10 * day, "1 wk. ago"},
        {ref - 45 * day, "1 mo. ago"},
        {ref - 400 * day, "1 yr. ago"},
        {ref + 30, "in 30 sec."},
        {ref, "in 0 sec."},
    };
    for (const auto& [t, text] : cases) EXPECT_EQ(Fmt::relative(t, ref), QString::fromUtf8(text)) << text;
}

// Calendar steps are taken in the local zone of the moment: a zone set while the process runs
// is followed by the next caption, and set back, the one after.
TEST(Fmt, RelativeFollowsATimeZoneChange) {
    // Noon to noon in New York over the night the clocks went forward: one calendar day, 23 hours.
    const double t = QDateTime(QDate(2024, 3, 9), QTime(17, 0), Qt::UTC).toSecsSinceEpoch();
    // 16:00 UTC is noon in New York on summer time, while 17:00 UTC the day before was noon on
    // standard time. In UTC the same pair is just 23 hours, short of a day.
    const double ref = QDateTime(QDate(2024, 3, 10), QTime(16, 0), Qt::UTC).toSecsSinceEpoch();
    EXPECT_EQ(Fmt::relative(t, ref), QStringLiteral("23 hr. ago"));
    {
        const TestEnv::ScopedEnv zone("TZ", QStringLiteral("America/New_York"));
        EXPECT_EQ(Fmt::relative(t, ref), QStringLiteral("1 day ago"));
        // An hour before the change, to an hour after it: one hour, though
        // the clocks read two apart.
        const double before = QDateTime(QDate(2024, 3, 10), QTime(6, 30), Qt::UTC).toSecsSinceEpoch();
        // 06:30 UTC reads 1:30 in New York and 07:30 UTC reads 3:30, so subtracting wall-clock
        // times would wrongly give two hours.
        EXPECT_EQ(Fmt::relative(before, before + 3600), QStringLiteral("1 hr. ago"));
    }
    // Runs after the block has closed, when the zone override is gone, so a zone cached from
    // inside the block would show up here.
    EXPECT_EQ(Fmt::relative(t, ref), QStringLiteral("23 hr. ago"));
}

TEST(Fmt, AgoOfNoTimeIsADash) {
    const QString dash = QString::fromUtf8("\u2014");
    // A missing time, zero, a negative, NaN, infinity and a finite but absurdly large value all
    // give the dash.
    for (std::optional<double> t : {std::optional<double>(), std::optional<double>(0.0),
                                    std::optional<double>(-5.0), std::optional<double>(std::nan("")),
                                    // These used to hang in the calendar walk.
                                    std::optional<double>(INFINITY), std::optional<double>(1e300)}) {
        EXPECT_EQ(Fmt::ago(t), dash);
    }
    // Fmt::ago takes no reference time, so it is compared with the real clock. Whole units are
    // floored, so the little time that passes before the call cannot change the text: 60 seconds
    // stays "1 min." until 120.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_EQ(Fmt::ago(now - 60), QStringLiteral("1 min. ago"));
    EXPECT_EQ(Fmt::ago(now - 2 * 86400 - 30), QStringLiteral("2 days ago"));
}

TEST(Fmt, CountedNouns) {
    struct Case {
        qint64 n;
        const char* noun;
        // With nullopt the plural is the noun plus "s"; irregular nouns must supply theirs.
        std::optional<QString> plural;
        const char* text;
    };
    // Only exactly 1 takes the singular, so 0 and -1 are both plural.
    const Case cases[] = {
        {1, "file", std::nullopt, "1 file"},
        {2, "copy", QStringLiteral("copies"), "2 copies"},
        {1, "copy", QStringLiteral("copies"), "1 copy"},
        {1500, "file", std::nullopt, "1,500 files"},
        {0, "item", std::nullopt, "0 items"},
        {-1, "item", std::nullopt, "-1 items"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fmt::count(c.n, QString::fromLatin1(c.noun), c.plural), QString::fromLatin1(c.text));

    // The locale is read at each call.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Only the digit grouping follows the locale. The default plural still appends "s", whatever
    // the language, hence "Dateis".
    EXPECT_EQ(Fmt::count(1500, QStringLiteral("Datei")), QStringLiteral("1.500 Dateis"));
    // The default locale is shared by the whole process. Without this line later tests would
    // format in German.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST(Fmt, SizeFloor) {
    // Unlike Fmt::bytes, this truncates to a whole number: 999999 stays 999 KB where rounding
    // would give 1 MB. The unit stops at TB, so larger values just grow the number, without
    // grouping. Negatives become 0, and "bytes" has no singular.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 bytes"},    {1, "1 bytes"},          {999, "999 bytes"},
        {1000, "1 KB"},    {999999, "999 KB"},      {1000000, "1 MB"},
        {1999999, "1 MB"}, {2500000000000, "2 TB"}, {5000000000000000, "5000 TB"},
        {-7, "0 bytes"},   {1234567890123, "1 TB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(Fmt::sizeFloor(n), QString::fromLatin1(text)) << n;
}

TEST(Fmt, MediumDateShortTime) {
    // 2024-01-05 15:07 UTC; ICU's English puts a narrow no-break space before PM.
    EXPECT_EQ(Fmt::dateF(1704467220), QString::fromUtf8("Jan 5, 2024, 3:07\u202FPM"));
}

TEST(KindStyle, SymbolsAndColours) {
    struct Case {
        std::optional<QString> kind;
        const char* icon;
        const char* color;
    };
    // Matching is case-sensitive, so "Image" falls back to the same pair as "other", as do an
    // empty kind and an absent one.
    const Case cases[] = {
        {QStringLiteral("image"), "photo", "pink"},
        {QStringLiteral("video"), "film", "purple"},
        {QStringLiteral("audio"), "waveform", "orange"},
        {QStringLiteral("document"), "doc.text", "blue"},
        {QStringLiteral("archive"), "archivebox", "brown"},
        {QStringLiteral("installer"), "shippingbox", "red"},
        {QStringLiteral("app"), "app", "teal"},
        {QStringLiteral("package"), "shippingbox.fill", "teal"},
        {QStringLiteral("library"), "shippingbox.fill", "teal"},
        {QStringLiteral("code"), "chevron.left.forwardslash.chevron.right", "green"},
        {QStringLiteral("disk-image"), "externaldrive", "indigo"},
        {QStringLiteral("database"), "cylinder", "mint"},
        {QStringLiteral("binary"), "gearshape", "gray"},
        {QStringLiteral("log"), "list.bullet.rectangle", "yellow"},
        {QStringLiteral("folder"), "folder", "cyan"},
        {QStringLiteral("other"), "doc", "systemGray"},
        {QStringLiteral("Image"), "doc", "systemGray"},
        {QString(), "doc", "systemGray"},
        {std::nullopt, "doc", "systemGray"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindStyle::icon(c.kind), QString::fromLatin1(c.icon))
            << c.kind.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(KindStyle::color(c.kind), QString::fromLatin1(c.color))
            << c.kind.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(KindStyle, DeveloperFolderNamesAreExact) {
    // Pins the size of the set, so adding or removing a name means updating this number too.
    EXPECT_EQ(KindStyle::devFolders().size(), 6);
    EXPECT_TRUE(KindStyle::devFolders().contains(QStringLiteral("node_modules")));
    EXPECT_TRUE(KindStyle::devFolders().contains(QStringLiteral("go")));
    EXPECT_FALSE(KindStyle::devFolders().contains(QStringLiteral("Node_Modules")));
    EXPECT_FALSE(KindStyle::devFolders().contains(QStringLiteral("source")));
}

}  // namespace
