// The application's windows, headless, as PlenkoApp opens them over the real core on the
// test's home: the main window (sidebar, detail title, every page, Ctrl+1..8, the
// History button, the error alert, the toast after a scan), the About window, the legal
// documents and the settings window, and About opened again and again from the Help menu.
// Any QML warning fails the test. Pictures of the main
// window with its toast, of the About window and of settings tabs are saved beside the test
// binary (MainWindowTest-*.png, SettingsView-*.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <algorithm>

#include "Alerts.h"
#include "AppState.h"
#include "AppWindows.h"
#include "Defaults.h"
#include "LegalDoc.h"
#include "Notices.h"
#include "Permissions.h"
#include "PlenkoApp.h"
#include "QuickProbe.h"
#include "TestMain.h"
#include "WindowPlacement.h"

namespace {

using namespace QuickProbe;

// The windows over the legal documents of the source tree.
class Windows : public appwindows::AppWindowTest {
  protected:
    void SetUp() override {
        LegalDocs::setResourceDirForTesting(QStringLiteral(PLENKO_RESOURCES_DIR));
        appwindows::AppWindowTest::SetUp();
    }
};

TEST_F(Windows, MainWindowSidebarAndPages) {
    EXPECT_EQ(window->title(), QStringLiteral("Home"));
    EXPECT_EQ(window->minimumSize(), QSize(980, 640));
    QStringList rows;
    for (QQuickItem* i : visible(window, "rowTitle")) rows.append(text(i));
    EXPECT_EQ(rows, (QStringList{"Home", "Clean Up", "Browse", "Similar Photos", "Memories", "Shrink Media",
                                 "Shrink Documents"}));
    EXPECT_EQ(text(visible(window, "sectionHeader").value(0)), QStringLiteral("Shrink"));
    EXPECT_NE(find(window, "homeEmpty"), nullptr);
    EXPECT_EQ(text(find(window, "scanButton")), QStringLiteral("Scan"));

    // Ctrl+1 to Ctrl+8 go to the pages in order, History last.
    const QStringList titles{"Home",     "Clean Up",     "Browse",           "Similar Photos",
                             "Memories", "Shrink Media", "Shrink Documents", "History"};
    for (int i = 7; i >= 0; --i) {
        QTest::keyClick(window, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
        EXPECT_EQ(app->state().pageName(), Pages::rawValue(Pages::allCases()[i])) << i;
        EXPECT_EQ(text(find(window, "pageTitle")), titles[i]);
        // Every page is built.
        if (i == 0)
            EXPECT_NE(find(window, "homeEmpty"), nullptr);
        else if (i == 2)
            EXPECT_NE(find(window, "browseView"), nullptr);
        else if (i == 7)
            EXPECT_NE(find(window, "historyTabs"), nullptr);
        else if (i == 3)
            EXPECT_NE(find(window, "similarView"), nullptr);
        else if (i == 1)
            EXPECT_NE(find(window, "cleanupView"), nullptr);
        else if (i == 5)
            EXPECT_NE(find(window, "shrinkMediaView"), nullptr);
        else if (i == 4)
            EXPECT_NE(find(window, "memoriesView"), nullptr);
        else
            EXPECT_NE(find(window, "shrinkDocsView"), nullptr);
    }

    // A click on a row, then the footer's History button.
    click(window, find(window, "row_memories"));
    EXPECT_EQ(app->state().page(), Page::memories);
    click(window, find(window, "historyButton"));
    EXPECT_EQ(app->state().page(), Page::history);
    EXPECT_EQ(window->title(), QStringLiteral("History"));
}

TEST_F(Windows, ErrorAlertAndToastAfterAScan) {
    app->state().setError(QStringLiteral("Could not open <b>the index</b>"));
    QQuickItem* message = nullptr;
    for (QQuickItem* m : named(window, "dialogMessage"))
        if (m->property("text").toString().startsWith(QStringLiteral("Could not open"))) message = m;
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }, 2000));
    EXPECT_EQ(text(message), QStringLiteral("Could not open <b>the index</b>"));
    EXPECT_EQ(message->property("textFormat").toInt(), int(Qt::PlainText));
    QQuickItem* ok = visible(window, "dialogAccept").value(0);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(text(ok), QStringLiteral("OK"));
    click(window, ok);
    EXPECT_FALSE(app->state().hasError());

    const QString tree = QDir::homePath() + QStringLiteral("/Documents");
    for (int i = 0; i < 12; ++i)
        TestEnv::writeFile(tree + QStringLiteral("/report-%1.pdf").arg(i), QByteArray(40000 + 1000 * i, 'x'));
    app->state().scanRun()->start(QStringList{tree});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return text(find(window, "scanButton")) == QStringLiteral("Stop Scan") || app->state().hasToast();
        },
        20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().hasToast(); }, 60000));
    EXPECT_TRUE(app->state().toastText().startsWith(QStringLiteral("Scan finished: 12 files")));
    EXPECT_EQ(text(find(window, "toastText")), app->state().toastText());
    EXPECT_EQ(text(find(window, "scanButton")), QStringLiteral("Scan"));
    EXPECT_FALSE(find(window, "toastUndo")->isVisible());
    save(window, "MainWindowTest-toast.png");
    // It goes by itself after its 3 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->state().hasToast(); }, 5000));

    // Ctrl+Z undoes only while a toast with a batch shows: here a batch the index does not
    // know, which puts nothing back.
    app->state().setToast(Toast(QStringLiteral("Moved 2 items to the Trash")));
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    QTest::qWait(200);
    EXPECT_EQ(app->state().toastText(), QStringLiteral("Moved 2 items to the Trash"));
    app->state().setToast(
        Toast(QStringLiteral("Moved 2 items to the Trash"), QStringLiteral("no-such-batch")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "toastUndo")->isVisible(); }, 2000));
    save(window, "MainWindowTest-undo.png");
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->state().toastText() == QStringLiteral("Restored 0 items"); }, 5000));
}

