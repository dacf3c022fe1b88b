// The application's windows, headless, as PlenkoApp opens them over the real core on the
// test's home: the main window (sidebar, detail title, placeholder pages, Ctrl+1..8, the
// History button, the error alert, the toast after a scan), the About window and the legal
// documents. Any QML warning fails the test. Pictures of the main window with its toast and
// of the About window are saved beside the test binary (MainWindowTest-*.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <algorithm>

#include "AppState.h"
#include "Defaults.h"
#include "LegalDoc.h"
#include "PlenkoApp.h"
#include "TestMain.h"

namespace {

class Windows : public ::testing::Test {
  protected:
    void SetUp() override {
        warnings = std::make_unique<TestEnv::WarningCollector>();
        LegalDocs::setResourceDirForTesting(QStringLiteral(PLENKO_RESOURCES_DIR));
        // No first-run guide over the pictures.
        Defaults::standard().set(QStringLiteral("onboarded"), true);
        app = std::make_unique<PlenkoApp>(PlenkoApp::Options{false});
        app->start();
        window = app->mainWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }

    void TearDown() override {
        app.reset();
        LegalDocs::setResourceDirForTesting(QString());
        const QStringList seen = warnings->warnings();
        warnings.reset();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
    }

    // Every item of a window named `name`, through the visual tree (list delegates have no
    // object parent) and popups' object children.
    static QList<QQuickItem*> named(QQuickWindow* w, const char* name) {
        QList<QQuickItem*> out;
        QList<QQuickItem*> todo{w->contentItem()};
        for (QQuickItem* i : w->findChildren<QQuickItem*>()) todo.append(i);
        QSet<QQuickItem*> seen;
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeLast();
            if (!i || seen.contains(i)) continue;
            seen.insert(i);
            if (i->objectName() == QLatin1String(name)) out.append(i);
            todo.append(i->childItems());
        }
        return out;
    }
    static QQuickItem* find(QQuickWindow* w, const char* name) { return named(w, name).value(0); }
    static QList<QQuickItem*> visible(QQuickWindow* w, const char* name) {
        QList<QQuickItem*> out;
        for (QQuickItem* i : named(w, name))
            if (i->isVisible()) out.append(i);
        std::sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return out;
    }
    static QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
    static void click(QQuickWindow* w, QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
    static void save(QQuickWindow* w, const char* name) {
        QTest::qWait(400);  // animations settle
        const QImage picture = w->grabWindow();
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                 QString::fromLatin1(name)));
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<PlenkoApp> app;
    QQuickWindow* window = nullptr;
};

TEST_F(Windows, MainWindowSidebarAndPages) {
    EXPECT_EQ(window->title(), QStringLiteral("Home"));
    EXPECT_EQ(window->minimumSize(), QSize(980, 640));
    QStringList rows;
    for (QQuickItem* i : visible(window, "rowTitle")) rows.append(text(i));
    EXPECT_EQ(rows, (QStringList{"Home", "Clean Up", "Browse", "Similar Photos", "Memories", "Shrink Media",
                                 "Shrink Documents"}));
    EXPECT_EQ(text(visible(window, "sectionHeader").value(0)), QStringLiteral("Shrink"));
    EXPECT_EQ(text(find(window, "placeholderTitle")), QStringLiteral("Home"));
    EXPECT_EQ(text(find(window, "placeholderText")), QStringLiteral("Not built yet"));
    EXPECT_EQ(text(find(window, "scanButton")), QStringLiteral("Scan"));

    // Ctrl+1 to Ctrl+8 go to the pages in order, History last.
    const QStringList titles{"Home",     "Clean Up",     "Browse",           "Similar Photos",
                             "Memories", "Shrink Media", "Shrink Documents", "History"};
    for (int i = 7; i >= 0; --i) {
        QTest::keyClick(window, Qt::Key(Qt::Key_1 + i), Qt::ControlModifier);
        EXPECT_EQ(app->state().pageName(), Pages::rawValue(Pages::allCases()[i])) << i;
        EXPECT_EQ(text(find(window, "pageTitle")), titles[i]);
        EXPECT_EQ(text(find(window, "placeholderTitle")), titles[i]);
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
    app->state().setToast(Toast(QStringLiteral("Moved 2 items to the Trash"), QStringLiteral("no-such-batch")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(window, "toastUndo")->isVisible(); }, 2000));
    save(window, "MainWindowTest-undo.png");
    QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->state().toastText() == QStringLiteral("Restored 0 items"); }, 5000));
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
              QStringLiteral("See what fills your Mac, and free space safely. Everything runs on this Mac."));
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

}  // namespace
