// The file browser's controller over the state of the fake core: plain, Ctrl and Shift clicks
// with and without an anchor, the arrow keys by the grid's column count, Return and Space with
// the preview list, the table's anchor rule, sorts that are stored and those that are not,
// the pinned Ilvo order, the shared tile size, the Photos access bar's condition and the
// selection by path over items that change and share paths; and the selection bar's count,
// shrinkable items, the 50 paths revealed and the Trash request.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include "BrowseFakes.h"
#include "FileBrowserController.h"
#include "Fmt.h"
#include "Permissions.h"
#include "QuickLookState.h"
#include "SelectionBarModel.h"

namespace {

using browsefake::item;

class FileBrowserTest : public browsefake::BrowseStateTest {
  protected:
    void SetUp() override {
        BrowseStateTest::SetUp();
        start();
        // Given in the caller's order; the table sorts them largest first.
        for (int i = 0; i < 7; ++i) items.append(item(QStringLiteral("/d/f%1.jpg").arg(i), 100 + i * 10));
    }

    std::unique_ptr<FileBrowserController> browser(bool sortable = false, bool pinned = false) {
        auto b = std::make_unique<FileBrowserController>(store());
        b->setState(app.get());
        b->setQuickLookState(app->quickLook());
        b->setPermissions(app->permissions());
        b->setSortable(sortable);
        b->setPinIlvo(pinned);
        b->setLayoutKey(QStringLiteral("memories"));
        b->componentComplete();
        b->setItems(items);
        QObject::connect(b.get(), &FileBrowserController::selectionEdited, b.get(),
                         [this](const QStringList& paths) { edited = paths; });
        return b;
    }

    static QStringList paths(const QList<BrowserItem>& list) {
        QStringList out;
        for (const BrowserItem& i : list) out.append(i.path.section(QLatin1Char('/'), -1));
        return out;
    }
    QStringList names(const QStringList& full) const {
        QStringList out;
        for (const QString& p : full) out.append(p.section(QLatin1Char('/'), -1));
        return out;
    }

    QList<BrowserItem> items;
    QStringList edited;
};

}  // namespace

TEST_F(FileBrowserTest, Clicks) {
    auto b = browser();
    // Neither sortable nor pinned: the grid keeps the caller's order, the table sorts.
    EXPECT_EQ(paths(b->displayItems()).front(), "f0.jpg");
    EXPECT_EQ(paths(b->tableItems()).front(), "f6.jpg");

    // Shift without an anchor or a selection: a plain click.
    b->click(3, Qt::ShiftModifier);
    EXPECT_EQ(names(edited), QStringList{"f3.jpg"});
    EXPECT_EQ(b->anchor(), "/d/f3.jpg");
    // Shift adds the range from the anchor, both ends included, and moves the anchor.
    b->click(5, Qt::ShiftModifier);
    EXPECT_EQ(names(edited), (QStringList{"f3.jpg", "f4.jpg", "f5.jpg"}));
    b->click(1, Qt::ShiftModifier);
    EXPECT_EQ(names(edited), (QStringList{"f3.jpg", "f4.jpg", "f5.jpg", "f1.jpg", "f2.jpg"}));
    // Ctrl on a selected item deselects it and still anchors there.
    b->click(4, Qt::ControlModifier);
    EXPECT_FALSE(edited.contains("/d/f4.jpg"));
    EXPECT_EQ(b->anchor(), "/d/f4.jpg");
    b->click(6, Qt::ShiftModifier);
    EXPECT_TRUE(edited.contains("/d/f4.jpg") && edited.contains("/d/f6.jpg"));
    // A plain click leaves only the item.
    b->click(0, Qt::NoModifier);
    EXPECT_EQ(names(edited), QStringList{"f0.jpg"});
    EXPECT_EQ(b->barModel()->count(), 1);
    b->selectAll();
    EXPECT_EQ(edited.size(), 7);

    // The table: its own order; a Ctrl-click that drops the anchor moves it to the earliest
    // selected item in display order.
    b->setSelection({});
    b->tableClick(0, Qt::NoModifier);       // f6
    b->tableClick(6, Qt::ControlModifier);  // f0
    EXPECT_EQ(b->anchor(), "/d/f0.jpg");
    b->tableClick(6, Qt::ControlModifier);
    EXPECT_EQ(names(edited), QStringList{"f6.jpg"});
    EXPECT_EQ(b->anchor(), "/d/f6.jpg");
    b->tableClick(0, Qt::ControlModifier);
    EXPECT_TRUE(edited.isEmpty());
    EXPECT_EQ(b->anchor(), "");
}

