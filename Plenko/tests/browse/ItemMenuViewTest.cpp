// The item menu in a file browser window, opened and closed a few hundred times by the mouse:
// over folders and files, in the grid and the list, on an item alone and within a selection,
// with the Archive Folder and Protect submenus hovered, entries chosen, rows moved to the
// Trash and the list replaced (as a search does) between openings, and the script engine's
// garbage collected after each. Each opening must show the entries of the row clicked. Run
// under the sanitizers, this is the check that no menu piece is used after it is gone.
#include <gtest/gtest.h>

#include <QCursor>
#include <QDir>
#include <QJSEngine>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QSet>

#include "BrowseWindow.h"
#include "FileBrowserController.h"

namespace {

using browsefake::findVisible;
using browsefake::item;

const QByteArray kMenuWindow = browsefake::viewWindow("FileBrowser", "browser", R"(canOpenFolder: true
        sortable: false
        layoutKey: "browse")");

// The visible item below `root` whose `text` is `text` (a submenu's own entry has no name).
QQuickItem* findText(QQuickItem* root, const QString& text) {
    if (!root) return nullptr;
    if (root->isVisible() && root->property("text").toString() == text) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findText(child, text)) return found;
    return nullptr;
}

class ItemMenuViewTest : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        start();
        ASSERT_TRUE(loadWindow(kMenuWindow, "qrc:/Plenko/ItemMenuHarness.qml"));
        QObject* browser = window->findChild<QObject*>(QStringLiteral("browser"));
        ctl = browser ? browser->property("controller").value<FileBrowserController*>() : nullptr;
        ASSERT_NE(ctl, nullptr);
        ItemMenuServices services;
        services.desktop = &desktop;
        ctl->setMenuServices(services);
        // Folders that may be archived, and files beside them.
        const QString base = home + QStringLiteral("/Pictures");
        for (int i = 0; i < 12; ++i) {
            const bool folder = i % 3 == 0;
            const QString path = base + QStringLiteral("/%1-%2").arg(folder ? "Album" : "photo").arg(i) +
                                 (folder ? QString() : QStringLiteral(".jpg"));
            if (folder) QDir().mkpath(path);
            all.append(
                item(path, 1000 * (20 - i), folder ? QStringLiteral("folder") : QStringLiteral("image")));
        }
    }

    QQuickItem* overlayRoot() const {
        QQuickItem* content = window->contentItem();
        return content->parentItem() ? content->parentItem() : content;
    }
    // A live delegate showing `row` of the view in force: in the list, the row's first cell (the
    // name), which a user clicks; the delegates' order among the view's children follows their
    // reuse, and the last column's cell may reach a fraction past the view's edge.
    QQuickItem* delegateOf(int row) const {
        const bool list = ctl->layout() == QLatin1String("list");
        auto* flick = window->findChild<QQuickItem*>(QString::fromLatin1(list ? "tableView" : "grid"));
        if (!flick) return nullptr;
        QQuickItem* found = nullptr;
        for (QQuickItem* child : flick->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (!child->isVisible()) continue;
            if (list && child->property("row").isValid() && child->property("row").toInt() == row &&
                (!found || child->x() < found->x()))
                found = child;
            if (!list && child->property("index").isValid() && child->property("index").toInt() == row)
                return child;
        }
        return found;
    }
    // Where a user clicks `row`: the centre of its delegate once the view shows that delegate
    // whole, scrolled there first if it does not. Until then the view may still be changing
    // height (the selection bar slides in and out below it), and a delegate partly below its
    // bottom edge has its centre over the bar, where a click opens no menu.
    bool clickPoint(int row, QPoint& at) const {
        const bool list = ctl->layout() == QLatin1String("list");
        auto* flick = window->findChild<QQuickItem*>(QString::fromLatin1(list ? "tableView" : "grid"));
        if (!flick) return false;
        QQuickItem* cell = delegateOf(row);
        const QRectF shown = flick->mapRectToScene(flick->boundingRect());
        if (!cell || !shown.contains(cell->mapRectToScene(cell->boundingRect()))) {
            QQmlExpression scroll(qmlContext(flick), flick,
                                  list
                                      ? QStringLiteral("positionViewAtRow(%1, TableView.Contain)").arg(row)
                                      : QStringLiteral("positionViewAtIndex(%1, GridView.Contain)").arg(row));
            scroll.evaluate();
            return false;
        }
        at = centre(cell);
        return true;
    }
    // Whether `menu` is on screen over the point `at` of the window.
    static bool covers(QObject* menu, QPoint at) {
        if (!menu || !menu->property("visible").toBool()) return false;
        auto* face = menu->property("background").value<QQuickItem*>();
        return face && face->mapRectToScene(face->boundingRect()).contains(at);
    }
    // A right-click at `at` with the pointer there, so that the menu opens under it as on a
    // desktop (the window system's pointer is not moved by a simulated click).
    void rightClick(QPoint at) {
        QCursor::setPos(window->mapToGlobal(at));
        QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at);
    }
    QObject* openMenu() const {
        QObject* host = window->findChild<QObject*>(QStringLiteral("itemMenu"));
        return host ? host->property("current").value<QObject*>() : nullptr;
    }
    QPoint centre(QQuickItem* i) const { return i->mapToScene(i->boundingRect().center()).toPoint(); }
    void gc() {
        engine->collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    browsefake::RecordingDesktop desktop;
    FileBrowserController* ctl = nullptr;
    QList<BrowserItem> all;
};

