// The file and folder pickers of the application, headless: the offscreen platform has no
// native dialogs, so each opens Qt Quick's own, as on a desktop without a dialog bridge (where
// a missing module once crashed "Add Files…"). Each picker is opened by its own button, must
// show a dialog and close again; any QML warning fails the test. A picker whose dialog cannot
// be made (a module missing) shows why, and the window goes on working.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>

#include "AppState.h"
#include "AppWindows.h"
#include "QuickProbe.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

class Pickers : public appwindows::AppWindowTest {
  protected:
    // The settings window, open on the tab titled `tab`.
    QQuickWindow* settingsOn(const QString& tab) {
        if (!app->settingsWindow() || !app->settingsWindow()->isVisible())
            QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);  // Settings…
        QQuickWindow* s = nullptr;
        if (!QTest::qWaitFor([&] { return (s = app->settingsWindow()) && s->isExposed(); }, 10000))
            return nullptr;
        for (QQuickItem* t : named(s, "settingsTab"))
            if (text(t) == tab) click(s, t);
        return s;
    }

    // The file and folder dialogs' current row showed its name white on a pale tint of the
    // highlight (the folder dialog's list was never re-tinted): the name must stand out from the
    // row (a contrast of at least 4.5 to 1). Returns how many current rows were looked at.
    static int expectReadableCurrentRow(QQuickWindow* w) {
        const auto luminance = [](const QColor& c) {
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const QList<QQuickItem*> rows = currentRows(w);
        for (QQuickItem* row : rows) {
            const auto* background = row->property("background").value<QQuickItem*>();
            const QColor under = background ? background->property("color").value<QColor>() : QColor();
            QColor name;
            QList<QQuickItem*> parts{row};
            for (qsizetype k = 0; k < parts.size(); ++k) parts.append(parts[k]->childItems());
            for (QQuickItem* p : parts)
                if (p != row && p->property("text").toString() == row->property("fileName").toString())
                    name = p->property("color").value<QColor>();
            EXPECT_TRUE(under.isValid() && name.isValid()) << "the row shows its name on its background";
            const double a = luminance(under) + 0.05, b = luminance(name) + 0.05;
            EXPECT_GE(std::max(a, b) / std::min(a, b), 4.5)
                << name.name().toStdString() << " on " << under.name().toStdString();
        }
        return int(rows.size());
    }
    // The current rows of the file and folder dialogs `w` shows.
    static QList<QQuickItem*> currentRows(QQuickWindow* w) {
        QList<QQuickItem*> all{w->contentItem()}, rows;
        for (qsizetype k = 0; k < all.size(); ++k) all.append(all[k]->childItems());
        for (QQuickItem* row : all)
            if ((row->objectName().startsWith(QLatin1String("fileDialogDelegate")) ||
                 row->objectName().startsWith(QLatin1String("folderDialogDelegate"))) &&
                row->isVisible() && row->property("highlighted").toBool())
                rows.append(row);
        return rows;
    }
    int readableRows = 0;
    int lastRows = 0;  // the current rows the last dialog opened showed

    // Whether a dialog's list is known to have entries, so that its current row is waited for
    // (the list reads its folder off the GUI thread).
    enum class Rows { whatShows, awaited };

    // Runs the press handler of `button` (what a click runs), then expects the picker named
    // `picker` to show its dialog; closes it again. The picture is saved as PickersTest-
    // `picker`, or `shot` when given.
    void expectOpens(QQuickWindow* w, QQuickItem* button, const char* picker, Rows rows = Rows::whatShows,
                     QString shot = {}) {
        SCOPED_TRACE(picker);
        ASSERT_NE(button, nullptr);
        QQuickItem* item = find(w, picker);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QMetaObject::invokeMethod(button, "clicked");
        // Some ask the desktop's portal first and open the dialog when it cannot answer.
        const auto made = [&] {
            return item->property("dialog").value<QObject*>() ||
                   !item->property("failure").toString().isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(made(), 10000);
        auto* dialog = item->property("dialog").value<QObject*>();
        ASSERT_NE(dialog, nullptr) << item->property("failure").toString().toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 5000);
        if (rows == Rows::awaited) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !currentRows(w).isEmpty(); }, 10000));
        }
        EXPECT_TRUE(frameDrawn(w));
        save(w, QStringLiteral("PickersTest-%1.png").arg(shot.isEmpty() ? QLatin1String(picker) : shot));
        lastRows = expectReadableCurrentRow(w);
        readableRows += lastRows;
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    }
};