// The dialog that shows `title`, once it is visible.
QQuickItem* alertTitled(QQuickWindow* w, const QString& title) {
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QQuickItem* t : visible(w, "dialogTitle"))
                if (text(t) == title) found = t;
            return found != nullptr;
        },
        5000);
    return found;
}

// An expected case told under a title of its own; any other error under the general one.
TEST_F(Windows, AnErrorWithATitleOfItsOwnShowsIt) {
    const QString stayed = QStringLiteral("1 item stayed in the Trash");
    app->state().notices()->setError(
        QStringLiteral(
            "Could not restore:\n~/Downloads/file (1).zip: another item of that name is there now, so "
            "this one stayed in the Trash. Rename or move that item, then choose Put Back in History "
            "again."),
        stayed);
    for (const QSize size : {QSize(1440, 900), QSize(1024, 700)}) {
        window->resize(size);
        ASSERT_NE(alertTitled(window, stayed), nullptr);
        save(window, QStringLiteral("MainWindowTest-stayed-%1.png").arg(size.width()));
    }
    QQuickItem* ok = visible(window, "dialogAccept").value(0);
    ASSERT_NE(ok, nullptr);
    click(window, ok);
    EXPECT_FALSE(app->state().hasError());
    app->state().setError(QStringLiteral("Could not open the index"));
    EXPECT_NE(alertTitled(window, QStringLiteral("Something went wrong")), nullptr);
    EXPECT_EQ(app->state().errorTitle(), QString());
}

