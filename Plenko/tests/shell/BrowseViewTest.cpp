// The Browse page in the main window over the real core: the empty index with Scan Now, then
// a scanned fixture tree in the map, list and grid modes (a header click re-sorts, the grid's
// arrows move the selection), a typed search that moves to All Files, Clear Filters that
// clears it, a folder opened from the list that returns to Folders, and Ctrl+Backspace that
// asks for the Trash only outside the search field. Pictures: BrowseViewTest-empty, -map,
// -list, -grid, -files and -small.
#include <gtest/gtest.h>

#include <QDir>

#include "AppState.h"
#include "AppWindows.h"
#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "FileBrowserController.h"
#include "Fmt.h"
#include "HardLinks.h"
#include "ScanRun.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

class BrowseWindow : public appwindows::AppWindowTest {
  protected:
    void openBrowse() {
        app->state().setPage(Page::browse);
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "topBar") != nullptr; }, 5000));
        view = find(window, "browseView");
        ASSERT_NE(view, nullptr);
        vm = view->property("viewModel").value<BrowseViewModel*>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 5000));
    }
    void makeTree() {
        const QString h = QDir::homePath();
        for (int i = 0; i < 6; ++i)
            TestEnv::writeFile(h + QStringLiteral("/Documents/report-%1.pdf").arg(i),
                               QByteArray(300000 + 90000 * i, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/Downloads/installer-2.3.dmg"), QByteArray(4800000, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/Movies/holiday.mov"), QByteArray(9000000, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/Music/album/track-1.flac"), QByteArray(2600000, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/Pictures/Trip/IMG_2041.jpg"), QByteArray(3400000, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/Pictures/Trip/IMG_2042.jpg"), QByteArray(1900000, 'x'));
        TestEnv::writeFile(h + QStringLiteral("/notes.txt"), QByteArray(40000, 'x'));
    }
    void waitContent(const QString& content) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm->content() == content; }, 20000))
            << vm->content().toStdString() << " not " << content.toStdString();
        ASSERT_TRUE(frameDrawn(window)) << "the content laid out";
    }

    // The home folder scanned and shown as a list in the Folders scope (the tree made before).
    void openScannedList() {
        openBrowse();
        BrowsePage* page = vm->page();
        page->setScopeName(QStringLiteral("folders"));
        page->setModeName(QStringLiteral("list"));
        vm->scanNow();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().scanRun()->isScanning(); }, 60000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() >= 6; }, 20000));
        waitContent(QStringLiteral("browser"));
        ctl = find(window, "fileBrowser")->property("controller").value<FileBrowserController*>();
        ASSERT_NE(ctl, nullptr);
        table = find(window, "tableView");
        ASSERT_TRUE(QTest::qWaitFor([&] { return table->isVisible(); }, 5000));
    }

    QQuickItem* view = nullptr;
    BrowseViewModel* vm = nullptr;
    FileBrowserController* ctl = nullptr;  // the list's, once openScannedList() has shown it
    QQuickItem* table = nullptr;
};