// The selection is by path: items that share a path are selected together, a selected path
// that is not among the items stays selected and marks an item that arrives with it, and the
// bar's count, size and Trash caption follow the selected items.
TEST_F(FileBrowserTest, SelectionByPathOverChangingItems) {
    items = {item("/d/a.jpg", 1000), item("/d/twin.jpg", 2000), item("/p/Lib.photoslibrary/x.jpg", 4000),
             item("/d/twin.jpg", 2000)};
    auto b = browser();
    const BrowserItemListModel* grid = b->gridModel();
    auto marked = [&] {
        QList<int> rows;
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->data(grid->index(r, 0), BrowserItemListModel::SelectedRole).toBool()) rows.append(r);
        return rows;
    };

    b->click(1, Qt::ControlModifier);
    EXPECT_EQ(edited, QStringList{"/d/twin.jpg"});
    EXPECT_EQ(marked(), (QList<int>{1, 3}));
    EXPECT_EQ(b->barModel()->count(), 2);
    b->click(3, Qt::ControlModifier);  // the twin: the path leaves, both rows with it
    EXPECT_TRUE(edited.isEmpty());
    EXPECT_TRUE(marked().isEmpty());

    // A Shift range from the first to the Photos item: three rows, one of them in a library.
    b->click(0, Qt::NoModifier);
    b->click(2, Qt::ShiftModifier);
    EXPECT_EQ(marked(), (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(b->barModel()->summary(), "4 selected · " + Fmt::bytes(9000));
    EXPECT_EQ(b->barModel()->trashLabel(), "Move to Trash / Delete from Photos…");

    // A path of no item stays in the selection; the item that arrives with it is marked.
    b->setSelection({"/d/later.jpg", "/d/a.jpg"});
    EXPECT_EQ(marked(), QList<int>{0});
    EXPECT_EQ(b->barModel()->trashLabel(), "Move to Trash…");
    items.append(item("/d/later.jpg", 10));
    b->setItems(items);
    EXPECT_EQ(b->selection(), (QStringList{"/d/later.jpg", "/d/a.jpg"}));
    EXPECT_EQ(marked(), (QList<int>{0, 4}));
    EXPECT_EQ(b->barModel()->summary(), "2 selected · " + Fmt::bytes(1010));
}

TEST_F(FileBrowserTest, ArrowsReturnAndSpace) {
    auto b = browser();
    EXPECT_EQ(FileBrowserController::columnsFor(300, 150), 1);
    EXPECT_EQ(FileBrowserController::columnsFor(40, 320), 1);
    EXPECT_EQ(FileBrowserController::columnsFor(800, 150), 4);

    // No anchor: the first item.
    b->move(Qt::Key_Down, false);
    EXPECT_EQ(names(edited), QStringList{"f0.jpg"});
    b->move(Qt::Key_Up, false);  // clamped on the first row
    EXPECT_EQ(names(edited), QStringList{"f0.jpg"});
    b->move(Qt::Key_Left, false);
    EXPECT_EQ(names(edited), QStringList{"f0.jpg"});
    b->move(Qt::Key_Down, false);  // four columns at 800
    EXPECT_EQ(names(edited), QStringList{"f4.jpg"});
    b->move(Qt::Key_Down, true);  // clamped to the last, extending
    EXPECT_EQ(names(edited), (QStringList{"f4.jpg", "f6.jpg"}));
    b->move(Qt::Key_Right, false);
    EXPECT_EQ(names(edited), QStringList{"f6.jpg"});
    b->setGridWidth(300);  // one column: up moves by one item
    b->move(Qt::Key_Up, false);
    EXPECT_EQ(names(edited), QStringList{"f5.jpg"});

    // An anchor that left the items: the next arrow starts at the first item.
    items.removeAt(5);
    b->setItems(items);
    b->move(Qt::Key_Right, false);
    EXPECT_EQ(names(edited), QStringList{"f0.jpg"});

    // Space previews the selected files from the anchor; again closes.
    QuickLookState* look = app->quickLook();
    b->click(2, Qt::NoModifier);
    b->click(4, Qt::ShiftModifier);
    b->click(3, Qt::ControlModifier);  // anchor f3, no longer selected
    b->quickLook();
    ASSERT_TRUE(look->url().has_value());
    EXPECT_EQ(look->url()->toLocalFile(), "/d/f2.jpg");
    EXPECT_EQ(look->items().size(), 2);
    b->quickLook();
    EXPECT_FALSE(look->url().has_value());
    // Nothing selected and no panel: nothing happens.
    b->setSelection({});
    b->quickLook();
    EXPECT_FALSE(look->url().has_value());
    // Return on a file previews it alone; a folder in a browser that cannot open folders too.
    items.append(item(QStringLiteral("/d/sub"), 5, QStringLiteral("folder")));
    b->setItems(items);
    b->click(int(items.size()) - 1, Qt::NoModifier);
    b->setSelection({});
    b->openAnchor();
    ASSERT_TRUE(look->url().has_value());
    EXPECT_EQ(look->url()->toLocalFile(), "/d/sub");
    b->openAnchor();
    b->setCanOpenFolder(true);
    QStringList opened;
    QObject::connect(b.get(), &FileBrowserController::openFolder,
                     [&](const QString& p) { opened.append(p); });
    b->openAnchor();
    EXPECT_EQ(opened, QStringList{"/d/sub"});
    EXPECT_FALSE(look->url().has_value());
}

TEST_F(FileBrowserTest, SortsLayoutAndTileSize) {
    auto b = browser(true);
    // Nothing stored: newest; the header's Kind sort is not stored and reads "Sort".
    EXPECT_EQ(b->sortLabel(), "Newest First");
    b->click(1, 0);  // the anchor: f1 (newest first of undated items keeps the given order)
    b->chooseSort(QStringLiteral("largest"));
    EXPECT_EQ(store().string("sort.memories"), QStringLiteral("largest"));
    EXPECT_EQ(paths(b->displayItems()).front(), "f6.jpg");
    // A re-sort moves the anchor's row but keeps the anchor, so the grid does not scroll to it.
    int anchorChanges = 0;
    int rowChanges = 0;
    QObject::connect(b.get(), &FileBrowserController::anchorChanged, [&] { ++anchorChanges; });
    QObject::connect(b.get(), &FileBrowserController::anchorRowChanged, [&] { ++rowChanges; });
    b->chooseSort(QStringLiteral("smallest"));
    EXPECT_EQ(b->anchor(), "/d/f1.jpg");
    EXPECT_EQ(b->anchorRow(), 1);
    EXPECT_EQ(anchorChanges, 0);
    EXPECT_EQ(rowChanges, 1);
    b->chooseSort(QStringLiteral("largest"));
    EXPECT_EQ(b->anchorRow(), 5);
    b->headerClicked(4);
    EXPECT_EQ(b->sortLabel(), "Sort");
    EXPECT_EQ(b->sortColumn(), 4);
    EXPECT_EQ(store().string("sort.memories"), QStringLiteral("largest"));
    b->headerClicked(8);
    EXPECT_EQ(store().string("sort.memories"), QStringLiteral("largest"));
    // A header click sorts; a second reverses.
    b->headerClicked(2);
    EXPECT_EQ(b->sortLabel(), "Largest First");
    b->headerClicked(2);
    EXPECT_EQ(b->sortLabel(), "Smallest First");
    EXPECT_EQ(paths(b->tableItems()).front(), "f0.jpg");
    EXPECT_EQ(store().string("sort.memories"), QStringLiteral("smallest"));
    // A new browser of the context starts with the stored sort.
    EXPECT_EQ(browser(true)->sortLabel(), "Smallest First");

    // The pinned order: Ilvo rank, then largest.
    items = {item("/d/a", 10, "document", 2), item("/d/b", 30, "document", 0),
             item("/d/c", 20, "document", 2), item("/d/d", 5, "document", 0)};
    auto pinned = browser(false, true);
    EXPECT_EQ(paths(pinned->displayItems()), (QStringList{"b", "d", "c", "a"}));
    EXPECT_EQ(pinned->noteTitle(), "Ilvo");

    // One tile size for every browser; layouts by context, a forced one wins.
    auto other = browser();
    b->setTileSize(200);
    EXPECT_EQ(other->tileSize(), 200);
    b->setTileSize(1000);
    EXPECT_EQ(other->tileSize(), 320);
    EXPECT_EQ(other->layout(), "grid");
    other->setStoredLayout("list");
    EXPECT_EQ(b->layout(), "list");
    b->setForcedLayout("grid");
    EXPECT_EQ(b->layout(), "grid");
    store().set("layout.memories", "tiles");  // not a layout: the default
    EXPECT_EQ(other->layout(), "grid");
    EXPECT_EQ(other->countText(), "4 items · 65 bytes");
}

TEST_F(FileBrowserTest, PhotosBarCondition) {
    items = {item(home + "/Pictures/Photos Library.photoslibrary/originals/a.jpg", 10, "image")};
    auto b = browser();
    const auto status = app.root().permissions().photos();
    const bool askable = status == Permissions::Status::unknown || status == Permissions::Status::denied;
    EXPECT_EQ(b->showPhotosBar(), askable);
    items = {item(home + "/Pictures/a.jpg", 10, "image")};
    EXPECT_FALSE(browser()->showPhotosBar());
}

// A list of clean-up files from two places, the home's "Night Drive master.wav" and a disk's,
// showed the two alike. An item whose name another item of the list has shows the folder it is
// in, in the grid and the table; an item of a name of its own shows none.
TEST_F(FileBrowserTest, ItemsOfOneNameSayWhereTheyAre) {
    const QString home = QDir::homePath();
    items = {item(home + QStringLiteral("/Music/Night Drive master.wav"), 300),
             item(QStringLiteral("/media/u/SAMPLES/Night Drive master.wav"), 200),
             item(home + QStringLiteral("/Music/intro.wav"), 100)};
    auto b = browser();
    for (const char* layout : {"grid", "list"}) {
        SCOPED_TRACE(layout);
        b->setStoredLayout(QLatin1String(layout));
        BrowserItemListModel* model =
            QLatin1String(layout) == QLatin1String("grid") ? b->gridModel() : b->tableModel();
        QStringList places;
        for (int r = 0; r < model->rowCount(); ++r)
            places.append(model->data(model->index(r, 1), BrowserItemListModel::PlaceRole).toString());
        EXPECT_EQ(places,
                  (QStringList{QStringLiteral("~/Music"), QStringLiteral("/media/u/SAMPLES"), QString()}));
    }
}

TEST_F(FileBrowserTest, SelectionBar) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    SelectionBarModel bar;
    bar.setState(app.get());
    QStringList revealed;
    bar.setReveal([&](const QStringList& p) { revealed = p; });

    // Folders never shrink; beside a photo only the photo goes.
    bar.setItems({item("/d/folder.jpg", 10, "folder"), item("/d/a.jpg", 20, "image"), item("/d/b.txt", 5)});
    ASSERT_EQ(bar.shrinkable().size(), 1);
    EXPECT_EQ(bar.shrinkable().front().path, "/d/a.jpg");
    bar.setItems({item("/d/folder", 10, "folder")});
    EXPECT_FALSE(bar.canShrink());

    QList<BrowserItem> many;
    for (int i = 0; i < 1234; ++i) many.append(item(QStringLiteral("/d/%1.txt").arg(i), 1000));
    bar.setItems(many);
    EXPECT_EQ(bar.summary(), "1,234 selected · 1.2 MB");
    bar.setItems(many.mid(0, 120));
    bar.reveal();
    EXPECT_EQ(revealed.size(), 50);
    EXPECT_EQ(revealed.front(), "/d/0.txt");
    bar.quickLook();
    EXPECT_EQ(app->quickLook()->items().size(), 120);

    // The Trash request holds exactly the bar's items.
    bar.setItems(many.mid(0, 2));
    EXPECT_EQ(bar.trashLabel(), "Move to Trash…");
    bar.trash();
    ASSERT_TRUE(app->pendingTrash().has_value());
    EXPECT_EQ(app->pendingTrash()->items.size(), 2);
    EXPECT_EQ(app->pendingTrash()->source, "manual");
    bool cleared = false;
    QObject::connect(&bar, &SelectionBarModel::clearRequested, [&] { cleared = true; });
    bar.clear();
    EXPECT_TRUE(cleared);
}