// A Trash move that could not remove its original says why, and where a whole copy had to stay;
// the long lines (a path in the Trash among them) wrap inside the alert at both window sizes.
TEST_F(Windows, AnAlertOfAnOriginalThatStayedReadsWell) {
    const QString texts[] = {
        QStringLiteral("Could not trash 1 item(s):\n~/robind/big.bin: It is on a read-only file system"),
        QStringLiteral(
            "Could not trash 1 item(s):\n~/src/web-dashboard/build: Part of it could not be removed "
            "(~/src/web-dashboard/build/assets/logo.png: Permission denied), so a whole copy stays at "
            "~/.local/share/Trash/files/build"),
    };
    int shot = 0;
    for (const QString& text : texts) {
        app->state().setError(text);
        for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
            window->resize(size);
            QQuickItem* title = alertTitled(window, QStringLiteral("Something went wrong"));
            ASSERT_NE(title, nullptr);
            QQuickItem* message =
                title->parentItem()->findChild<QQuickItem*>(QStringLiteral("dialogMessage"));
            ASSERT_NE(message, nullptr);
            const QRectF box = message->mapRectToScene(message->boundingRect());
            EXPECT_GE(box.left(), 0);
            EXPECT_LE(box.right(), size.width()) << text.toStdString();
            EXPECT_LE(box.bottom(), size.height()) << text.toStdString();
            save(window,
                 QStringLiteral("MainWindowTest-original-stayed-%1-%2.png").arg(++shot).arg(size.width()));
        }
        QQuickItem* ok = visible(window, "dialogAccept").value(0);
        ASSERT_NE(ok, nullptr);
        click(window, ok);
        EXPECT_FALSE(app->state().hasError());
    }
}

// The alert of an index of two names is long (two paths, what differs between them, what to do):
// at the smallest windows it stays whole, its button inside the window.
TEST_F(Windows, TheLongAlertOfAnIndexOfTwoNamesStaysInsideTheWindow) {
    const QString alert = QStringLiteral(
        "The index database cannot be read: /home/alex/.local/share/Plenko/index.sqlite has 2 names (hard "
        "links); its other name is /home/alex/Backups/2026-12-24/.local/share/Plenko/index.sqlite. The file "
        "is "
        "one, but SQLite keeps a write-ahead log and shared memory beside each name, so what is written "
        "under "
        "one name is not seen under another. Give the file one name again: copy it to a new name and move "
        "the "
        "copy over it, or remove the other name. Plenko shows nothing of the index until then.");
    app->state().setError(alert);
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        window->resize(size);
        QQuickItem* title = alertTitled(window, QStringLiteral("Something went wrong"));
        ASSERT_NE(title, nullptr);
        QQuickItem* ok = visible(window, "dialogAccept").value(0);
        ASSERT_NE(ok, nullptr);
        const QRectF button = ok->mapRectToScene(QRectF(0, 0, ok->width(), ok->height()));
        EXPECT_TRUE(QRectF(0, 0, size.width(), size.height()).contains(button))
            << size.width() << "x" << size.height() << ": the button is at " << button.y() << "+"
            << button.height();
        save(window, QStringLiteral("MainWindowTest-two-names-%1.png").arg(size.width()));
    }
}

TEST_F(Windows, AlertsOneAtATimeInTheMainWindow) {
    AlertQueue& alerts = app->alerts();
    EXPECT_EQ(alerts.host(), window);
    std::optional<int> first;
    std::optional<int> second;
    const auto answer = [](QCoro::Task<int> task, std::optional<int>& into) -> QCoro::Task<void> {
        into = co_await std::move(task);
    };
    QCoro::Task<void> a = answer(alerts.show({QStringLiteral("Plenko 2.0 is available"),
                                              QStringLiteral("You have 1.0."),
                                              {QStringLiteral("Download"), QStringLiteral("Later")}}),
                                 first);
    QCoro::Task<void> b =
        answer(alerts.show({QStringLiteral("Couldn't check for updates"), QString(), {}}), second);

    QQuickItem* title = alertTitled(window, QStringLiteral("Plenko 2.0 is available"));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(texts(visible(window, "dialogTitle")).contains(QStringLiteral("Couldn't check for updates")))
        << "the second waits for the first";
    QQuickItem* dialog = title->parentItem();
    EXPECT_EQ(text(dialog->findChild<QQuickItem*>(QStringLiteral("dialogAccept"))),
              QStringLiteral("Download"));
    EXPECT_EQ(text(dialog->findChild<QQuickItem*>(QStringLiteral("dialogReject"))), QStringLiteral("Later"));
    save(window, "MainWindowTest-alert.png");
    // Escape presses the last button.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.has_value(); }, 2000));
    EXPECT_EQ(*first, 1);

    title = alertTitled(window, QStringLiteral("Couldn't check for updates"));
    ASSERT_NE(title, nullptr);
    QQuickItem* ok = title->parentItem()->findChild<QQuickItem*>(QStringLiteral("dialogAccept"));
    EXPECT_EQ(text(ok), QStringLiteral("OK"));
    EXPECT_FALSE(title->parentItem()->findChild<QQuickItem*>(QStringLiteral("dialogReject"))->isVisible());
    click(window, ok);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 2000));
    EXPECT_EQ(*second, 0);
    EXPECT_FALSE(alerts.shown());

    // The photo library's questions come the same way; the accepting button is the default.
    AlertPhotosConfirmer confirmer(alerts);
    std::optional<bool> allowed;
    const auto confirm = [&]() -> QCoro::Task<void> {
        allowed = co_await confirmer.confirm(QStringLiteral("Allow Plenko to change your photo library?"),
                                             QStringLiteral("Allow"), QStringLiteral("Don't Allow"));
    };
    for (const bool accept : {true, false}) {
        allowed.reset();
        QCoro::Task<void> asked = confirm();
        title = alertTitled(window, QStringLiteral("Allow Plenko to change your photo library?"));
        ASSERT_NE(title, nullptr);
        click(window, title->parentItem()->findChild<QQuickItem*>(accept ? "dialogAccept" : "dialogReject"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.has_value(); }, 2000));
        EXPECT_EQ(*allowed, accept);
        (void)QTest::qWaitFor([&] { return !title->isVisible(); }, 2000);
    }

    // An alert left unanswered when the application goes gives -1.
    std::optional<int> left;
    QCoro::Task<void> c = answer(alerts.show({QStringLiteral("Plenko is up to date"), QString(), {}}), left);
    ASSERT_NE(alertTitled(window, QStringLiteral("Plenko is up to date")), nullptr);
    app.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return left.has_value(); }, 2000));
    EXPECT_EQ(*left, -1);
}

