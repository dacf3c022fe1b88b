// The History page, headless in the main window over the real core on the test's home: the
// empty Trash and Shrunk tabs with their placeholders, the savings line once something was
// freed, open batches on both tabs after real trashing and recorded shrinks, and the tab
// kept in "historyTab" (any value but 0 shows the Shrunk tab). Pictures:
// HistoryViewTest-trash.png, -shrunk.png, -empty.png and -small.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "TestMain.h"
#include "Trash.h"
#include "TrashActions.h"

namespace {

using namespace QuickProbe;

class HistoryPage : public appwindows::AppWindowTest {
  protected:
    void show(int tab) {
        Defaults::standard().set(QStringLiteral("historyTab"), tab);
        app->state().setPage(Page::home);
        app->state().setPage(Page::history);
    }
    // Clicks the first visible batch row whose title is `title`.
    void open(const char* titleName, const QString& title) {
        QQuickItem* row = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QQuickItem* i : visible(window, titleName))
                    if (text(i) == title) row = i;
                return row != nullptr;
            },
            10000));
        click(window, row);
    }
};

TEST_F(HistoryPage, EmptyTabsAndTheStoredTab) {
    show(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "trashPlaceholder") != nullptr; }, 5000));
    EXPECT_EQ(text(visible(window, "emptyTitle").value(0)), QStringLiteral("Nothing trashed yet"));
    EXPECT_FALSE(find(window, "savingsLine")->isVisible());
    save(window, "HistoryViewTest-empty.png");

    show(7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "shrunkPlaceholder") != nullptr; }, 5000));
    EXPECT_EQ(text(visible(window, "emptyTitle").value(0)), QStringLiteral("No compressions yet"));
    EXPECT_EQ(find(window, "historyTabs")->property("currentIndex").toInt(), 1);
    // Choosing a tab stores it.
    visible(window, "historyTabs").value(0)->setProperty("currentIndex", 0);
    EXPECT_EQ(Defaults::standard().integer(QStringLiteral("historyTab")), 0);
}

TEST_F(HistoryPage, OpenBatchesOnBothTabs) {
    const QString home = QDir::homePath();
    const auto trash = [&](const QStringList& paths) {
        QList<TrashItem> items;
        for (const QString& p : paths) items.append({p, QFileInfo(p).size()});
        TestEnv::waitFor(
            app->state().trashActions()->performTrash(TrashRequest(items, QStringLiteral("manual"))));
    };
    trash({TestEnv::writeFile(home + QStringLiteral("/Downloads/installer-2.3.dmg"),
                              QByteArray(48000000, 'x'))});
    trash({TestEnv::writeFile(home + QStringLiteral("/Pictures/Trip/IMG_2041.jpg"), QByteArray(3400000, 'x')),
           TestEnv::writeFile(home + QStringLiteral("/Pictures/Trip/IMG_2042.jpg"), QByteArray(3100000, 'x')),
           TestEnv::writeFile(home + QStringLiteral("/Pictures/Trip/IMG_2043.jpg"), QByteArray(2900000, 'x')),
           TestEnv::writeFile(home + QStringLiteral("/Pictures/Trip/notes.txt"), QByteArray(4000, 'x'))});

    // Shrinks as the engines record them: one beside its original, one in place (original in
    // the Trash), one whose copy is gone.
    const QString clip =
        TestEnv::writeFile(home + QStringLiteral("/Movies/holiday.mov"), QByteArray(90000000, 'x'));
    const QString clipOut =
        TestEnv::writeFile(home + QStringLiteral("/Movies/holiday-small.mp4"), QByteArray(21000000, 'x'));
    const QString song =
        TestEnv::writeFile(home + QStringLiteral("/Music/live.wav"), QByteArray(60000000, 'x'));
    const Trash::Moved moved = Trash::system().moveToTrash(song);
    TestEnv::writeFile(song, QByteArray(9000000, 'x'));
    nlohmann::json record = {{"op", "edit_record"},
                             {"batch", "media-1"},
                             {"items",
                              {{{"original", clip.toStdString()},
                                {"output", clipOut.toStdString()},
                                {"before", 90000000},
                                {"after", 21000000},
                                {"detail", "HEVC 1080p"}},
                               {{"original", song.toStdString()},
                                {"output", song.toStdString()},
                                {"before", 60000000},
                                {"after", 9000000},
                                {"trashed", moved.location.toStdString()},
                                {"detail", "AAC 256k"}},
                               {{"original", (home + QStringLiteral("/Movies/old.avi")).toStdString()},
                                {"output", (home + QStringLiteral("/Movies/old.mp4")).toStdString()},
                                {"before", 8000000},
                                {"after", 3000000}}}}};
    TestEnv::waitFor(Core::shared().run(std::move(record)));
    app->state().setRevision(app->state().revision() + 1);

    show(0);
    open("batchTitle", QStringLiteral("IMG_2041.jpg and 3 more"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "itemPath").size() == 4; }, 10000));
    EXPECT_EQ(text(visible(window, "itemPath").value(0)), QStringLiteral("~/Pictures/Trip/IMG_2041.jpg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "savingsLine")->isVisible(); }, 10000));
    EXPECT_TRUE(text(find(window, "savingsTotal")).startsWith(QStringLiteral("Saved ")));
    save(window, "HistoryViewTest-trash.png");
    const QSize size = window->size();
    window->resize(window->minimumSize());
    save(window, "HistoryViewTest-small.png");
    window->resize(size);

    visible(window, "historyTabs").value(0)->setProperty("currentIndex", 1);
    open("editBatchTitle", QStringLiteral("3 files · 158 MB → 33 MB"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "editStatus").size() == 3; }, 10000));
    QStringList statuses;
    for (QQuickItem* i : visible(window, "editStatus")) statuses.append(text(i));
    EXPECT_EQ(statuses, (QStringList{"Original kept", "Original is in the Trash (restorable)",
                                     "Compressed file has since been moved or deleted"}));
    save(window, "HistoryViewTest-shrunk.png");
}

}  // namespace