TEST_F(BrowseWindow, EmptyIndexScanAndTheThreeModes) {
    makeTree();
    openBrowse();
    BrowsePage* page = vm->page();
    page->setScopeName(QStringLiteral("folders"));
    page->setModeName(QStringLiteral("map"));
    waitContent(QStringLiteral("emptyIndex"));
    EXPECT_TRUE(find(window, "scanNowButton")->isVisible());
    save(window, "BrowseViewTest-empty.png");

    // Scan Now scans the configured folders (the home folder); the map follows.
    click(window, find(window, "scanNowButton"));
    waitContent(QStringLiteral("map"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().scanRun()->isScanning(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() >= 6; }, 20000));
    EXPECT_EQ(vm->crumbs().value(0).toMap().value("label").toString(), QStringLiteral("Home"));
    EXPECT_FALSE(vm->canGoUp());
    save(window, "BrowseViewTest-map.png");

    // List: the table sorts largest first; a header click on Name re-sorts, a second reverses.
    page->setModeName(QStringLiteral("list"));
    waitContent(QStringLiteral("browser"));
    auto* browser = find(window, "fileBrowser");
    ASSERT_NE(browser, nullptr);
    auto* ctl = browser->property("controller").value<FileBrowserController*>();
    ASSERT_NE(ctl, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "tableView")->isVisible(); }, 5000));
    EXPECT_EQ(ctl->tableItems().front().name, QStringLiteral("Movies"));
    click(window, find(window, "header1"));
    const QString firstUp = ctl->tableItems().front().name;
    const QString lastUp = ctl->tableItems().back().name;
    EXPECT_EQ(lastUp, QStringLiteral("Pictures"));
    click(window, find(window, "header1"));
    EXPECT_EQ(ctl->tableItems().front().name, lastUp);
    EXPECT_EQ(ctl->tableItems().back().name, firstUp);
    save(window, "BrowseViewTest-list.png");

    // Opening a folder from the list shows it, in the Folders scope.
    const QString docs = QDir::homePath() + QStringLiteral("/Documents");
    ctl->setSelection({});
    const int row = [&] {
        for (int i = 0; i < ctl->tableItems().size(); ++i)
            if (ctl->tableItems()[i].path == docs) return i;
        return -1;
    }();
    ctl->openTableRow(row);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->pathText() == docs && page->items().size() == 6; }, 10000));
    EXPECT_TRUE(vm->canGoUp());
    EXPECT_EQ(vm->crumbs().size(), 2);

    // Grid: arrows move the selection by the grid's columns.
    page->setModeName(QStringLiteral("grid"));
    waitContent(QStringLiteral("browser"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "grid")->isVisible(); }, 5000));
    QQuickItem* grid = find(window, "grid");
    grid->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Right);
    ASSERT_EQ(page->selection().size(), 1);
    EXPECT_EQ(page->selection().front(), ctl->displayItems().front().path);
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(page->selection().front(), ctl->displayItems()[1].path);
    QTest::keyClick(window, Qt::Key_Down);
    const int columns = ctl->columns();
    EXPECT_EQ(page->selection().front(), ctl->displayItems()[std::min(1 + columns, 5)].path);
    EXPECT_TRUE(find(window, "selectionBar")->isVisible());
    save(window, "BrowseViewTest-grid.png");

    // Ctrl+Backspace with a selection asks for the Trash.
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(app->state().pendingTrash().has_value());
    EXPECT_EQ(app->state().pendingTrash()->items.size(), 1);
    app->state().setPendingTrash(std::nullopt);

    // A typed search moves to All Files; in the search field Ctrl+Backspace edits the text.
    QQuickItem* search = find(window, "searchField");
    ASSERT_NE(search, nullptr);
    search->forceActiveFocus();
    for (const char c : std::string("report")) QTest::keyClick(window, c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->scope() == BrowsePage::Scope::files; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().size() == 6; }, 10000));
    EXPECT_TRUE(find(window, "filterBar")->isVisible());
    EXPECT_TRUE(vm->filtersOn());
    page->setSelection({page->items().front().path});
    save(window, "BrowseViewTest-files.png");
    // In the search field Ctrl+Backspace deletes the word, and asks for no Trash.
    QTest::keyClick(window, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_FALSE(app->state().pendingTrash().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->query().isEmpty(); }, 2000));
    for (const char c : std::string("rep")) QTest::keyClick(window, c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->filtersOn(); }, 2000));
    QQuickItem* clear = find(window, "clearFilters");
    ASSERT_TRUE(clear && clear->isVisible());
    click(window, clear);
    EXPECT_EQ(page->query(), QString());
    EXPECT_FALSE(vm->filtersOn());

    ASSERT_TRUE(resizeTo(window, QSize(900, 560)));
    save(window, "BrowseViewTest-small.png");
}

