// What goes to the Trash leaves every list that showed it, at once, over the real core and the
// real Trash on the test's home: the Memories years, the Browse folder and the Clean Up
// suggestions; Put Back brings it back to each.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <algorithm>

#include "Activity.h"
#include "AppRoot.h"
#include "AppState.h"
#include "BrowsePage.h"
#include "CleanupPage.h"
#include "KeepAwake.h"
#include "MemoriesModel.h"
#include "SuggestionRows.h"
#include "TestMain.h"
#include "VisualAnalyzer.h"

namespace {

// Gives every caller the same token and does nothing when it is returned, so the scan below makes
// no real request to keep the machine awake.
class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

// Reduces each item to the part after the last slash and sorts, so a comparison ignores the order
// of the list. Duplicates stay in, so a photo listed twice does not pass for one listed once.
QStringList namesOf(const QList<BrowserItem>& items) {
    QStringList names;
    for (const BrowserItem& i : items) names.append(i.path.section(QLatin1Char('/'), -1));
    names.sort();
    return names;
}

// Every row of the Clean Up sections as "title | count | size".
QStringList rowsOf(CleanupPage& page) {
    // Rows keep the order of the page, the safe section before the look section, because two
    // results are later compared whole.
    QStringList out;
    for (CleanupSection* section : {page.safe(), page.look()})
        for (int row = 0; row < section->rows()->rowCount(); ++row) {
            const QModelIndex i = section->rows()->index(row);
            out.append(i.data(int(CleanupRowsModel::Role::Title)).toString() + QStringLiteral(" | ") +
                       i.data(int(CleanupRowsModel::Role::CountText)).toString() + QStringLiteral(" | ") +
                       i.data(int(CleanupRowsModel::Role::BytesText)).toString());
        }
    return out;
}

TEST(TrashLeavesTheLists, MemoriesBrowseAndCleanUpDropWhatWentAndTakeBackWhatCameBack) {
    // Everything lives under the home folder, and that folder is also the one the scan is given.
    const QString home = QDir::homePath();
    const QString trip = home + QStringLiteral("/Pictures/Trip");
    // One date in the middle of a year for all the files, so the photos fall into a single year in
    // any time zone.
    const QDateTime taken = QDateTime::fromSecsSinceEpoch(1562241600);  // July 2019
    QStringList photos;
    // The sizes are 60000, 61000 and 62000 bytes, so no two photos can be identical files and turn
    // up as duplicates.
    for (int i = 0; i < 3; ++i)
        photos.append(TestEnv::writeFile(trip + QStringLiteral("/beach-%1.jpg").arg(i),
                                         TestEnv::randomBytes(60000 + 1000 * i, i), taken));
    const QString installer = TestEnv::writeFile(home + QStringLiteral("/Downloads/tool.deb"),
                                                 TestEnv::randomBytes(300000, 9), taken);

    // Declared before the root, which gets only a pointer to it, so that it is destroyed after the
    // root.
    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    state.scanRun()->start(QStringList{home});
    // The scan runs while qWaitFor turns the event loop, and an empty job marks its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.scanRun()->job().has_value(); }, 120000));
    // Follow-up work can outlast the scan, so the pages are built only once the visual pass is
    // idle and no job is running. An empty job list also counts as done.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<Activity::Job>& jobs = state.activity()->jobs();
            return !root.visual().looking() &&
                   std::none_of(jobs.begin(), jobs.end(),
                                [](const Activity::Job& j) { return j.state == Activity::State::running; });
        },
        60000));

    // The three pages share the root's state and are declared after it, so they are destroyed
    // first.
    MemoriesModel memories;
    memories.setAppState(&state);
    memories.setTab(MemoriesModel::Tab::timeline);
    BrowsePage browse(BrowsePage::Deps{&state});
    browse.show();
    browse.go(trip);
    CleanupPage cleanup;
    cleanup.setAppState(&state);
    const QStringList all{QStringLiteral("beach-0.jpg"), QStringLiteral("beach-1.jpg"),
                          QStringLiteral("beach-2.jpg")};
    // Reads the current listing at each call. While there is none the result is empty, which keeps
    // the waits below polling.
    const auto browseNames = [&] {
        QStringList names;
        if (browse.listing())
            for (const FileItem& f : browse.listing()->files) names.append(f.name);
        names.sort();
        return names;
    };
    // The message is built after the wait has failed, so it shows the names the list ended up
    // with.
    ASSERT_TRUE(QTest::qWaitFor([&] { return namesOf(memories.items()) == all; }, 10000))
        << namesOf(memories.items()).join(u',').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browseNames() == all; }, 10000))
        << browseNames().join(u',').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cleanup.loaded(); }, 10000));
    // The installer, the one suggestion of this home.
    const QStringList flagged = rowsOf(cleanup);
    // Must be fatal, since the next check indexes the first row.
    ASSERT_EQ(flagged.size(), 1);
    // The prefix stops before the size, whose wording is not fixed here. The full row stays in
    // flagged for the last comparison.
    ASSERT_TRUE(flagged[0].startsWith(QStringLiteral("Matches your always-flag rules | 1 file | ")))
        << flagged[0].toStdString();
    const QList<MemoryYear> years = memories.page()->years;
    ASSERT_EQ(years.size(), 1);
    EXPECT_EQ(years[0].count, 3);

    // One photo and the installer to the Trash: gone from each list, with the year's count.
    TestEnv::waitFor(state.trashActions()->performTrash(
        TrashRequest({{photos[1], QFileInfo(photos[1]).size()}, {installer, QFileInfo(installer).size()}},
                     QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    // The middle photo went, so both neighbours must survive.
    const QStringList left{QStringLiteral("beach-0.jpg"), QStringLiteral("beach-2.jpg")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return namesOf(memories.items()) == left; }, 10000))
        << namesOf(memories.items()).join(u',').toStdString();
    // With no year left, value(0) yields a default entry, so the check fails without an index out
    // of range. It has no wait of its own and relies on the one for the items above.
    EXPECT_EQ(memories.page()->years.value(0).count, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browseNames() == left; }, 10000))
        << browseNames().join(u',').toStdString();
    // The installer was the only row, so both sections must now be empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsOf(cleanup).isEmpty(); }, 10000))
        << rowsOf(cleanup).join(u'\n').toStdString();

    // Put Back: each list has them again.
    TestEnv::waitFor(state.trashActions()->undo(state.toastUndoBatch()));
    // One undo of the batch behind the toast covers both files, because they were trashed in one
    // request.
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return namesOf(memories.items()) == all; }, 10000))
        << namesOf(memories.items()).join(u',').toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return browseNames() == all; }, 10000))
        << browseNames().join(u',').toStdString();
    // Compares title, count and size text, so the suggestion must return exactly as it was, not
    // just under the same title.
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowsOf(cleanup) == flagged; }, 10000))
        << rowsOf(cleanup).join(u'\n').toStdString();
}

}  // namespace
