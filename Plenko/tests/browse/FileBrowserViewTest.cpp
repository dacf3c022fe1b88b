// The file browser in a window over the fake state, headless: the Photos access bar (shown
// over a Photos-library item while access is not granted, its button by whether the user was
// ever asked, gone once access is granted or no such item is left), and the grid and table
// as the controller changes them: the tiles and cells a re-sort leaves show their own rows,
// Select All and a plain click mark exactly the live tiles concerned, and only the view of
// the layout in force holds rows; the table's Name cell (symbol, help text) and Kind cell
// (symbol and colour of the kind), Return on the table, Ctrl+Backspace while the selection bar
// shows, pictures made at the pixel size of the tile or the row that shows them, and the
// caption a badged tile takes in a grid without selection as its cell narrows.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QSignalSpy>

#include "BrowseWindow.h"
#include "FileBrowserController.h"
#include "KindStyle.h"
#include "Permissions.h"
#include "QuickLookState.h"
#include "QuickProbe.h"
#include "SymbolIcon.h"
#include "ThumbStore.h"
#include "state/FakePhotosLibrary.h"

namespace {

using browsefake::item;

const QByteArray kBrowserWindow = browsefake::viewWindow("FileBrowser", "browser", R"(sortable: true
        layoutKey: "memories")");

class FileBrowserViewTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        photos.status = PhotosAccess::notDetermined;
        photos.granting = PhotosAccess::denied;
        const auto more = moreDeps;
        moreDeps = [this, more](AppRoot::Deps& deps) {
            if (more) more(deps);
            deps.photos = &photos;
            deps.openURL = [this](const QUrl& url) { opened.append(url); };
        };
        start();
    }

    bool load() {
        if (!loadWindow(kBrowserWindow, "qrc:/Plenko/FileBrowserHarness.qml")) return false;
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

// A tile's tooltip: its label is empty while hidden (a re-sort lays out no hidden tooltip),
// shows the tile's path and help text once the pointer rests on the tile, follows the tile's
// new item when a re-sort moves another under the pointer, and goes when the pointer leaves.
TEST_F(FileBrowserViewTest, TileTooltipShowsItsItemWhileHovered) {
    ASSERT_TRUE(load());
    // The layout and sort are stored for the tests after this one: they are put back.
    struct Restore {
        FileBrowserController* ctl;
        QString layout = ctl->storedLayout();
        QString sort = ctl->currentSortName();
        ~Restore() {
            ctl->setStoredLayout(layout);
            ctl->chooseSort(sort);
        }
    } restore{ctl};
    ctl->setStoredLayout(QStringLiteral("grid"));
    QList<BrowserItem> items{item("/d/b.txt", 2000), item("/d/a.txt", 1000), item("/d/c.txt", 3000)};
    items[1].detail = QStringLiteral("Left by an installer");
    ctl->setItems(items);
    ctl->chooseSort(QStringLiteral("name"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegates("grid", "index").size() == 3; }, 5000));
    QQuickItem* first = nullptr;
    for (QQuickItem* tile : delegates("grid", "index"))
        if (tile->property("index").toInt() == 0) first = tile;
    ASSERT_NE(first, nullptr);
    auto* tip = first->findChild<QObject*>(QStringLiteral("tileTip"));
    ASSERT_NE(tip, nullptr);
    auto label = [&] {
        return tip->property("contentItem").value<QQuickItem*>()->property("text").toString();
    };
    EXPECT_FALSE(tip->property("visible").toBool());
    EXPECT_EQ(label(), QString()) << "a hidden tooltip lays out no text";
    EXPECT_EQ(tip->property("text").toString(), QStringLiteral("/d/a.txt\nLeft by an installer"));

    const QPoint over = first->mapToScene(QPointF(first->width() / 2, 20)).toPoint();
    QTest::mouseMove(window, over);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tip->property("visible").toBool(); }, 5000));
    EXPECT_EQ(label(), QStringLiteral("/d/a.txt\nLeft by an installer"));

    // Largest first: the tile under the pointer now shows c.txt, and so does its tooltip.
    ctl->chooseSort(QStringLiteral("largest"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return label() == QStringLiteral("/d/c.txt"); }, 5000))
        << label().toStdString();
    EXPECT_EQ(first->property("path").toString(), QStringLiteral("/d/c.txt"));

    QTest::mouseMove(window, QPoint(window->width() - 2, window->height() - 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tip->property("visible").toBool(); }, 5000));
    EXPECT_EQ(label(), QString());
}