TEST_F(Windows, ADecidedPhotosRequestOpensThePermissionsTab) {
    Defaults::standard().set(QStringLiteral("photosAccess"), QStringLiteral("denied"));
    root->permissions().requestPhotos();
    QQuickWindow* settings = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (settings = app->settingsWindow()) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(settings->property("tabTitle").toString(), QStringLiteral("Permissions"));
    // Other addresses of the application's scheme open nothing.
    delete settings;
    app->openLink(QUrl(QStringLiteral("plenko:elsewhere")));
    EXPECT_EQ(app->settingsWindow(), nullptr);
    Defaults::standard().remove(QStringLiteral("photosAccess"));
}

TEST_F(Windows, AboutAndDocuments) {
    app->openWindow(QStringLiteral("about"));
    QQuickWindow* about = app->aboutWindow();
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    EXPECT_EQ(about->title(), QStringLiteral("About Plenko"));
    EXPECT_EQ(about->minimumSize(), about->maximumSize());  // cannot be resized
    EXPECT_EQ(about->width(), 420);
    EXPECT_TRUE(text(find(about, "aboutVersion")).startsWith(QStringLiteral("Version ")));
    EXPECT_EQ(text(find(about, "aboutTagline")),
              QStringLiteral(
                  "See what fills your computer, and free space safely. Everything runs on this computer."));
    EXPECT_EQ(text(find(about, "website")), QStringLiteral("Website"));  // this build has no web site
    EXPECT_FALSE(text(find(about, "copyright")).isEmpty());
    save(about, "MainWindowTest-about.png");

    click(about, find(about, "licenseAgreement"));
    QQuickWindow* eula = app->docWindow(QStringLiteral("EULA"));
    ASSERT_NE(eula, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(eula));
    EXPECT_EQ(eula->title(), QStringLiteral("License Agreement"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !named(eula, "h1").isEmpty(); }));
    EXPECT_EQ(text(find(eula, "h1")), QStringLiteral("Plenko License Agreement"));
    app->openWindow(QStringLiteral("doc"), QStringLiteral("EULA"));  // the same window comes forward
    EXPECT_EQ(app->docWindow(QStringLiteral("EULA")), eula);

    app->openWindow(QStringLiteral("doc"), QStringLiteral("PRIVACY"));
    QQuickWindow* privacy = app->docWindow(QStringLiteral("PRIVACY"));
    ASSERT_NE(privacy, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(privacy));
    EXPECT_EQ(privacy->title(), QStringLiteral("Privacy Policy"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !named(privacy, "cell").isEmpty(); }));
    save(privacy, "MainWindowTest-privacy.png");

    app->openWindow(QStringLiteral("doc"), QStringLiteral("README"));
    QQuickWindow* other = app->docWindow(QStringLiteral("README"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(other));
    EXPECT_EQ(other->title(), QStringLiteral("Plenko"));
    QList<QQuickItem*> lines;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !(lines = named(other, "text")).isEmpty(); }));
    ASSERT_EQ(lines.size(), 1);
    // Text lines are drawn from Markdown, which the view hands back with its paragraph end.
    EXPECT_EQ(lines.front()->property("text").toString().trimmed().toStdString(),
              "This document is missing from the app.");

    app->openWindow(QStringLiteral("settings"));
    ASSERT_NE(app->mainWindow(), nullptr);
    app->openWindow(QStringLiteral("nonsense"));  // ignored
    QTest::qWait(100);
}

