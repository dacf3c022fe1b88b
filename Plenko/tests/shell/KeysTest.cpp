// The keys of the main window, its menus and the settings window, headless over the real
// core: the Trash sheet takes Escape (cancel) and Return (confirm) while the view behind gets
// neither; the settings window closes with Ctrl+W and with Escape, after a dialog open inside
// it has taken its own Escape, and the About window closes with them too; the menus show each
// item's shortcut; a menu closed with Escape opens again on the next click on its title, and a
// menu closed by Escape or by one of its entries stays closed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <functional>

#include "AppState.h"
#include "AppWindows.h"
#include "TestMain.h"
#include "TrashRequest.h"

namespace {

using namespace QuickProbe;

// Controls follow the pointer, as on a desktop with a mouse (the headless platform has no
// hover effects otherwise); read when the first control is made.
const bool hoverOn = qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");

class Keys : public appwindows::AppWindowTest {
  protected:
    QQuickItem* popupItemOf(QObject* popup) {
        auto* content = popup->property("contentItem").value<QQuickItem*>();
        return content ? content->parentItem() : nullptr;
    }

    static bool isBelow(const QQuickItem* item, const QQuickItem* ancestor) {
        for (const QQuickItem* i = item; i; i = i->parentItem())
            if (i == ancestor) return true;
        return false;
    }

    // The title of the menu bar that reads `title` ("&File").
    QQuickItem* menuTitle(const QString& title) {
        auto* bar = window->property("menuBar").value<QQuickItem*>();
        if (!bar) return nullptr;
        for (QQuickItem* i : bar->findChildren<QQuickItem*>())
            if (i->inherits("QQuickMenuBarItem") && text(i) == title) return i;
        return nullptr;
    }

    // Every item below `root` in the item tree.
    static QList<QQuickItem*> itemsBelow(QQuickItem* root) {
        QList<QQuickItem*> out;
        QList<QQuickItem*> todo{root};
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeLast();
            if (!i) continue;
            if (i != root) out.append(i);
            todo.append(i->childItems());
        }
        return out;
    }

    static QObject* menuOf(QQuickItem* title) { return title->property("menu").value<QObject*>(); }

    static bool isOpen(QObject* popup) { return popup && popup->property("opened").toBool(); }

    // The window that has the keyboard focus, by its title, for failure messages.
    static std::string focusName() {
        QWindow* w = QGuiApplication::focusWindow();
        return w ? (w->metaObject()->className() + std::string(" \"") + w->title().toStdString() + "\"")
                 : std::string("no window");
    }

    // Waits until the work the windows' scripts put off to a later turn of the event loop
    // (Qt.callLater) has run: a call queued now runs after every call queued before it.
    bool deferredWorkRan() {
        QObject probe;
        QQmlEngine& engine = app->engine();
        QQmlEngine::setObjectOwnership(&probe, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("keysProbe"), engine.newQObject(&probe));
        const QJSValue queued =
            engine.evaluate(QStringLiteral("Qt.callLater(function() { keysProbe.objectName = 'ran' })"));
        const bool ran = !queued.isError() &&
                         QTest::qWaitFor([&] { return probe.objectName() == QLatin1String("ran"); }, 5000);
        engine.globalObject().deleteProperty(QStringLiteral("keysProbe"));
        return ran;
    }

    // Moves the pointer onto `item`, from outside it, where it rests; true once the item
    // shows it is under the pointer.
    static bool hover(QQuickWindow* w, QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseMove(w, (centre + QPointF(0, item->height() * 2)).toPoint());
        QTest::mouseMove(w, centre.toPoint());
        return QTest::qWaitFor([&] { return item->property("hovered").toBool(); }, 5000);
    }

    // The entry of the open `menu` that reads `label`.
    QQuickItem* entryOf(QObject* menu, const QString& label) {
        for (QQuickItem* entry : itemsBelow(popupItemOf(menu)))
            if (entry->inherits("QQuickMenuItem") && text(entry) == label) return entry;
        return nullptr;
    }