TEST_F(Pickers, ShrinkMediaPickersOpenADialog) {
    // Shrink Media: "Add Files…", then the output folder of its settings.
    // Both open on a folder of folders, so that each has a current row.
    const QString folders = TestEnv::freshDir(QStringLiteral("pickers-folders"));
    for (const char* name : {"Exports", "Imports", "Prints"})
        QDir().mkpath(folders + u'/' + QLatin1String(name));
    QTest::keyClick(window, Qt::Key_6, Qt::ControlModifier);
    ASSERT_NE(find(window, "shrinkMediaView"), nullptr);
    ASSERT_NE(find(window, "addFilesPicker"), nullptr);
    find(window, "addFilesPicker")->setProperty("currentFolder", QUrl::fromLocalFile(folders));
    expectOpens(window, find(window, "addFilesButton"), "addFilesPicker", Rows::awaited);
    QQuickItem* settingsButton = find(window, "settingsButton");
    ASSERT_NE(settingsButton, nullptr);
    QMetaObject::invokeMethod(settingsButton, "clicked");
    QList<QQuickItem*> choices = named(window, "outputChoice");
    ASSERT_EQ(choices.size(), 3);
    for (QQuickItem* choice : choices)
        if (choice->property("text").toString() == QStringLiteral("Save to a folder"))
            QMetaObject::invokeMethod(choice, "clicked");
    EXPECT_GT(readableRows, 0) << "a file dialog showed a current row";
    root->mediaSettings().setFolder(folders);
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        SCOPED_TRACE(size.width());
        ASSERT_TRUE(resizeTo(window, size));
        expectOpens(window, find(window, "chooseFolderButton"), "outputFolderPicker", Rows::awaited,
                    QStringLiteral("outputFolderPicker-%1").arg(size.width()));
        EXPECT_GT(lastRows, 0) << "the folder dialog showed a current row";
    }
}

TEST_F(Pickers, SettingsPickersOpenADialog) {
    struct Case {
        const char* tab;
        const char* button;
        const char* picker;
    } cases[] = {{"Scanning", "addOtherFolder", "addFolderPicker"},  // "Add Other Folder…"
                 {"Protected", "chooseFolder", "ruleFolderPicker"},  // the rules editor's "Choose Folder…"
                 {"Data", "export-files", "exportPicker"}};          // "Export all files as CSV…"
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        QQuickWindow* s = settingsOn(QString::fromLatin1(c.tab));
        ASSERT_NE(s, nullptr);
        QQuickItem* button = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QQuickItem* b : visible(s, c.button)) button = b;
                return button != nullptr;
            },
            5000));
        expectOpens(s, button, c.picker);
    }
}

// Sends the pickers' dialog files to one that imports a module this system lacks, as on a
// system without the dialogs' QML modules.
class MissingModule : public QQmlAbstractUrlInterceptor {
  public:
    explicit MissingModule(QString replacement) : m_replacement(std::move(replacement)) {}
    QUrl intercept(const QUrl& url, DataType type) override {
        const QString name = url.fileName();
        if (type == QmlFile &&
            (name == QLatin1String("FilePickerFile.qml") || name == QLatin1String("FilePickerFolder.qml")))
            return QUrl::fromLocalFile(m_replacement);
        return url;
    }

  private:
    QString m_replacement;
};

TEST_F(Pickers, APickerWhoseDialogCannotBeMadeSaysSo) {
    const QString dir = TestEnv::freshDir(QStringLiteral("pickers-missing"));
    const QString file = TestEnv::writeFile(dir + QStringLiteral("/Dialog.qml"),
                                            "import QtQuick\nimport Qt.labs.nosuchmodule\nItem {}\n");
    MissingModule interceptor(file);
    QQmlEngine* engine = qmlEngine(window->contentItem());
    ASSERT_NE(engine, nullptr);
    engine->addUrlInterceptor(&interceptor);

    QTest::keyClick(window, Qt::Key_6, Qt::ControlModifier);  // Shrink Media
    QQuickItem* picker = find(window, "addFilesPicker");
    QQuickItem* button = find(window, "addFilesButton");
    ASSERT_NE(picker, nullptr);
    ASSERT_NE(button, nullptr);
    // Twice: the second press must not try again and fail worse.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QMetaObject::invokeMethod(button, "clicked");
        auto* alert = picker->findChild<QObject*>(QStringLiteral("pickerFailure"));
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert->property("opened").toBool(); }, 5000));
        EXPECT_EQ(picker->property("dialog").value<QObject*>(), nullptr);
        EXPECT_TRUE(picker->property("failure").toString().contains(QLatin1String("nosuchmodule")))
            << picker->property("failure").toString().toStdString();
        QStringList titles = texts(visible(window, "dialogTitle"));
        EXPECT_TRUE(titles.contains(QStringLiteral("Files can't be chosen here")))
            << titles.join('|').toStdString();
        if (round == 0) save(window, QStringLiteral("PickersTest-missing.png"));
        QQuickItem* ok = nullptr;
        for (QQuickItem* b : visible(window, "dialogAccept")) ok = b;
        ASSERT_NE(ok, nullptr);
        click(window, ok);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alert->property("opened").toBool(); }, 5000));
    }
    // The window goes on: another page opens.
    QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->state().page() == Page::home; }, 5000));
    engine->removeUrlInterceptor(&interceptor);

    // The one warning said why; nothing else was logged.
    QStringList others;
    for (const QString& w : warnings->warnings())
        if (!w.contains(QLatin1String("The file picker cannot open"))) others.append(w);
    EXPECT_LT(others.size(), warnings->warnings().size()) << "the failure was not logged";
    warnings = std::make_unique<TestEnv::WarningCollector>();
    for (const QString& w : others) warnings->add(w);
}

}  // namespace
