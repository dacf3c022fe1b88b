// The thumbnail square: the type symbol read from a path's name (a folder from the file
// system, a Photos item by its file name); the view, which takes its side as its size, shows
// the symbol at once and then the store's picture, fitted or cropped; the provider's
// addresses; loading again on an epoch bump but not on a side change; the last path's picture
// winning over an earlier one. Picture: ThumbViewTest-grid.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "MediaFixtures.h"
#include "QuickProbe.h"
#include "SymbolIcon.h"
#include "TestMain.h"
#include "ThumbIcon.h"
#include "ThumbProvider.h"
#include "ThumbStore.h"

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

TEST(ThumbProvider, AddressesRoundTrip) {
    const QString path = QStringLiteral("/x/a b/#1?%.jpg");
    const QString source = Thumbs::source(path, 72, 3);
    ASSERT_TRUE(source.startsWith(QStringLiteral("image://thumb/72/3/")));
    const auto request = ThumbProvider::parse(source.mid(QStringLiteral("image://thumb/").size()));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, path);
    EXPECT_EQ(request->side, 72);
    EXPECT_EQ(Thumbs::source(QString(), 72, 0), QString());
    EXPECT_FALSE(ThumbProvider::parse(QStringLiteral("72/3/")));
    EXPECT_FALSE(ThumbProvider::parse(QStringLiteral("wide/3/x")));
}

namespace {

class ThumbWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("thumbs"));
        engine.addImportPath(QStringLiteral("qrc:/"));
    }

    // A window of ThumbViews, one row per side, over `paths`; `fill` for every second column.
    QQuickWindow* show(const QStringList& paths, const QList<int>& sides) {
        QString rows;
        for (int side : sides) {
            rows += QStringLiteral("Row { spacing: 12\n");
            for (int i = 0; i < paths.size(); ++i)
                rows += QStringLiteral(
                            "Rectangle { width: %1; height: %1; color: Theme.window; border.color: "
                            "Theme.separator;"
                            " ThumbView { objectName: \"thumb\"; anchors.fill: parent; side: %1; fill: %2;"
                            " path: \"%3\" } }\n")
                            .arg(side)
                            .arg(i % 2 ? QStringLiteral("true") : QStringLiteral("false"), paths[i]);
            rows += QStringLiteral("}\n");
        }
        component = std::make_unique<QQmlComponent>(&engine);
        component->setData(
            QStringLiteral("import QtQuick\nimport QtQuick.Window\nimport Plenko\n"
                           "Window { visible: true; color: Theme.window; width: col.width + 40;"
                           " height: col.height + 40\n Column { id: col; x: 20; y: 20; spacing: 12\n%1} }")
                .arg(rows)
                .toUtf8(),
            QUrl(QStringLiteral("qrc:/Plenko/ThumbGridHarness.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component->create()));
        EXPECT_TRUE(window) << component->errorString().toStdString();
        if (window) EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window.get();
    }

    QList<QQuickItem*> thumbs() { return QuickProbe::named(window.get(), "thumb"); }
    static QQuickItem* image(QQuickItem* thumb) {
        return thumb->findChild<QQuickItem*>(QStringLiteral("thumbImage"));
    }
    static bool ready(QQuickItem* thumb) { return image(thumb)->property("status").toInt() == 1; }
    bool allReady() {
        for (QQuickItem* t : thumbs())
            if (!ready(t)) return false;
        return true;
    }
    // The colour at a point of `thumb`, in its own coordinates.
    QColor at(QQuickItem* thumb, QPointF point) {
        const QImage grab = window->grabWindow();
        const QPointF p = thumb->mapToScene(point);
        return grab.pixelColor(int(p.x()), int(p.y()));
    }

    QString dir;
    QQmlEngine engine;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(ThumbWindow, PicturesFitOrFillAndTheLastPathWins) {
    const QString wide = dir + QStringLiteral("/wide.jpg");
    const QString green = dir + QStringLiteral("/green.jpg");
    ASSERT_TRUE(fixtures::writeImage(wide, fixtures::ramp(800, 400, Qt::red)));
    ASSERT_TRUE(fixtures::writeImage(green, fixtures::ramp(600, 600, Qt::green)));
    ASSERT_TRUE(show({wide, wide}, {128}));
    QList<QQuickItem*> views = thumbs();
    ASSERT_EQ(views.size(), 2);
    // The fitted view first.
    if (views[0]->property("fill").toBool()) std::swap(views[0], views[1]);
    // The symbol shows until the picture arrives.
    EXPECT_TRUE(views[0]->findChild<QQuickItem*>(QStringLiteral("thumbTile"))->isVisible() ||
                ready(views[0]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return allReady(); }, 10000));
    EXPECT_FALSE(views[0]->findChild<QQuickItem*>(QStringLiteral("thumbTile"))->isVisible());
    // Fitted: the band above a wide picture shows the grey behind; filled: the red picture
    // reaches into it (the ramp has white bands of its own at its top and bottom).
    EXPECT_GT(at(views[0], {120, 20}).green(), 150);
    EXPECT_LT(at(views[1], {120, 40}).green(), 100);
    EXPECT_LT(at(views[0], {120, 64}).green(), 100);
    EXPECT_GT(at(views[0], {120, 64}).red(), 180);

    // A side change keeps the address; an epoch bump asks again; another path replaces the
    // picture, even when the path changes again before the first answer.
    const QString before = views[0]->property("source").toString();
    views[0]->setProperty("side", 120);
    EXPECT_EQ(views[0]->property("source").toString(), before);
    ThumbStore::bumpEpoch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return views[0]->property("source").toString() != before; }, 2000));
    views[0]->setProperty("path", wide + QStringLiteral(".missing.jpg"));
    views[0]->setProperty("path", green);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready(views[0]); }, 10000));
    QTest::qWait(200);
    EXPECT_GT(at(views[0], {120, 64}).green(), 180);
    EXPECT_LT(at(views[0], {120, 64}).red(), 100);
}

