// The History page, headless in the main window over the real core on the test's home: the
// empty Trash and Shrunk tabs with their placeholders, the savings line once something was
// freed, open batches on both tabs after real trashing and recorded shrinks, and the tab
// kept in "historyTab" (any value but 0 shows the Shrunk tab), and Photos rows checked against
// the photo library. Pictures:
// HistoryViewTest-trash.png, -shrunk.png (also -shrunk-1120 and -1024), -empty.png and
// -small.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "PhotosLibrary.h"
#include "TestMain.h"
#include "Trash.h"
#include "TrashActions.h"
#include "photolib/Library.h"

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
    // The placeholder shows once the empty log has answered, not before.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* placeholder = find(window, "trashPlaceholder");
            return placeholder && placeholder->isVisible();
        },
        5000));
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
    // Copies saved next to their originals, all of them.
    const auto beside = [&](const char* name, const char* copy, qint64 before, qint64 after) {
        return nlohmann::json{
            {"original", (home + QStringLiteral("/Pictures/") + QLatin1String(name)).toStdString()},
            {"output", (home + QStringLiteral("/Pictures/") + QLatin1String(copy)).toStdString()},
            {"before", before},
            {"after", after}};
    };
    nlohmann::json copies = {{"op", "edit_record"},
                             {"batch", "media-2"},
                             {"items",
                              {beside("clip.mov", "clip-small.mp4", 2500000, 2200000),
                               beside("IMG_2050.jpg", "IMG_2050.avif", 700000, 450000),
                               beside("frame.png", "frame.avif", 300000, 150000)}}};
    TestEnv::waitFor(Core::shared().run(std::move(copies)));
    app->state().setRevision(app->state().revision() + 1);

    show(0);
    open("batchTitle", QStringLiteral("IMG_2041.jpg and 3 more"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "itemPath").size() == 4; }, 10000));
    EXPECT_EQ(text(visible(window, "itemPath").value(0)), QStringLiteral("~/Pictures/Trip/IMG_2041.jpg"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "savingsLine")->isVisible(); }, 10000));
    // The trashed files and the shrunk song's original are all still in the Trash.
    EXPECT_TRUE(text(find(window, "savingsTotal")).startsWith(QStringLiteral("Moved to Trash ")))
        << text(find(window, "savingsTotal")).toStdString();
    save(window, "HistoryViewTest-trash.png");
    // At 1024 px the line's details were cut ("removed 61…"): they take a second line instead,
    // whole, at 1120 and at 1024.
    for (const QSize at : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, at));
        QQuickItem* details = find(window, "savingsDetails");
        ASSERT_NE(details, nullptr);
        EXPECT_FALSE(details->property("truncated").toBool()) << text(details).toStdString();
        const QRectF shown = details->mapRectToScene(QRectF(0, 0, details->width(), details->height()));
        EXPECT_LE(shown.right(), window->width() + 0.5) << text(details).toStdString();
        save(window, QStringLiteral("HistoryViewTest-trash-%1.png").arg(at.width()));
    }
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
    // Only the song took its original's place: the two copies say what they take instead. The
    // batch of copies alone saved nothing.
    const auto batchTexts = [&](const QString& title) {
        QStringList shown;
        for (QQuickItem* t : visible(window, "editBatchTitle")) {
            if (text(t) != title) continue;
            QQuickItem* row = t;
            while (row && row->objectName() != QLatin1String("editBatchRow")) row = row->parentItem();
            for (const char* part : {"editBatchSaved", "editBatchCopies"})
                for (QQuickItem* label : namedBelow({row}, part))
                    if (label->isVisible()) shown.append(text(label));
        }
        return shown.join(u'|').toStdString();
    };
    EXPECT_EQ(batchTexts(QStringLiteral("3 files · 158 MB → 33 MB")),
              "−51 MB|The copies take 24 MB, originals kept");
    EXPECT_EQ(batchTexts(QStringLiteral("3 files · 3.5 MB → 2.8 MB")),
              "The copies take 2.8 MB, originals kept");
    save(window, "HistoryViewTest-shrunk.png");
    for (const QSize shot : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, shot));
        save(window, QStringLiteral("HistoryViewTest-shrunk-%1.png").arg(shot.width()));
    }
}

TEST_F(HistoryPage, PhotosRowsAskTheLibraryWhetherTheCopyIsThere) {
    // A library with one item, the smaller copy of a shrink; the other copy is gone from it.
    const QString home = QDir::homePath();
    const QString root = home + QStringLiteral("/Pictures/Photos Library.photoslibrary");
    photolib::Library::create(root);
    photolib::NewAsset copy;
    copy.file = TestEnv::writeFile(home + QStringLiteral("/in/IMG_7.HEIC"), QByteArray(4000, 'x'));
    photolib::ChangeBatch batch;
    const QString id = batch.create(copy);
    photolib::Library::open(root)->perform(batch);
    Defaults::standard().set(QStringLiteral("photosAccess"), QStringLiteral("authorized"));
    PhotosLibrary::shared().resetCache();

    const std::string there = "photos://" + id.toStdString() + "/IMG_7.HEIC";
    const std::string gone = "photos://0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001/IMG_8.HEIC";
    nlohmann::json record = {
        {"op", "edit_record"},
        {"batch", "media-photos"},
        {"items",
         {{{"original", "photos://11111111-2222-3333-4444-555555555555/L0/001/IMG_7.HEIC"},
           {"output", there},
           {"before", 9000},
           {"after", 4000}},
          {{"original", "photos://11111111-2222-3333-4444-666666666666/L0/001/IMG_8.HEIC"},
           {"output", gone},
           {"before", 8000},
           {"after", 3000}}}}};
    TestEnv::waitFor(Core::shared().run(std::move(record)));
    app->state().setRevision(app->state().revision() + 1);

    show(1);
    open("editBatchTitle", QStringLiteral("2 files · 17 KB → 7 KB"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "editStatus").size() == 2; }, 10000));
    QList<QQuickItem*> undo = visible(window, "undoButton");
    ASSERT_EQ(undo.size(), 2);
    // The row that is still in the library offers Quick Look and Undo; the other neither.
    EXPECT_EQ(texts(visible(window, "editAction")), QStringList{QStringLiteral("Quick Look")});
    EXPECT_TRUE(undo[0]->isEnabled());
    EXPECT_FALSE(undo[1]->isEnabled());

    // Without access the library is not asked, and both copies count as there.
    Defaults::standard().set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    app->state().setRevision(app->state().revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(window, "editAction").size() == 2; }, 10000));
    Defaults::standard().remove(QStringLiteral("photosAccess"));
}

}  // namespace