// The Folders scope kept "node_modules" in the search field while it listed the whole home:
// the folder list is not filtered, so going back to Folders clears the search.
TEST_F(BrowseWindow, FoldersClearTheSearchTheyDoNotFollow) {
    makeTree();
    openScannedList();
    BrowsePage* page = vm->page();
    QQuickItem* search = find(window, "searchField");
    ASSERT_NE(search, nullptr);
    search->forceActiveFocus();
    for (const char c : std::string("Trip")) QTest::keyClick(window, c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->scope() == BrowsePage::Scope::files; }, 5000));
    EXPECT_EQ(search->property("text").toString(), QStringLiteral("Trip"));

    QQuickItem* folders = nullptr;
    for (QQuickItem* s : namedBelow({find(window, "scopePicker")}, "segment"))
        if (s->property("text").toString() == QStringLiteral("Folders")) folders = s;
    ASSERT_NE(folders, nullptr);
    click(window, folders);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->scope() == BrowsePage::Scope::folders; }, 5000));
    EXPECT_EQ(page->query(), QString());
    EXPECT_EQ(search->property("text").toString(), QString());
    EXPECT_FALSE(vm->filtersOn());
    ASSERT_TRUE(frameDrawn(window));
    save(window, "BrowseViewTest-folders-after-search.png");
    // Typing again searches again.
    search->forceActiveFocus();
    for (const char c : std::string("IMG")) QTest::keyClick(window, c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->scope() == BrowsePage::Scope::files; }, 5000));
    EXPECT_EQ(page->query(), QStringLiteral("IMG"));
}

// A project's node_modules hard-linked from a package store read "0 bytes · 8,000 files" in
// the list, with no word of why. Over a real scan the row says its files share their bytes
// with another place and how many bytes are counted there; the store says its files share
// theirs. Pictures: BrowseViewTest-linked-1120 and -1024.
TEST_F(BrowseWindow, LinkedFoldersSayTheyShareTheirBytes) {
    makeTree();
    const QString h = QDir::homePath();
    qint64 held = 0;
    for (int i = 0; i < 4; ++i) {
        const QString stored = TestEnv::writeFile(h + QStringLiteral("/.pnpm-store/v3/files/%1").arg(i),
                                                  QByteArray(200000 + 1000 * i, 'p'));
        held += TestEnv::allocatedBytes(stored);
        QDir().mkpath(h + QStringLiteral("/projects/web/node_modules"));
        TestEnv::hardLink(stored, h + QStringLiteral("/projects/web/node_modules/m%1.js").arg(i));
    }
    openScannedList();
    BrowsePage* page = vm->page();
    auto itemOf = [&](const QString& path) {
        for (const BrowserItem& i : page->items())
            if (i.path == path) return i;
        return BrowserItem();
    };
    // The store comes first in path order, so its names hold the bytes.
    const BrowserItem store = itemOf(h + QStringLiteral("/.pnpm-store"));
    const BrowserItem projects = itemOf(h + QStringLiteral("/projects"));
    EXPECT_EQ(store.detail, QStringLiteral("4 files · all hard-linked"));
    EXPECT_EQ(projects.detail, QStringLiteral("4 files · all hard-linked"));
    EXPECT_EQ(projects.size, 0);
    EXPECT_EQ(projects.help, QStringLiteral("All 4 of its files share their bytes with another place (hard "
                                            "links). ") +
                                 Fmt::bytes(held) +
                                 QStringLiteral(" of them is counted there. Moving them frees no space while "
                                                "their other links remain."));
    EXPECT_FALSE(store.help.value_or(QString()).contains(QStringLiteral("counted there")));
    // The row's tooltip is the whole text (the store's row is in view).
    ASSERT_TRUE(store.help.has_value());
    QString tip;
    for (QQuickItem* name : named(window, "tableName")) {
        if (name->property("text").toString() != QStringLiteral(".pnpm-store")) continue;
        for (QQuickItem* cell = name; cell && tip.isEmpty(); cell = cell->parentItem())
            if (QObject* t = cell->findChild<QObject*>(QStringLiteral("nameTip"), Qt::FindDirectChildrenOnly))
                tip = t->property("text").toString();
    }
    EXPECT_EQ(tip, *store.help);
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(resizeTo(window, size));
        ASSERT_TRUE(frameDrawn(window));
        save(window, QStringLiteral("BrowseViewTest-linked-%1.png").arg(size.width()));
    }
    // Inside the folder, each file says so too.
    page->go(h + QStringLiteral("/projects/web/node_modules"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 4; }, 10000));
    for (const BrowserItem& i : page->items()) {
        EXPECT_EQ(i.detail, QStringLiteral("Hard-linked")) << i.path.toStdString();
        EXPECT_TRUE(
            i.help.value_or(QString()).endsWith(QStringLiteral("where they are counted. Moving it frees "
                                                               "no space while its other links remain.")))
            << i.path.toStdString();
    }
}