// The share of pure black pixels in `picture`; 1 for a null picture.
double blackShare(const QImage& picture) {
    if (picture.isNull()) return 1;
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    qint64 black = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if ((line[x] & 0xffffff) == 0) ++black;
    }
    return double(black) / (qint64(rgb.width()) * rgb.height());
}

// The About window opened from the Help menu again and again, after the settings window, a
// document and a second main window: each time it draws its content, not only black. In an X
// server (PLENKO_TEST_QPA=xcb) the picture is the one on the screen, read back from the
// window system; offscreen it is the scene as drawn.
TEST_F(Windows, AboutFromTheHelpMenuDrawsEveryTime) {
    auto itemsOf = [&](const char* className, const char* label) {
        QList<QQuickItem*> out;
        for (QQuickItem* i : window->findChildren<QQuickItem*>())
            if (i->inherits(className) && i->isVisible() && i->width() > 0 &&
                i->property("text").toString() == QLatin1String(label))
                out.append(i);
        return out;
    };
    auto picture = [](QQuickWindow* w) {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) return w->grabWindow();
        return w->screen()->grabWindow(w->winId()).toImage();
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) app->openWindow(QStringLiteral("settings"), QStringLiteral("Protected"));
        if (round == 3) app->openWindow(QStringLiteral("doc"), QStringLiteral("EULA"));
        if (round == 4) app->openWindow(QStringLiteral("main"));
        // A window manager may keep the focus on the window just opened; the clicks reach the
        // main window all the same.
        window->requestActivate();
        QList<QQuickItem*> help = itemsOf("QQuickMenuBarItem", "&Help");
        ASSERT_EQ(help.size(), 1);
        click(window, help.front());
        QList<QQuickItem*> about;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                about = itemsOf("QQuickMenuItem", "About Plenko");
                return about.size() == 1 && about.front()->parentItem() && about.front()->window() == window;
            },
            10000));
        // The menu opens with a transition: the item takes the click once it is in place.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                QQuickItem* menu = about.front()->parentItem();
                return menu && menu->opacity() >= 1 &&
                       menu->mapRectToScene(menu->boundingRect())
                           .contains(about.front()->mapRectToScene(about.front()->boundingRect()));
            },
            10000));
        click(window, about.front());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return app->aboutWindow() && app->aboutWindow()->isExposed(); }, 10000));
        QQuickWindow* w = app->aboutWindow();
        QImage shown;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = picture(w);
                return blackShare(shown) < 0.2;
            },
            20000))
            << "black share " << blackShare(shown);
        save(w, QStringLiteral("MainWindowTest-about-%1.png").arg(round));
        // Every other round closes it; the rest open it again over itself.
        if (round % 2 == 0) {
            w->close();
            ASSERT_TRUE(QTest::qWaitFor([&] { return app->aboutWindow() == nullptr; }, 10000));
        }
    }
}