TEST_F(ItemMenuViewTest, SurvivesHundredsOfOpenings) {
    QList<BrowserItem> shown = all;
    ctl->setItems(shown);
    int trashed = 0;
    int hovered = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        if (round % 60 == 30) ctl->setStoredLayout(QStringLiteral("list"));
        if (round % 60 == 0) ctl->setStoredLayout(QStringLiteral("grid"));
        // A search: the list replaced by others.
        if (round % 25 == 24) {
            shown = round % 50 == 49 ? all : all.mid(2, 7);
            ctl->setItems(shown);
        }
        QTest::qWait(1);
        const int row = (round * 7) % int(ctl->displayItems().size());
        // Selections: none, one item, or all of them.
        if (round % 4 == 1) ctl->click(row, 0);
        if (round % 4 == 2) ctl->selectAll();
        if (round % 4 == 3) window->setProperty("selected", QStringList());
        const bool list = ctl->layout() == QLatin1String("list");
        BrowserItem clicked = list ? ctl->tableItems().value(row) : ctl->displayItems().value(row);
        // The menu acts on the selection when the row is in it, else on the row alone; in the
        // list its item is then the selection's first in display order.
        const QStringList selected = window->property("selected").toStringList();
        const qsizetype targets = selected.contains(clicked.path) ? selected.size() : 1;
        if (list && targets > 1)
            for (const BrowserItem& i : ctl->displayItems())
                if (selected.contains(i.path)) {
                    clicked = i;
                    break;
                }
        QPoint at;
        ASSERT_TRUE(QTest::qWaitFor([&] { return clickPoint(row, at); }, 5000));
        // A click on the open menu is the menu's: a user closes it first (Escape closes an open
        // submenu, then the menu).
        if (covers(openMenu(), at)) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    if (!covers(openMenu(), at)) return true;
                    QTest::keyClick(window, Qt::Key_Escape);
                    return false;
                },
                5000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return clickPoint(row, at); }, 5000));
        }
        const QPointer<QObject> before = openMenu();
        rightClick(at);
        // A right-click while a menu is open may only close it (the menu takes the press).
        if (before && !QTest::qWaitFor([&] { return openMenu() && openMenu() != before.data(); }, 1000)) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return clickPoint(row, at); }, 5000));
            rightClick(at);
        }

        // The menu of that row, and no other.
        const QString protectName = QStringLiteral("Never suggest trashing “%1”").arg(clicked.name);
        QQuickItem* copy = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (copy = findVisible(overlayRoot(), QStringLiteral("menu:Copy Path"))) != nullptr; },
            5000));
        QObject* menu = openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 5000));
        gc();
        // A folder is archived alone.
        if (clicked.isFolder && targets > 1) {
            EXPECT_EQ(findText(overlayRoot(), QStringLiteral("Archive Folder")), nullptr);
        }

        if (round % 3 == 0) {
            // Into the submenus and out again.
            if (clicked.isFolder && targets == 1 && round % 2 == 0) {
                QQuickItem* archive = findText(overlayRoot(), QStringLiteral("Archive Folder"));
                ASSERT_NE(archive, nullptr);
                QTest::mouseMove(window, centre(archive));
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(archive));
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return findVisible(overlayRoot(), QStringLiteral("menu:As .tar.xz")) != nullptr; },
                    5000));
                ++hovered;
            }
            QQuickItem* protect = findText(overlayRoot(), QStringLiteral("Protect"));
            ASSERT_NE(protect, nullptr);
            QTest::mouseMove(window, centre(protect));
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(protect));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return findVisible(overlayRoot(), "menu:" + protectName) != nullptr; }, 5000));
            ++hovered;
            gc();
        }

        switch (round % 5) {
            case 0:
            case 3: {
                // Move to Trash…, confirmed: the targets leave the list.
                const QString label = targets == 1 ? QStringLiteral("Move to Trash…")
                                                   : QStringLiteral("Move %1 Items to Trash…").arg(targets);
                QQuickItem* trash = findVisible(overlayRoot(), "menu:" + label);
                ASSERT_NE(trash, nullptr) << label.toStdString();
                QTest::mouseMove(window, centre(trash));
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(trash));
                ASSERT_TRUE(app->pendingTrash().has_value());
                QSet<QString> gone;
                for (const TrashItem& t : app->pendingTrash()->items) gone.insert(t.path);
                EXPECT_TRUE(gone.contains(clicked.path));
                EXPECT_EQ(gone.size(), targets);
                app->setPendingTrash(std::nullopt);
                shown.removeIf([&](const BrowserItem& i) { return gone.contains(i.path); });
                if (shown.size() < 4) shown = all;
                ctl->setItems(shown);
                ++trashed;
                break;
            }
            case 1:
                QTest::mouseMove(window, centre(copy));
                QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre(copy));
                EXPECT_EQ(desktop.copied.value(desktop.copied.size() - 1), clicked.path);
                break;
            case 2:
                QTest::keyClick(window, Qt::Key_Escape);
                break;
            default:
                // The next right-click replaces the open menu.
                break;
        }
        gc();
    }
    EXPECT_GT(trashed, 20);
    EXPECT_GT(hovered, 100);
    // Every menu closed by now is gone; at most the last one is left.
    gc();
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return openMenu() == nullptr || !openMenu()->property("visible").toBool(); }, 5000));
}

}  // namespace