    // Each entry of an open menu: its text (mnemonics removed) and the shortcut it shows.
    QMap<QString, QString> shortcutsShown(QObject* menu) {
        QMap<QString, QString> out;
        for (QQuickItem* entry : itemsBelow(popupItemOf(menu))) {
            if (!entry->inherits("QQuickMenuItem") || !entry->isVisible()) continue;
            QString shown;
            for (QQuickItem* label : itemsBelow(entry))
                if (label->objectName() == QLatin1String("menuShortcut") && label->isVisible())
                    shown = text(label);
            out.insert(text(entry).remove(QLatin1Char('&')), shown);
        }
        return out;
    }

    // A pending move of one new file to the Trash, whose sheet is open and focused.
    QString openTrashSheet(const char* name, QObject** sheet) {
        const QString file = TestEnv::writeFile(
            QDir::homePath() + QStringLiteral("/Downloads/") + QLatin1String(name), QByteArray(4000, 'k'));
        app->state().setPendingTrash(TrashRequest({{file, 4000}}, QStringLiteral("manual")));
        *sheet = window->findChild<QObject*>(QStringLiteral("trashSheet"));
        EXPECT_NE(*sheet, nullptr);
        if (!*sheet) return file;
        EXPECT_TRUE(QTest::qWaitFor([&] { return isOpen(*sheet); }, 5000));
        // The keys go to the sheet, not to the page behind it.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return isBelow(window->activeFocusItem(), popupItemOf(*sheet)); }, 5000))
            << "the focus is on "
            << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
        return file;
    }
};

TEST_F(Keys, TheTrashSheetTakesEscapeAndReturn) {
    QObject* sheet = nullptr;
    const QString kept = openTrashSheet("kept.zip", &sheet);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(sheet); }, 5000)) << "Escape does not cancel the sheet";
    EXPECT_FALSE(app->state().pendingTrash().has_value());
    EXPECT_TRUE(QFileInfo::exists(kept));

    const QString moved = openTrashSheet("moved.zip", &sheet);
    auto* model = window->property("content").value<QObject*>()->property("trashConfirm").value<QObject*>();
    ASSERT_NE(model, nullptr);
    // Return confirms once the sheet's check has run and the button can be pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->property("canConfirm").toBool(); }, 10000));
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(moved); }, 30000))
        << "Return does not confirm";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(sheet); }, 10000));
    EXPECT_TRUE(QFileInfo::exists(kept));
    // Return stayed with the sheet: no preview opened behind it.
    EXPECT_TRUE(app->state().quickLookURL().isEmpty());
    app->state().clearToast();
}

TEST_F(Keys, TheSettingsWindowClosesWithCtrlWAndEscape) {
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{"Ctrl+W", Qt::Key_W, Qt::ControlModifier}, {"Escape", Qt::Key_Escape, Qt::NoModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);  // Settings…
        // The window deletes itself once closed: held weakly, so a closed one reads as gone.
        QPointer<QQuickWindow> settings;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (settings = app->settingsWindow()) && settings->isExposed(); }, 10000));
        settings->requestActivate();
        // Window shortcuts follow the application's focus window, which is what the keys need;
        // isActive() would also pass while the focus is on a window related to this one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == settings; }, 10000))
            << "the focus is on " << focusName();
        if (c.key == Qt::Key_Escape) {
            // A dialog open in the window takes the first Escape for itself: the folder picker
            // of "Add Other Folder…".
            QQuickItem* add = visible(settings, "addOtherFolder").value(0);
            QQuickItem* picker = find(settings, "addFolderPicker");
            ASSERT_NE(add, nullptr);
            ASSERT_NE(picker, nullptr);
            click(settings, add);
            QObject* dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    dialog = picker->property("dialog").value<QObject*>();
                    return dialog && dialog->property("visible").toBool();
                },
                10000));
            QTest::keyClick(settings, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->property("visible").toBool(); }, 5000))
                << "Escape does not close the folder picker";
            ASSERT_TRUE(settings && settings->isVisible())
                << "the Escape meant for the picker closed the window";
        }
        ASSERT_EQ(QGuiApplication::focusWindow(), settings.data()) << "the focus moved to " << focusName();
        QTest::keyClick(settings, c.key, c.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !settings || !settings->isVisible(); }, 5000))
            << "the focus is on " << focusName();
        EXPECT_TRUE(window->isVisible()) << "the main window closed too";
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