// The settings window over the real core: seven tabs, placeholders for those still to be
// built, and on "Protected" a "Don't scan" rule that the path test then reports, until the
// rule is deleted again.
TEST_F(Windows, SettingsProtectedTabOverTheRealCore) {
    app->openWindow(QStringLiteral("settings"), QStringLiteral("Protected"));
    QQuickWindow* settings = app->settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    settings->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    EXPECT_EQ(settings->size(), QSize(620, 620));
    QStringList tabs;
    for (QQuickItem* t : visible(settings, "settingsTab")) tabs.append(text(t));
    EXPECT_EQ(tabs, (QStringList{QStringLiteral("Scanning"), QStringLiteral("Protected"),
                                 QStringLiteral("Permissions"), QStringLiteral("Ilvo"),
                                 QStringLiteral("Search & AI"), QStringLiteral("Downloads"),
                                 QStringLiteral("Data")}));
    EXPECT_EQ(settings->property("tabTitle").toString(), QStringLiteral("Protected"));

    // The rows of one kind's section (the core's own rules include a flag rule for
    // ~/Downloads/*.dmg).
    auto rowsOf = [&](const QString& title) {
        QList<QQuickItem*> rows;
        for (QQuickItem* section : named(settings, "kindSection"))
            if (section->property("title").toString() == title)
                for (QQuickItem* row : namedBelow({section}, "ruleRow"))
                    if (row->isVisible()) rows.append(row);
        return rows;
    };
    auto excluded = [&] {
        QStringList out;
        for (QQuickItem* r : rowsOf(QStringLiteral("Don't scan"))) out.append(text(r));
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rowsOf(QStringLiteral("Never suggest")).isEmpty(); }));
    EXPECT_TRUE(texts(rowsOf(QStringLiteral("Never suggest"))).contains(QStringLiteral("/run")));
    QList<QQuickItem*> kinds = visible(settings, "segment");
    ASSERT_EQ(kinds.size(), 3);
    click(settings, kinds[1]);  // "Don't scan"
    click(settings, find(settings, "patternField"));
    typeText(settings, QStringLiteral("~/Downloads/*.dmg"));
    click(settings, find(settings, "addPattern"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return excluded().contains(QStringLiteral("~/Downloads/*.dmg")); }));
    save(settings, "SettingsView-Protected.png");

    QQuickItem* field = find(settings, "testField");
    scrollTo(settings, "rulesView", field);
    // The three answers of a new test, once they have arrived.
    auto testAnswers = [&] {
        click(settings, find(settings, "testButton"));
        QStringList answers;
        (void)QTest::qWaitFor([&] {
            answers = texts(visible(settings, "testAnswer"));
            return answers.size() == 3;
        });
        return answers;
    };
    click(settings, field);
    typeText(settings, QStringLiteral("~/Downloads/x.dmg"));
    EXPECT_TRUE(testAnswers().contains(QStringLiteral("Not scanned")));

    QQuickItem* added = nullptr;
    for (QQuickItem* row : rowsOf(QStringLiteral("Don't scan")))
        if (text(row) == QStringLiteral("~/Downloads/*.dmg")) added = row;
    ASSERT_NE(added, nullptr);
    scrollTo(settings, "rulesView", added);
    click(settings, added->findChild<QQuickItem*>(QStringLiteral("ruleDelete")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !excluded().contains(QStringLiteral("~/Downloads/*.dmg")); }));
    // The earlier answers stay until the next test, which now reads "Scanned".
    scrollTo(settings, "rulesView", field);
    ASSERT_TRUE(QTest::qWaitFor([&] { return testAnswers().contains(QStringLiteral("Scanned")); }));

    // The Ilvo tab, with no model on disk.
    app->openWindow(QStringLiteral("settings"), QStringLiteral("Ilvo"));
    EXPECT_EQ(settings->property("tabTitle").toString(), QStringLiteral("Ilvo"));
    EXPECT_EQ(visible(settings, "ilvoSettingsTab").size(), 1);
    EXPECT_EQ(text(find(settings, "ilvoStatusText")), QStringLiteral("Not installed"));
    save(settings, "SettingsView-Ilvo.png");
    // The Search & AI tab over the application's runner, with no model on disk.
    app->openWindow(QStringLiteral("settings"), QStringLiteral("Search & AI"));
    EXPECT_EQ(settings->property("tabTitle").toString(), QStringLiteral("Search & AI"));
    EXPECT_EQ(visible(settings, "searchAISettings").size(), 1);
    EXPECT_EQ(text(find(settings, "indexStatus")), QStringLiteral("Not installed"));
    EXPECT_EQ(visible(settings, "variantRow").size(), 3);
    save(settings, "SettingsView-search.png");
    // The Downloads tab: the optional-downloads pane.
    app->openWindow(QStringLiteral("settings"), QStringLiteral("Downloads"));
    EXPECT_EQ(visible(settings, "extrasPanel").size(), 1);
    save(settings, "SettingsView-downloads.png");
}