// The cells of the table below the table view, by their row, that hold an item named `name`.
QHash<int, QQuickItem*> cellsHolding(QQuickWindow* window, const char* name) {
    QHash<int, QQuickItem*> out;
    auto* table = window->findChild<QQuickItem*>(QStringLiteral("tableView"));
    for (QQuickItem* inner : QuickProbe::namedBelow({table}, name)) {
        QQuickItem* cell = inner;
        while (cell && !cell->property("row").isValid()) cell = cell->parentItem();
        if (cell && cell->isVisible()) out.insert(cell->property("row").toInt(), inner);
    }
    return out;
}

QQuickItem* cellOf(QQuickItem* inner) {
    while (inner && !inner->property("row").isValid()) inner = inner->parentItem();
    return inner;
}

TEST_F(FileBrowserViewTest, TableNameAndKindCellsAndReturn) {
    ASSERT_TRUE(load());
    QObject* browser = window->findChild<QObject*>(QStringLiteral("browser"));
    browser->setProperty("canOpenFolder", true);
    QSignalSpy folders(browser, SIGNAL(openFolder(QString)));
    BrowserItem photo = item(home + "/a.jpg", 300, "image");
    photo.symbol = QStringLiteral("photo");
    photo.detail = QStringLiteral("Taken in May");
    const BrowserItem folder = item(home + "/Sub", 200, "folder");
    const BrowserItem log = item(home + "/run.log", 100, "log");
    ctl->setItems({photo, folder, log});
    ctl->setStoredLayout(QStringLiteral("list"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cellsHolding(window, "kindSymbol").size() == 3; }, 5000));
    // The table shows the rows largest first.
    ASSERT_EQ(ctl->tableItems().value(0).path, photo.path);

    // Name: the symbol only where the item has one; the help text is the detail, else the path.
    const auto symbols = cellsHolding(window, "nameSymbol");
    ASSERT_EQ(symbols.size(), 3);
    EXPECT_TRUE(symbols[0]->isVisible());
    EXPECT_EQ(symbols[0]->property("name").toString(), QStringLiteral("photo"));
    EXPECT_FALSE(symbols[1]->isVisible());
    const auto tip = [&](int row) {
        QObject* t = cellOf(symbols[row])->findChild<QObject*>(QStringLiteral("nameTip"));
        return t ? t->property("text").toString() : QStringLiteral("(none)");
    };
    EXPECT_EQ(tip(0), QStringLiteral("Taken in May"));
    EXPECT_EQ(tip(1), folder.path);
    EXPECT_EQ(tip(2), log.path);

    // Kind: the kind's symbol, drawn by the module, and its own colour on symbol and text.
    const auto kinds = cellsHolding(window, "kindSymbol");
    const auto texts = cellsHolding(window, "kindText");
    QSet<QRgb> colours;
    for (int row = 0; row < 3; ++row) {
        const BrowserItem& shown = ctl->tableItems()[row];
        const QString kind = shown.isFolder ? QStringLiteral("folder") : shown.kind;
        EXPECT_EQ(kinds[row]->property("name").toString(), KindStyle::icon(kind)) << row;
        EXPECT_EQ(texts[row]->property("text").toString(), shown.kind) << row;
        const QColor colour = kinds[row]->property("color").value<QColor>();
        EXPECT_EQ(texts[row]->property("color").value<QColor>(), colour) << row;
        colours.insert(colour.rgba());
    }
    EXPECT_EQ(colours.size(), 3) << "each kind in its own colour";
    for (const QString& kind :
         QStringList{"image", "video", "audio", "document", "archive", "installer", "app", "package",
                     "library", "code", "disk-image", "database", "binary", "log", "folder", "other"})
        EXPECT_TRUE(SymbolIcon::hasDrawing(KindStyle::icon(kind))) << kind.toStdString();

    // Return opens the selected row's item: a folder in the page, a file in Quick Look.
    click(cellOf(kinds[1]));
    ASSERT_EQ(window->property("selected").toStringList(), QStringList{folder.path});
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(folders.front().front().toString(), folder.path);
    click(cellOf(kinds[2]));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(app->quickLook()->url().has_value());
    EXPECT_EQ(app->quickLook()->url()->toLocalFile(), log.path);
    // Deselected again: Return has nothing to open, and the panel stays.
    QTest::mouseClick(window, Qt::LeftButton, Qt::ControlModifier,
                      cellOf(kinds[2])->mapToScene(cellOf(kinds[2])->boundingRect().center()).toPoint());
    QTest::qWait(20);
    ASSERT_TRUE(window->property("selected").toStringList().isEmpty());
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(folders.count(), 1);
    EXPECT_TRUE(app->quickLook()->url().has_value());
}