TEST_F(Keys, MenusShowTheirShortcutsAndOpenAgainAfterEscape) {
    struct Case {
        const char* menu;
        QMap<QString, QString> shortcuts;  // the entries checked, with the key each shows
    } cases[] = {
        {"&File",
         {{QStringLiteral("Settings…"), QStringLiteral("Ctrl+,")},
          {QStringLiteral("Close Window"), QStringLiteral("Ctrl+W")},
          {QStringLiteral("Quit Plenko"), QStringLiteral("Ctrl+Q")}}},
        {"&Go",
         {{QStringLiteral("Home"), QStringLiteral("Ctrl+1")},
          {QStringLiteral("History"), QStringLiteral("Ctrl+8")}}},
        {"&Help", {{QStringLiteral("About Plenko"), QString()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        QQuickItem* title = menuTitle(QString::fromUtf8(c.menu));
        ASSERT_NE(title, nullptr);
        QObject* menu = menuOf(title);
        ASSERT_NE(menu, nullptr);
        click(window, title);
        ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000));
        const QMap<QString, QString> shown = shortcutsShown(menu);
        for (auto it = c.shortcuts.cbegin(); it != c.shortcuts.cend(); ++it) {
            ASSERT_TRUE(shown.contains(it.key()))
                << it.key().toStdString()
                << " is not in the menu: " << QStringList(shown.keys()).join('|').toStdString();
            EXPECT_EQ(shown.value(it.key()), it.value()) << it.key().toStdString();
        }
        // Escape closes it with the pointer still on the title, for good; the next click opens
        // it again, and the one after that closes it.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(hover(window, title));
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000));
            ASSERT_TRUE(deferredWorkRan());
            EXPECT_FALSE(isOpen(menu)) << "the menu opened again by itself after Escape " << round + 1;
            click(window, title);
            EXPECT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000))
                << "the click after Escape " << round + 1 << " opens nothing";
        }
        click(window, title);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000))
            << "a click on an open menu's title";
        // Opened once more, by a click and by its Alt key, and closed with Escape, the pointer
        // then on the page: the title lets go of its highlight.
        const QChar mnemonic = QString::fromUtf8(c.menu).at(1);
        for (const bool byKey : {false, true}) {
            SCOPED_TRACE(byKey ? "Alt key" : "click");
            if (byKey) {
                QTest::keyClick(window, Qt::Key(Qt::Key_A + (mnemonic.toUpper().unicode() - 'A')),
                                Qt::AltModifier);
            } else {
                click(window, title);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000));
            if (!byKey) {
                ASSERT_TRUE(hover(window, title));
            }
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000));
            QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
            EXPECT_TRUE(QTest::qWaitFor([&] { return !title->property("highlighted").toBool(); }, 5000))
                << "the title stays highlighted after Escape";
            ASSERT_TRUE(deferredWorkRan());
            EXPECT_FALSE(isOpen(menu));
        }
    }

    // File › Settings…, chosen from the File menu opened again after Escape: the menu closes
    // for good; the settings window closed again, File still opens and Escape still closes it.
    QQuickItem* file = menuTitle(QStringLiteral("&File"));
    ASSERT_NE(file, nullptr);
    QObject* menu = menuOf(file);
    click(window, file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000));
    ASSERT_TRUE(hover(window, file));
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000));
    click(window, file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000)) << "File opens no menu after Escape";
    QQuickItem* settingsEntry = entryOf(menu, QStringLiteral("Settings…"));
    ASSERT_NE(settingsEntry, nullptr);
    click(window, settingsEntry);
    QQuickWindow* settings = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (settings = app->settingsWindow()) && settings->isExposed(); }, 10000));
    ASSERT_TRUE(deferredWorkRan());
    EXPECT_FALSE(isOpen(menu)) << "File opened again by itself after Settings…";
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    settings->close();  // its title bar's close button
    ASSERT_TRUE(QTest::qWaitFor([&] { return !settings->isVisible(); }, 5000));
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    click(window, file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000)) << "File opens no menu after Settings";
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000))
        << "Escape does not close File after Settings; the keys go to "
        << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
    ASSERT_TRUE(deferredWorkRan());
    EXPECT_FALSE(isOpen(menu)) << "File opened again by itself after the Escape that followed Settings";
}

