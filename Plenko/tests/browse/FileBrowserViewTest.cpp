// The file browser in a window over the fake state, headless: the Photos access bar (shown
// over a Photos-library item while access is not granted, its button by whether the user was
// ever asked, gone once access is granted or no such item is left), and the grid and table
// as the controller changes them: the tiles and cells a re-sort leaves show their own rows,
// Select All and a plain click mark exactly the live tiles concerned, and only the view of
// the layout in force holds rows.
#include <gtest/gtest.h>

#include "BrowseWindow.h"
#include "FileBrowserController.h"
#include "Permissions.h"
#include "state/FakePhotosLibrary.h"

namespace {

using browsefake::item;

const QByteArray kWindow = browsefake::viewWindow("FileBrowser", "browser", R"(sortable: true
        layoutKey: "memories")");

class FileBrowserViewTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        photos.status = PhotosAccess::notDetermined;
        photos.granting = PhotosAccess::denied;
        const auto more = moreDeps;
        moreDeps = [this, more](AppState::Deps& deps) {
            if (more) more(deps);
            deps.photos = &photos;
            deps.openURL = [this](const QUrl& url) { opened.append(url); };
        };
        start();
    }

    bool load() {
        if (!loadWindow(kWindow, "qrc:/Plenko/FileBrowserHarness.qml")) return false;
        QObject* browser = window->findChild<QObject*>(QStringLiteral("browser"));
        ctl = browser ? browser->property("controller").value<FileBrowserController*>() : nullptr;
        return ctl != nullptr;
    }

    // The live delegates of a view, by the property that holds their row.
    QList<QQuickItem*> delegates(const char* view, const char* rowProperty) const {
        QList<QQuickItem*> out;
        auto* flick = window->findChild<QQuickItem*>(QString::fromLatin1(view));
        if (!flick) return out;
        for (QQuickItem* child : flick->property("contentItem").value<QQuickItem*>()->childItems())
            if (child->isVisible() && child->property(rowProperty).isValid()) out.append(child);
        return out;
    }
    // Each live tile shows the item of its row; returns how many there are.
    int tilesMatch() const {
        const QList<QQuickItem*> tiles = delegates("grid", "index");
        for (QQuickItem* tile : tiles) {
            const int row = tile->property("index").toInt();
            EXPECT_EQ(tile->property("name").toString(), ctl->displayItems().value(row).name) << row;
            EXPECT_EQ(
                tile->property("selected").toBool(),
                window->property("selected").toStringList().contains(ctl->displayItems().value(row).path))
                << row;
        }
        return int(tiles.size());
    }

    fake::FakePhotosLibrary photos;
    QList<QUrl> opened;
    FileBrowserController* ctl = nullptr;
};

TEST_F(FileBrowserViewTest, PhotosAccessBar) {
    ASSERT_TRUE(load());
    const QString library = home + "/Pictures/Photos Library.photoslibrary/originals/A/a.jpg";
    const QList<BrowserItem> withLibrary{item(library, 10, "image"), item(home + "/b.txt", 5)};
    ctl->setItems(withLibrary);
    QTest::qWait(20);

    // Never asked: the button asks the system once.
    ASSERT_NE(visible("photosAccessBar"), nullptr);
    QQuickItem* button = visible("photosAccessButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Allow Photos Access…"));
    click(button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return photos.accessRequests == 1; }, 2000));

    // Denied: the bar stays and its button opens the settings instead of asking again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->permissions()->photosNotAsked(); }, 2000));
    ASSERT_NE(visible("photosAccessBar"), nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Open Settings"));
    click(button);
    EXPECT_EQ(photos.accessRequests, 1);
    EXPECT_EQ(opened, QList<QUrl>{Permissions::photosURL});

    // Without a library item there is nothing to allow.
    ctl->setItems({item(home + "/b.txt", 5)});
    QTest::qWait(20);
    EXPECT_EQ(visible("photosAccessBar"), nullptr);

    // Granted: gone, also over library items.
    ctl->setItems(withLibrary);
    QTest::qWait(20);
    ASSERT_NE(visible("photosAccessBar"), nullptr);
    photos.status = PhotosAccess::authorized;
    app->permissions()->refreshPhotos();
    QTest::qWait(20);
    EXPECT_EQ(visible("photosAccessBar"), nullptr);
    EXPECT_NE(visible("grid"), nullptr);
}

TEST_F(FileBrowserViewTest, ViewsFollowSortsAndSelection) {
    ASSERT_TRUE(load());
    QList<BrowserItem> items;
    // Names in one order, sizes in another; the stored sort (none: newest) keeps this order.
    for (int i = 0; i < 60; ++i)
        items.append(item(QStringLiteral("/d/file-%1.txt").arg(i), 1000 + (i * 37) % 60 * 100));
    ctl->setItems(items);
    QTest::qWait(50);
    ASSERT_EQ(ctl->layout(), QStringLiteral("grid"));
    EXPECT_EQ(ctl->gridModel()->rowCount(), 60);
    EXPECT_EQ(ctl->tableModel()->rowCount(), 0) << "the hidden table holds no rows";
    ASSERT_GT(tilesMatch(), 0);

    // Re-sorts move the rows under the live tiles; each shows its new row.
    for (const char* sort : {"name", "largest", "smallest"}) {
        ctl->chooseSort(QString::fromLatin1(sort));
        QTest::qWait(50);
        SCOPED_TRACE(sort);
        EXPECT_GT(tilesMatch(), 0);
    }
    ctl->chooseSort(QStringLiteral("name"));
    QTest::qWait(50);
    EXPECT_EQ(ctl->displayItems()[2].name, QStringLiteral("file-2.txt")) << "numbers by value";

    // Select All marks every live tile; a plain click then leaves one.
    ctl->selectAll();
    QTest::qWait(50);
    EXPECT_EQ(window->property("selected").toStringList().size(), 60);
    EXPECT_GT(tilesMatch(), 0);
    ctl->click(3, 0);
    QTest::qWait(50);
    EXPECT_EQ(window->property("selected").toStringList(), QStringList{ctl->displayItems()[3].path});
    EXPECT_GT(tilesMatch(), 0);

    // The list: the table takes the rows, with the selection, and a header click re-sorts it.
    ctl->setStoredLayout(QStringLiteral("list"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tableView") != nullptr; }, 2000));
    EXPECT_EQ(ctl->gridModel()->rowCount(), 0);
    ASSERT_EQ(ctl->tableModel()->rowCount(), 60);
    ctl->headerClicked(2);  // Size, largest first
    QTest::qWait(50);
    const QString selected = window->property("selected").toStringList().front();
    const QList<QQuickItem*> cells = delegates("tableView", "row");
    ASSERT_FALSE(cells.isEmpty());
    for (QQuickItem* cell : cells) {
        const BrowserItem& row = ctl->tableItems().value(cell->property("row").toInt());
        EXPECT_EQ(cell->property("name").toString(), row.name);
        EXPECT_EQ(cell->property("selected").toBool(), row.path == selected) << row.name.toStdString();
    }
    EXPECT_EQ(ctl->tableItems().front().size, 6900);
}

}  // namespace
