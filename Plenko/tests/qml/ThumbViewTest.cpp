// The thumbnail square as far as it is built: the type symbol read from a path's name (a
// folder from the file system, a Photos item by its file name), and the view, which takes its
// side as its size and names a symbol the module can draw.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <memory>

#include "SymbolIcon.h"
#include "TestMain.h"
#include "ThumbIcon.h"

TEST(ThumbIcon, SymbolByTypeOfTheName) {
    const QString folder = TestEnv::freshDir(QStringLiteral("thumb.jpg"));  // a folder named like a picture
    const struct {
        QString path;
        const char* symbol;
    } cases[] = {
        {QStringLiteral("/x/IMG_1.JPG"), "photo"},
        {QStringLiteral("/x/clip.mov"), "film"},
        {QStringLiteral("/x/song.flac"), "waveform"},
        {QStringLiteral("/x/notes.txt"), "doc.text"},
        {QStringLiteral("/x/report.pdf"), "doc.text"},
        {QStringLiteral("/x/backup.tar.gz"), "archivebox"},
        {QStringLiteral("/x/a.zip"), "archivebox"},
        {QStringLiteral("/x/blob"), "doc"},
        {QString(), "doc"},
        {folder, "folder"},
        {QStringLiteral("photos://AB-12/IMG_1.HEIC"), "photo"},
        {QStringLiteral("photos://AB-12/clip.mp4"), "film"},
        {QStringLiteral("photos://AB-12"), "photo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThumbIcon::symbol(c.path).toStdString(), c.symbol) << c.path.toStdString();
        EXPECT_TRUE(SymbolIcon::hasDrawing(ThumbIcon::symbol(c.path))) << c.path.toStdString();
    }
}

TEST(ThumbView, TakesItsSideAndShowsTheTypeSymbol) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Plenko
ThumbView { path: "/x/clip.mkv"; side: 30 }
)",
                      QUrl(QStringLiteral("qrc:/Plenko/ThumbViewHarness.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* view = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->implicitWidth(), 30);
    EXPECT_EQ(view->implicitHeight(), 30);
    auto* symbol = view->findChild<SymbolIcon*>(QStringLiteral("thumbSymbol"));
    ASSERT_TRUE(symbol);
    EXPECT_EQ(symbol->name(), QStringLiteral("film"));
    view->setProperty("path", QStringLiteral("/x/a.png"));
    EXPECT_EQ(symbol->name(), QStringLiteral("photo"));
}