// The store makes each picture at the pixel size of the square that shows it: a 150-point
// tile asks for 512 pixels, a 28-point table picture for 64 (both were made at 256).
TEST_F(FileBrowserViewTest, PicturesAreMadeAtThePixelSizeTheyAreShownAt) {
    ASSERT_TRUE(load());
    QImage picture(1600, 1600, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x / 8, y / 8, 120));
    QList<BrowserItem> items;
    for (int i = 0; i < 3; ++i) {
        const QString path = home + QStringLiteral("/Pictures/big-%1.jpg").arg(i);
        QDir().mkpath(home + QStringLiteral("/Pictures"));
        ASSERT_TRUE(picture.save(path, "JPG"));
        items.append(item(path, 1000 - i, "image"));
    }
    ctl->setItems(items);
    ctl->setStoredLayout(QStringLiteral("grid"));
    // The pixel size of every picture shown in `view`, and the bucket of its view's side;
    // empty until all three are there.
    const auto sizes = [&](const char* view) {
        QList<std::pair<int, int>> out;
        auto* shownIn = window->findChild<QQuickItem*>(QString::fromLatin1(view));
        for (QQuickItem* image : QuickProbe::namedBelow({shownIn}, "thumbImage")) {
            if (!image->isVisible()) continue;
            if (image->property("status").toInt() != 1) return QList<std::pair<int, int>>();
            out.append({int(image->implicitWidth()),
                        ThumbStore::bucket(image->parentItem()->property("side").toDouble())});
        }
        return out.size() == 3 ? out : QList<std::pair<int, int>>();
    };
    const auto shown = [&](const char* view, int want) {
        QList<std::pair<int, int>> got;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !(got = sizes(view)).isEmpty(); }, 20000)) << view;
        for (const auto& [px, bucket] : got) {
            EXPECT_EQ(px, want);
            EXPECT_EQ(bucket, want);
        }
    };
    ASSERT_EQ(ctl->tileSize(), 150);
    shown("grid", 512);
    ctl->setStoredLayout(QStringLiteral("list"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("tableView") != nullptr; }, 2000));
    shown("tableView", 64);
}

// Ctrl+Backspace asks for the Trash for exactly the items the bar shows, as its button does;
// with nothing selected there is no bar and no request.
TEST_F(FileBrowserViewTest, CtrlBackspaceTrashesWhatTheBarShows) {
    ASSERT_TRUE(load());
    ctl->setItems({item(home + "/a.txt", 300), item(home + "/b.txt", 200), item(home + "/c.txt", 100)});
    QTest::qWait(50);
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    QTest::qWait(20);
    EXPECT_FALSE(app->pendingTrash().has_value());

    window->setProperty("selected", QStringList{home + "/a.txt", home + "/c.txt"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("trashButton") != nullptr; }, 2000));
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->pendingTrash().has_value(); }, 2000));
    QStringList asked;
    for (const auto& one : app->pendingTrash()->items) asked.append(one.path);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (QStringList{home + "/a.txt", home + "/c.txt"}));
    EXPECT_EQ(app->pendingTrash()->source, QStringLiteral("manual"));
}

