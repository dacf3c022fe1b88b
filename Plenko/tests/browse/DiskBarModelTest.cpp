// The disk bar's parts, widths, hover and clicks.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include "DiskBarModel.h"
#include "OverviewPage.h"
#include "QStringPrint.h"
#include "StateFixture.h"

namespace {

using Part = DiskBarModel::Part;

// Keeps the given order, repeated ids and unknown ids as they are, since the cases below depend on
// all three.
QList<CategoryBytes> bytes(std::initializer_list<std::pair<const char*, qint64>> list) {
    QList<CategoryBytes> out;
    for (const auto& [id, n] : list) out.append(CategoryBytes{QString::fromLatin1(id), n});
    return out;
}

// Each case gives a disk as total and free bytes and the bytes per category, then the parts
// expected from left to right.
TEST(DiskBarParts, Table) {
    const QString system = QStringLiteral("system");
    const QString other = QStringLiteral("System and other");
    struct Case {
        const char* what;
        DiskInfo disk;
        QList<CategoryBytes> categories;
        QList<Part> parts;
    };
    // The system part is the used space minus all category bytes, shown or not. With 1000 total
    // and 400 free, 600 are used: 100 of media and 300 of an unknown id leave 200. Categories of
    // 700 exceed the 600, so no system part appears. Of a repeated id only the first entry is
    // shown, but both are subtracted: 1000 - 100 - 300 = 600. A category of 0 bytes gets no part,
    // and the parts follow the display order, not the given one.
    const Case cases[] = {
        {"no categories", {1000, 400}, {}, {{system, other, 600}}},
        {"over-subscribed",
         {1000, 400},
         bytes({{"media", 500}, {"apps", 200}}),
         {{QStringLiteral("media"), QStringLiteral("Photos, Videos & Music"), 500},
          {QStringLiteral("apps"), QStringLiteral("Apps"), 200}}},
        {"unknown id subtracted",
         {1000, 400},
         bytes({{"media", 100}, {"weird", 300}}),
         {{QStringLiteral("media"), QStringLiteral("Photos, Videos & Music"), 100}, {system, other, 200}}},
        {"duplicate ids",
         {1000, 0},
         bytes({{"developer", 100}, {"developer", 300}, {"media", 0}}),
         {{QStringLiteral("developer"), QStringLiteral("Developer"), 100}, {system, other, 600}}},
        {"display order",
         {1000, 900},
         bytes({{"other", 10}, {"downloads", 20}, {"media", 30}}),
         {{QStringLiteral("media"), QStringLiteral("Photos, Videos & Music"), 30},
          {QStringLiteral("downloads"), QStringLiteral("Downloads"), 20},
          {QStringLiteral("other"), QStringLiteral("Other"), 10},
          {system, other, 40}}},
    };
    for (const Case& c : cases) EXPECT_EQ(DiskBarModel::parts(c.disk, c.categories), c.parts) << c.what;
}

TEST(DiskBarParts, Widths) {
    DiskBarModel m;
    // Three parts result: media with 500, apps with 1 and the system part with the remaining 499.
    m.setDisk({1000, 0}, bytes({{"media", 500}, {"apps", 1}}));
    EXPECT_DOUBLE_EQ(m.widthOf(0, 200), 100);
    EXPECT_DOUBLE_EQ(m.widthOf(1, 200), 2);  // too small to see, still 2 wide
    // The 499 bytes get their plain share, 99.8 of 200. What the 2-wide minimum adds to apps is
    // not taken from the others, so the widths add up to 201.8, a little over the bar.
    EXPECT_DOUBLE_EQ(m.widthOf(2, 200), 2 * 499.0 / 10);
    // A total of 0 or 1 divides by 1.
    for (qint64 total : {0, 1}) {
        m.setDisk({total, 0}, bytes({{"media", 1}}));
        EXPECT_DOUBLE_EQ(m.widthOf(0, 50), 50) << total;
    }
    // These read the last round of the loop, a total of 1 with nothing free, which also shows the
    // singular "byte".
    EXPECT_EQ(m.freeText(), QStringLiteral("0 bytes free"));
    EXPECT_EQ(m.totalText(), QStringLiteral("of 1 byte"));
}

// Moving between neighbouring parts can deliver the new part's enter before the old part's leave,
// so both orders must end with the new part hovered.
TEST(DiskBarParts, HoverFromAppsToDeveloperInEitherOrder) {
    DiskBarModel m;
    m.setDisk({1000, 0}, bytes({{"apps", 100}, {"developer", 200}}));
    m.enter(QStringLiteral("apps"));
    EXPECT_EQ(m.hoverText(), QStringLiteral("Apps: 100 bytes"));
    m.leave(QStringLiteral("apps"));
    m.enter(QStringLiteral("developer"));
    EXPECT_EQ(m.hover(), QStringLiteral("developer"));
    m.enter(QStringLiteral("apps"));
    m.enter(QStringLiteral("developer"));  // entered before the other's leave
    // A leave clears the hover only if it names the hovered part; this late one for apps must not
    // remove developer.
    m.leave(QStringLiteral("apps"));
    EXPECT_EQ(m.hover(), QStringLiteral("developer"));
    EXPECT_EQ(m.hoverText(), QStringLiteral("Developer: 200 bytes"));
    m.leave(QStringLiteral("developer"));
    // Leaving the hovered part itself clears both the id and the text.
    EXPECT_EQ(m.hover(), QString());
    EXPECT_EQ(m.hoverText(), QString());
}

class DiskBarOpen : public fake::StateTest {};

TEST_F(DiskBarOpen, EachPart) {
    AppState& s = start();
    // The home page's bar, which opens over the page's state.
    OverviewPage page;
    // The bar acts on the state given to the page, so this comes before any part is opened.
    page.setAppState(&s);
    DiskBarModel& m = *page.diskBar();
    const std::pair<const char*, QStringList> kinds[] = {
        {"media",
         {QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("audio"),
          QStringLiteral("library")}},
        {"apps", {QStringLiteral("app"), QStringLiteral("package")}},
        {"developer", {QStringLiteral("code"), QStringLiteral("binary")}},
        {"documents", {QStringLiteral("document")}},
    };
    for (const auto& [id, expected] : kinds) {
        // Both are reset in each round; otherwise the page or kinds left by the previous part
        // could let a part that does nothing pass.
        s.setPage(Page::home);
        s.setFocusKinds(std::nullopt);
        m.open(QString::fromLatin1(id));
        EXPECT_EQ(s.focusKinds(), std::optional<QStringList>(expected)) << id;
        EXPECT_EQ(s.page(), Page::browse) << id;
    }
    s.setPage(Page::home);
    s.setFocusKinds(std::nullopt);
    m.open(QStringLiteral("app_data"));  // no ~/Library here: the XDG data folder
    EXPECT_EQ(s.focusPath(),
              std::optional<QString>(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    // From here on the folder exists, and the same id leads to it. The choice is made at each
    // opening, not once when the bar is made.
    QDir().mkpath(QDir::homePath() + QStringLiteral("/Library"));
    m.open(QStringLiteral("app_data"));
    EXPECT_EQ(s.focusPath(), std::optional<QString>(QDir::homePath() + QStringLiteral("/Library")));
    m.open(QStringLiteral("downloads"));
    EXPECT_EQ(s.focusPath(),
              std::optional<QString>(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)));
    s.setPage(Page::home);
    // Clears the downloads path, so that the check below shows that "other" opens Browse without
    // setting a folder.
    s.setFocusPath(std::nullopt);
    m.open(QStringLiteral("other"));
    EXPECT_EQ(s.page(), Page::browse);
    EXPECT_EQ(s.focusPath(), std::nullopt);
    s.setPage(Page::home);
    // The system part has nothing to browse: the page stays on home and no kinds are set.
    m.open(QStringLiteral("system"));
    EXPECT_EQ(s.page(), Page::home);
    EXPECT_EQ(s.focusKinds(), std::nullopt);
}

}  // namespace