// Escape on the Help menu, the pointer still on its title, left "Help" highlighted as though
// its menu were open. The title lets go of its highlight at once; the bar is left as before
// any menu opened: hovering another title opens nothing, a click on Help opens its menu.
TEST_F(Keys, EscapeLeavesNoTitleHighlighted) {
    QQuickItem* help = menuTitle(QStringLiteral("&Help"));
    QQuickItem* file = menuTitle(QStringLiteral("&File"));
    ASSERT_TRUE(help && file);
    QObject* menu = menuOf(help);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        click(window, help);
        ASSERT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000));
        ASSERT_TRUE(hover(window, help));
        EXPECT_TRUE(help->property("highlighted").toBool());
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000));
        ASSERT_TRUE(deferredWorkRan());
        EXPECT_FALSE(help->property("highlighted").toBool()) << "Help stays highlighted after Escape";
        EXPECT_TRUE(help->property("hovered").toBool());
        if (round == 0) {
            const QSize size = window->size();
            for (const QSize shown : {QSize(1120, 720), QSize(1024, 700)}) {
                ASSERT_TRUE(resizeTo(window, shown));
                save(window, QStringLiteral("KeysTest-after-escape-%1.png").arg(shown.width()));
            }
            ASSERT_TRUE(resizeTo(window, size));
            ASSERT_TRUE(hover(window, help));
        }
    }
    // Over another title nothing opens; back on Help a click opens its menu.
    ASSERT_TRUE(hover(window, file));
    ASSERT_TRUE(deferredWorkRan());
    EXPECT_FALSE(isOpen(menuOf(file)));
    click(window, help);
    EXPECT_TRUE(QTest::qWaitFor([&] { return isOpen(menu); }, 5000));
    EXPECT_TRUE(help->property("highlighted").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isOpen(menu); }, 5000));
}

// The About window stayed open under Escape, which closes the settings window. It closes with
// Escape and with Ctrl+W, the main window left open.
TEST_F(Keys, TheAboutWindowClosesWithEscapeAndCtrlW) {
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{"Escape", Qt::Key_Escape, Qt::NoModifier}, {"Ctrl+W", Qt::Key_W, Qt::ControlModifier}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app->openWindow(QStringLiteral("about"));
        QPointer<QQuickWindow> about;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return (about = app->aboutWindow()) && about->isExposed(); }, 10000));
        about->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == about; }, 10000))
            << "the focus is on " << focusName();
        QTest::keyClick(about, c.key, c.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !about || !about->isVisible(); }, 5000))
            << "the About window stays open; the focus is on " << focusName();
        EXPECT_TRUE(window->isVisible()) << "the main window closed too";
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
}

// Ctrl+Q quits from every window of the application, not only from the main window: the
// settings window and the About window in turn, each with the keys, end the application's
// event loop.
TEST_F(Keys, CtrlQQuitsFromEveryWindow) {
    struct Case {
        const char* id;
        std::function<QQuickWindow*()> shown;
    } cases[] = {{"settings", [this] { return app->settingsWindow(); }},
                 {"about", [this] { return app->aboutWindow(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Quitting closes every window: the main window comes back for each case.
        app->openWindow(QStringLiteral("main"));
        app->openWindow(QString::fromLatin1(c.id));
        QPointer<QQuickWindow> w;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (w = c.shown()) && w->isExposed(); }, 10000));
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == w; }, 10000))
            << "the focus is on " << focusName();
        // The keys are pressed once the application's loop runs; a loop still running after
        // 10 s is ended with another status.
        QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(3); });
        watchdog.start(10000);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "Ctrl+Q does not quit";
    }
}

}  // namespace