// The main window's size and place were lost at each quit: a new main window opens where the
// last one was (as far as the screen it was on still holds it), maximised if it was, and the
// settings window opens inside the screen's free area.
TEST_F(Windows, TheMainWindowComesBackWhereItWasAfterARestart) {
    const QRect area = window->screen()->availableGeometry();
    const QRect moved(area.left() + 40, area.top() + 50, 990, 650);
    window->setGeometry(moved);
    const auto stored = [] {
        return WindowPlacement::fromStored(Defaults::standard().object(PlenkoApp::kMainWindowFrameKey));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() && stored()->first == window->geometry(); }, 5000));
    EXPECT_FALSE(stored()->second);

    app->openWindow(QStringLiteral("settings"));
    QQuickWindow* settings = app->settingsWindow();
    ASSERT_TRUE(settings && QTest::qWaitForWindowExposed(settings));
    // The offscreen screen (800 by 600) is smaller than the window: its top left stays on it.
    EXPECT_TRUE(area.contains(settings->geometry().topLeft()));
    EXPECT_EQ(settings->screen(), window->screen());

    // A restart: the windows and the state go, and a new application opens its main window.
    const QRect expected = *WindowPlacement::restored(stored()->first, window->minimumSize(),
                                                      WindowPlacement::kFrameGuess, {area});
    app.reset();
    root.reset();
    startApp();
    EXPECT_EQ(window->geometry(), expected);

    // Maximised, it opens maximised again.
    window->setWindowStates(Qt::WindowMaximized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() && stored()->second; }, 5000));
    app.reset();
    root.reset();
    startApp();
    EXPECT_TRUE(window->windowStates() & Qt::WindowMaximized);
}

// The settings window opened centred over the main window every time: it opens where it was
// left, also after a restart, as far as a screen still holds that place.
TEST_F(Windows, TheSettingsWindowOpensWhereItWasLeft) {
    const QRect area = window->screen()->availableGeometry();
    const auto open = [this] {
        app->openWindow(QStringLiteral("settings"));
        QPointer<QQuickWindow> shown = app->settingsWindow();
        EXPECT_TRUE(shown && QTest::qWaitForWindowExposed(shown));
        return shown;
    };
    const auto close = [](QPointer<QQuickWindow>& shown) {
        shown->close();
        // Deleted once closed; the next opening makes a new window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown; }, 5000));
    };
    const auto stored = [] {
        return WindowPlacement::fromStored(Defaults::standard().object(PlenkoApp::kSettingsWindowFrameKey));
    };
    QPointer<QQuickWindow> settings = open();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->title(), QStringLiteral("Settings")) << "the title follows no tab";
    const QPoint moved = area.topLeft() + QPoint(30, 20);
    settings->setPosition(moved);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored() && stored()->first.topLeft() == moved; }, 5000));
    // Where a screen holds it: the offscreen screen (800 by 600) is lower than the window.
    const QPoint expected = WindowPlacement::restored(QRect(moved, settings->size()), settings->minimumSize(),
                                                      WindowPlacement::kFrameGuess, {area})
                                ->topLeft();
    close(settings);
    settings = open();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->position(), expected) << "opened again";
    close(settings);

    app.reset();
    root.reset();
    startApp();
    settings = open();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->position(), expected) << "after a restart";
    close(settings);

    // A place no screen holds now: over the main window, inside the screen.
    Defaults::standard().set(PlenkoApp::kSettingsWindowFrameKey,
                             WindowPlacement::toStored(QRect(-5000, -5000, 620, 620), false));
    settings = open();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(area.contains(settings->position())) << settings->x() << "," << settings->y();
}

}  // namespace
