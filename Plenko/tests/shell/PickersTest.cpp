// The file and folder pickers of the application, headless: the offscreen platform has no
// native dialogs, so each opens Qt Quick's own, as on a desktop without a dialog bridge (where
// a missing module once crashed "Add Files…"). Each picker is opened by its own button, must
// show a dialog and close again; any QML warning fails the test.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "AppWindows.h"
#include "QuickProbe.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

class Pickers : public appwindows::AppWindowTest {
  protected:
    // Runs the press handler of `button` (what a click runs), then expects the picker named
    // `picker` to show its dialog; closes it again.
    void expectOpens(QQuickWindow* w, QQuickItem* button, const char* picker) {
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
        save(w, QStringLiteral("PickersTest-%1.png").arg(QLatin1String(picker)));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    }
};

TEST_F(Pickers, ShrinkMediaPickersOpenADialog) {
    // Shrink Media: "Add Files…", then the output folder of its settings.
    QTest::keyClick(window, Qt::Key_6, Qt::ControlModifier);
    ASSERT_NE(find(window, "shrinkMediaView"), nullptr);
    expectOpens(window, find(window, "addFilesButton"), "addFilesPicker");
    QQuickItem* settingsButton = find(window, "settingsButton");
    ASSERT_NE(settingsButton, nullptr);
    QMetaObject::invokeMethod(settingsButton, "clicked");
    QList<QQuickItem*> choices = named(window, "outputChoice");
    ASSERT_EQ(choices.size(), 3);
    for (QQuickItem* choice : choices)
        if (choice->property("text").toString() == QStringLiteral("Save to a folder"))
            QMetaObject::invokeMethod(choice, "clicked");
    expectOpens(window, find(window, "chooseFolderButton"), "outputFolderPicker");
}

}  // namespace