// A tile in a grid without selection: its badge with the exact size while both fit, then
// with the size rounded down, then both shrinking, the badge no longer in its colour and the
// size keeping its room first. A selectable tile keeps the badge and the exact size.
TEST_F(FileBrowserViewTest, TheFittedCaptionOfABadgedTile) {
    const char* const tile = R"(
import QtQuick
import QtQuick.Controls
import Plenko

ApplicationWindow {
    required property AppState appState
    width: 400
    height: 300
    visible: true
    color: Theme.window
    Tile {
        objectName: "tile"
        path: "/d/clip.mov"; name: "clip.mov"; place: ""; symbol: ""; badge: "Would delete"; badgeOrange: true
        captionLeft: "Would delete"; captionRight: "1.2 MB"; sizeText: "1.2 MB"; sizeFloorText: "1 MB"
        ilvoRemove: true; memory: false; media: false; selected: false; tooltip: path; accessibleName: name
        side: 90
        selectable: false
    }
}
)";
    ASSERT_TRUE(loadWindow(tile, "qrc:/Plenko/TileHarness.qml"));
    auto* t = window->findChild<QQuickItem*>(QStringLiteral("tile"));
    ASSERT_NE(t, nullptr);
    QQuickItem* left = QuickProbe::namedBelow({t}, "tileCaptionLeft").value(0);
    QQuickItem* right = QuickProbe::namedBelow({t}, "tileCaptionRight").value(0);
    ASSERT_TRUE(left && right);
    const QFontMetricsF metrics(left->property("font").value<QFont>());
    const double badge = metrics.horizontalAdvance(QStringLiteral("Would delete"));
    const double exact = metrics.horizontalAdvance(QStringLiteral("1.2 MB"));
    const double floor = metrics.horizontalAdvance(QStringLiteral("1 MB"));
    t->setWidth(400);
    QTest::qWait(10);
    const QColor orange = left->property("color").value<QColor>();
    ASSERT_NE(orange, right->property("color").value<QColor>()) << "the badge in its own colour";
    const struct {
        double room;
        int fit;
        const char* size;
    } widths[] = {{badge + 6 + exact + 1, 1, "1.2 MB"},
                  {badge + 6 + exact - 1, 2, "1 MB"},
                  {badge + 6 + floor + 1, 2, "1 MB"},
                  {badge + 6 + floor - 1, 3, "1 MB"},
                  {floor, 3, "1 MB"}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.room);
        t->setWidth(w.room + 8);
        QTest::qWait(10);
        EXPECT_EQ(t->property("fit").toInt(), w.fit);
        QuickProbe::save(window, QStringLiteral("FileBrowserViewTest-fitted-%1.png").arg(int(w.room)));
        EXPECT_EQ(right->property("text").toString(), QString::fromLatin1(w.size));
        // Both stay inside the line, the size beside the badge.
        EXPECT_LE(left->x() + left->width(), right->x() + 0.5);
        EXPECT_LE(right->x() + right->width(), t->width() - 4 + 0.5);
        if (w.fit == 3) {
            EXPECT_NE(left->property("color").value<QColor>(), orange);
            EXPECT_GE(right->width(), std::min(floor, w.room) - 0.5) << "the size keeps its room first";
        } else {
            EXPECT_EQ(left->property("color").value<QColor>(), orange);
            EXPECT_GE(left->width(), badge - 0.5) << "the badge is never shortened";
        }
    }
    t->setProperty("selectable", true);
    QTest::qWait(10);
    EXPECT_EQ(t->property("fit").toInt(), 0);
    EXPECT_EQ(right->property("text").toString(), QStringLiteral("1.2 MB"));
    EXPECT_EQ(left->property("text").toString(), QStringLiteral("Would delete"));
}

}  // namespace