// Every label whole where it must be read, in the smallest window (980 wide) and at 1024: the
// selection bar's buttons, the open folder's sizes beside its trail, the kind filter's "&";
// the list's keys (Up and Down move the selection, Shift extends it, Return opens), and its
// header kept within the list when the rows scroll sideways.
TEST_F(BrowseWindow, ListKeysAndNarrowWindows) {
    makeTree();
    for (int i = 0; i < 3; ++i)
        TestEnv::writeFile(QDir::homePath() + QStringLiteral("/Pictures/Trip/IMG_30%1.jpg").arg(i),
                           QByteArray(500000 + i, 'x'));
    openScannedList();
    BrowsePage* page = vm->page();

    // Keys: the first row, the next, then the one after added; Return opens the first.
    table->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Down);
    ASSERT_EQ(page->selection(), QStringList{ctl->tableItems()[0].path});
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(page->selection(), QStringList{ctl->tableItems()[1].path});
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_EQ(page->selection(), QStringList{ctl->tableItems()[0].path});
    QTest::keyClick(window, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(page->selection(), (QStringList{ctl->tableItems()[0].path, ctl->tableItems()[1].path}));
    QTest::keyClick(window, Qt::Key_Up);
    EXPECT_EQ(page->selection(), QStringList{ctl->tableItems()[0].path});
    const QString first = ctl->tableItems()[0].path;  // Movies, the largest folder
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->pathText() == first; }, 10000));

    // Sideways: the header moves with the rows inside the list, never over the sidebar.
    app->state().showInFolderMap(QDir::homePath());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->pathText() == QDir::homePath(); }, 10000));
    waitContent(QStringLiteral("browser"));
    ASSERT_TRUE(resizeTo(window, QSize(980, 640)));
    table->setProperty("contentX", 300);
    ASSERT_TRUE(frameDrawn(window)) << "the scrolled list laid out";
    QQuickItem* header = find(window, "tableHeader");
    ASSERT_NE(header, nullptr);
    const double tableLeft = table->mapToScene(QPointF()).x();
    EXPECT_LT(header->mapToScene(QPointF()).x(), tableLeft) << "the header scrolled";
    bool clipped = false;
    for (QQuickItem* i = header->parentItem(); i && !clipped; i = i->parentItem())
        clipped = i->clip() && i->mapToScene(QPointF()).x() >= tableLeft - 0.5;
    EXPECT_TRUE(clipped) << "the header is cut at the list's left edge";
    save(window, "BrowseViewTest-scrolled.png");
    table->setProperty("contentX", 0);

    // The selection bar at 980: every button shows its whole label or only its symbol.
    const QString trip = QDir::homePath() + QStringLiteral("/Pictures/Trip");
    app->state().showInFolderMap(trip);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return page->pathText() == trip && page->items().size() == 5; }, 10000));
    waitContent(QStringLiteral("browser"));
    QStringList pictures;
    for (const BrowserItem& i : page->items()) pictures.append(i.path);
    page->setSelection(pictures);
    QQuickItem* bar = find(window, "selectionBar");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->height() > 20; }, 5000));
    ASSERT_TRUE(settled(window, find(window, "trashButton"))) << "the bar slides up";
    auto barFits = [&](const char* size) {
        SCOPED_TRACE(size);
        EXPECT_TRUE(find(window, "shrinkButton")->isVisible());
        for (const char* name : {"selectionSummary", "deselectButton", "quickLookButton", "shrinkButton",
                                 "addToShrinkerButton", "revealButton", "trashButton"}) {
            QQuickItem* b = find(window, name);
            ASSERT_NE(b, nullptr) << name;
            EXPECT_GE(b->width() + 0.5, b->implicitWidth()) << name << " is cut";
            EXPECT_LE(b->mapToScene(QPointF(b->width(), 0)).x(), window->width() + 0.5) << name;
        }
    };
    barFits("980");
    save(window, "BrowseViewTest-bar-980.png");
    ASSERT_TRUE(resizeTo(window, QSize(1440, 900)));
    barFits("1440");
    EXPECT_EQ(find(window, "quickLookButton")->property("display").toInt(), 2) << "text beside the symbol";
    save(window, "BrowseViewTest-bar-1440.png");

    // The open folder's sizes beside the trail at 1024.
    page->setSelection({});
    ASSERT_TRUE(resizeTo(window, QSize(1024, 640)));
    QQuickItem* summary = find(window, "folderSummary");
    ASSERT_TRUE(summary && summary->isVisible());
    EXPECT_GE(summary->width() + 0.5, summary->implicitWidth());
    EXPECT_LE(summary->mapToScene(QPointF(summary->width(), 0)).x(),
              find(window, "modePicker")->mapToScene(QPointF()).x());
    save(window, "BrowseViewTest-trail-1024.png");
}