TEST_F(ThumbWindow, GridOfKinds) {
    QStringList paths;
    const auto add = [&](const QString& name) {
        return paths.append(dir + QLatin1Char('/') + name), paths.back();
    };
    ASSERT_TRUE(fixtures::writeImage(add(QStringLiteral("photo.jpg")),
                                     fixtures::ramp(900, 600, QColor(40, 140, 230))));
    const QString rotated = add(QStringLiteral("rotated.jpg"));
    ASSERT_TRUE(fixtures::writeImage(rotated, fixtures::ramp(600, 300, QColor(230, 120, 40))));
    ASSERT_TRUE(fixtures::addExif(rotated, QImage(), 6));
    ASSERT_TRUE(fixtures::writeHeic(add(QStringLiteral("photo.heic")),
                                    fixtures::ramp(640, 480, QColor(90, 200, 120))));
    ASSERT_TRUE(fixtures::writeDng(add(QStringLiteral("raw.dng")), 96, 64));
    ASSERT_TRUE(fixtures::writePdf(add(QStringLiteral("report.pdf"))));
    ASSERT_TRUE(fixtures::writeClip(add(QStringLiteral("clip.mov")), 1.0));
    ASSERT_TRUE(fixtures::writeAnimatedGif(
        add(QStringLiteral("loop.gif")),
        {fixtures::ramp(120, 80, Qt::magenta), fixtures::ramp(120, 80, Qt::cyan)}, 100));
    ASSERT_TRUE(fixtures::writeMp3(add(QStringLiteral("song.mp3")), {}));
    QDir().mkpath(add(QStringLiteral("Folder")));
    TestEnv::writeFile(add(QStringLiteral("blob.xyz")), QByteArray(100, 'x'));
    ASSERT_TRUE(show(paths, {40, 72, 128}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return allReady(); }, 60000));
    QuickProbe::save(window.get(), QStringLiteral("ThumbViewTest-grid.png"));
}

}  // namespace