// At 1024 by 700 the list was cut after "Last opene" and its Modified and Where columns could
// not be reached: the narrow list takes its Name column down to its least width and scrolls
// sideways, with a scroll bar and with Left and Right, to its last column; a wide window shows
// them all.
TEST_F(BrowseWindow, EveryColumnOfTheListCanBeReachedInASmallWindow) {
    makeTree();
    openScannedList();
    for (const QSize size : {QSize(1024, 700), QSize(1440, 900)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(resizeTo(window, size));
        const double right = table->mapToScene(QPointF(table->width(), 0)).x();
        QQuickItem* where = find(window, "header8");
        ASSERT_NE(where, nullptr);
        const auto whereShows = [&] {
            const double x = where->mapToScene(QPointF()).x();
            return x + 100 <= right + 0.5 && x >= table->mapToScene(QPointF()).x();
        };
        if (size.width() == 1440) {
            EXPECT_TRUE(whereShows()) << "the whole list fits";
            EXPECT_FALSE(find(window, "tableScrollBar")->isVisible());
            save(window, "BrowseViewTest-columns-1440.png");
            continue;
        }
        // Name and Where at their least widths, and the rest reached sideways.
        EXPECT_EQ(find(window, "header1")->width(), 180);
        EXPECT_EQ(find(window, "header8")->width(), 160);
        QQuickItem* bar = find(window, "tableScrollBar");
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible()) << "a list wider than its view shows its sideways scroll bar";
        EXPECT_FALSE(whereShows());
        save(window, "BrowseViewTest-columns-1024.png");
        table->forceActiveFocus();
        for (int i = 0; i < 40 && !whereShows(); ++i) QTest::keyClick(window, Qt::Key_Right);
        ASSERT_TRUE(frameDrawn(window));
        EXPECT_TRUE(whereShows()) << "Right scrolls the list to its last column";
        save(window, "BrowseViewTest-columns-1024-right.png");
        for (int i = 0; i < 40 && table->property("contentX").toDouble() > 0; ++i)
            QTest::keyClick(window, Qt::Key_Left);
        EXPECT_EQ(table->property("contentX").toDouble(), 0) << "Left scrolls back";
    }
}

// The keys from the search field to the list: about 14 presses of Tab went through the column
// headers with no focus showing anywhere, and Down and Return then did nothing. Each control
// Tab reaches must look different once it has the focus, the list comes within a few presses
// (its headers take no focus, as a table's headers on the desktop), and there Down selects the
// first row and Return opens it.
TEST_F(BrowseWindow, TabShowsWhereTheFocusIsOnTheWayToTheList) {
    makeTree();
    openScannedList();
    BrowsePage* page = vm->page();
    for (const QSize size : {QSize(1440, 900), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(resizeTo(window, size));
        page->setSelection({});
        QQuickItem* search = find(window, "searchField");
        search->forceActiveFocus();
        ASSERT_TRUE(frameDrawn(window));
        QStringList stops;
        int presses = 0;
        while (window->activeFocusItem() != table && presses < 25) {
            const QImage before = window->grabWindow();
            QTest::keyClick(window, Qt::Key_Tab);
            ++presses;
            QQuickItem* focus = window->activeFocusItem();
            ASSERT_NE(focus, nullptr);
            ASSERT_TRUE(frameDrawn(window));
            QTest::qWait(250);  // a focus frame may fade in
            const QImage after = window->grabWindow();
            const qreal dpr = after.devicePixelRatio();
            const QRectF box =
                focus->mapRectToScene(QRectF(0, 0, focus->width(), focus->height())).adjusted(-3, -3, 3, 3);
            const QRect pixels = QRect((box.topLeft() * dpr).toPoint(), (box.bottomRight() * dpr).toPoint())
                                     .intersected(after.rect());
            const QString name = focus->objectName().isEmpty()
                                     ? QString::fromUtf8(focus->metaObject()->className())
                                     : focus->objectName();
            stops.append(name);
            EXPECT_NE(before.copy(pixels), after.copy(pixels)) << "no focus shows on " << name.toStdString();
        }
        ASSERT_EQ(window->activeFocusItem(), table) << stops.join(QStringLiteral(", ")).toStdString();
        EXPECT_LE(presses, 12) << stops.join(QStringLiteral(", ")).toStdString();
        save(window, QStringLiteral("BrowseViewTest-focus-%1.png").arg(size.width()));
        QTest::keyClick(window, Qt::Key_Down);
        ASSERT_EQ(page->selection(), QStringList{ctl->tableItems()[0].path});
        const QString first = ctl->tableItems()[0].path;  // a folder: Return opens it
        QTest::keyClick(window, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->pathText() == first; }, 10000));
        waitContent(QStringLiteral("browser"));
        // The keys stay in the list of the folder opened: it shows where they are, Down selects
        // its first row, and Tab goes on to a control that shows the focus.
        QQuickItem* ring = find(window, "tableFocusRow");
        EXPECT_EQ(window->activeFocusItem(), table)
            << "the focus went to "
            << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
        EXPECT_TRUE(ring && ring->isVisible()) << "the list opened with Return shows no focus";
        QTest::keyClick(window, Qt::Key_Down);
        ASSERT_FALSE(ctl->tableItems().isEmpty());
        EXPECT_EQ(page->selection(), QStringList{ctl->tableItems()[0].path})
            << "Down in the folder opened with Return";
        {
            const QImage before = window->grabWindow();
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem* focus = window->activeFocusItem();
            ASSERT_NE(focus, nullptr);
            EXPECT_NE(focus, table);
            ASSERT_TRUE(frameDrawn(window));
            const QImage after = window->grabWindow();
            const QRectF box =
                focus->mapRectToScene(QRectF(0, 0, focus->width(), focus->height())).adjusted(-3, -3, 3, 3);
            const QRect pixels = box.toAlignedRect().intersected(after.rect());
            EXPECT_NE(before.copy(pixels), after.copy(pixels))
                << "Tab from the opened folder's list shows no focus on " << focus->metaObject()->className();
        }
        app->state().showInFolderMap(QDir::homePath());
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->pathText() == QDir::homePath(); }, 10000));
        waitContent(QStringLiteral("browser"));
    }
}

}  // namespace
