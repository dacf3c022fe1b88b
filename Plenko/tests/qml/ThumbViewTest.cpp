// The thumbnail square: the type symbol read from a path's name (a folder from the file
// system, a Photos item by its file name); the view, which takes its side as its size, shows
// the symbol at once and then the store's picture, fitted or cropped; the provider's
// addresses; loading again on an epoch bump or a side in another pixel bucket, not on a side
// in the same bucket, and nothing asked before a view built by QML has its side; the last
// path's picture winning over an earlier one, and a cancelled answer carrying no picture;
// when a hover
// preview starts (48 points and up, after 0.12 s, videos and animated pictures, never under
// reduced motion) and that leaving stops it at once; a resting pointer playing a GIF's frames.
// Picture: ThumbViewTest-grid.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "ImageHandoff.h"
#include "ManualClock.h"
#include "MediaFixtures.h"
#include "QuickProbe.h"
#include "SymbolIcon.h"
#include "TestMain.h"
#include "ThumbIcon.h"
#include "ThumbProvider.h"
#include "ThumbStore.h"
#include "ThumbViewState.h"

using namespace std::chrono_literals;

TEST(ThumbIcon, SymbolByTypeOfTheName) {
    const QString folder = TestEnv::freshDir(QStringLiteral("thumb.jpg"));  // a folder named like a picture
    const struct {
        QString path;
        const char* symbol;
        bool folder = false;  // as the index knows it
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
        {folder, "folder", true},
        {QStringLiteral("/nowhere/thumb.jpg"), "photo"},         // the same name as the folder's
        {QStringLiteral("/gone/Pictures.jpg"), "folder", true},  // the index's word, not the disk's
        {QStringLiteral("photos://AB-12/IMG_1.HEIC"), "photo"},
        {QStringLiteral("photos://AB-12/clip.mp4"), "film"},
        {QStringLiteral("photos://AB-12"), "photo"},
        {QStringLiteral("/x/AB-12"), "doc"},  // the same name as the library item's
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThumbIcon::symbol(c.path, c.folder).toStdString(), c.symbol) << c.path.toStdString();
        EXPECT_TRUE(SymbolIcon::hasDrawing(ThumbIcon::symbol(c.path, c.folder))) << c.path.toStdString();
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

TEST(ThumbProvider, ACancelledAnswerCarriesNoPicture) {
    const QString photo = TestEnv::freshDir(QStringLiteral("answers")) + QStringLiteral("/a.jpg");
    ASSERT_TRUE(fixtures::writeImage(photo, fixtures::ramp(200, 100, Qt::red)));
    ThumbProvider provider;
    const QString id = Thumbs::source(photo, 72, 0).mid(QStringLiteral("image://thumb/").size());
    for (const bool cancel : {false, true}) {
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize()));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        // The view moved on to another path before the store answered.
        if (cancel) response->cancel();
        ASSERT_TRUE(finished.wait(10000));
        // The first answer left the picture in the store's memory, where the second finds it.
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        EXPECT_EQ(texture && !texture->image().isNull(), !cancel);
    }
}

TEST(ThumbViewState, WhenAHoverPlays) {
    const struct {
        const char* path;
        double side;
        bool reduceMotion;
        bool plays;
    } cases[] = {
        {"/x/clip.mov", 40, false, false},   {"/x/clip.mov", 48, false, true},
        {"/x/loop.gif", 48, false, true},    {"/x/still.png", 128, false, true},
        {"/x/song.mp3", 128, false, false},  {"/x/report.pdf", 128, false, false},
        {"/x/photo.jpg", 128, false, false}, {"/x/clip.mov", 128, true, false},
        {"/x/loop.webp", 128, true, false},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        ThumbViewState view(clock);
        view.setPath(QString::fromLatin1(c.path));
        view.setSide(c.side);
        view.setReduceMotion(c.reduceMotion);
        EXPECT_EQ(view.allowsPlayback(), c.plays) << c.path << " " << c.side;
        view.setHovering(true);
        clock.advance(119ms);
        EXPECT_FALSE(view.playing()) << c.path;
        clock.advance(1ms);
        EXPECT_EQ(view.playing(), c.plays) << c.path << " " << c.side;
    }
}

TEST(ThumbViewState, AShortHoverNeverPlaysAndLeavingStopsAtOnce) {
    ManualClock clock;
    ThumbViewState view(clock);
    view.setPath(QStringLiteral("/x/clip.mov"));
    view.setSide(72);
    view.setHovering(true);
    clock.advance(100ms);
    view.setHovering(false);
    clock.advance(1s);
    EXPECT_FALSE(view.playing());
    EXPECT_EQ(clock.pending(), 0);

    view.setHovering(true);
    clock.advance(120ms);
    ASSERT_TRUE(view.playing());
    view.setVideoReady(true);
    EXPECT_TRUE(view.videoReady());
    view.setHovering(false);
    EXPECT_FALSE(view.playing());
    EXPECT_FALSE(view.videoReady());
    // Only a playing preview can be ready.
    view.setVideoReady(true);
    EXPECT_FALSE(view.videoReady());
}

namespace {
// The pixel size the store makes the picture of an address at.
int bucketOf(const QString& source) {
    const auto request = ThumbProvider::parse(source.mid(QStringLiteral("image://thumb/").size()));
    return request ? ThumbStore::bucket(request->side) : -1;
}
}  // namespace

TEST(ThumbViewState, TheEpochAndANewBucketReloadASideInTheSameBucketDoesNot) {
    ManualClock clock;
    ThumbViewState view(clock);
    view.setPath(QStringLiteral("/x/photo.jpg"));
    QSignalSpy loads(&view, &ThumbViewState::sourceChanged);
    const QString first = view.source();
    EXPECT_EQ(bucketOf(first), 256);
    view.setSide(120);
    EXPECT_EQ(loads.count(), 0);
    EXPECT_EQ(view.source(), first);
    // 150 points need 512 pixels, 28 points 64; 160 points stay in 512.
    const struct {
        double side;
        int bucket;
        bool reloads;
    } steps[] = {{150, 512, true}, {160, 512, false}, {28, 64, true}, {31.9, 64, false}, {32.5, 128, true}};
    for (const auto& step : steps) {
        const QString before = view.source();
        view.setSide(step.side);
        EXPECT_EQ(view.source() != before, step.reloads) << step.side;
        EXPECT_EQ(bucketOf(view.source()), step.bucket) << step.side;
    }
    view.setSide(120);
    loads.clear();
    ThumbEpoch::shared().bump();
    EXPECT_EQ(loads.count(), 1);
    EXPECT_NE(view.source(), first);
    EXPECT_TRUE(view.source().contains(QStringLiteral("/%1/").arg(ThumbEpoch::shared().value())));
    view.setPath(QStringLiteral("/x/other.jpg"));
    EXPECT_EQ(loads.count(), 2);
}

// A view built by QML asks for its picture once, at the side it is given, whatever order its
// properties are set in; a side of 0 (not laid out yet) asks for nothing.
TEST(ThumbViewState, AViewBeingBuiltAsksOnceAtItsOwnSide) {
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    const struct {
        const char* body;
        int loads;
        int bucket;
    } cases[] = {
        {"path: \"/x/a.jpg\"; side: 150", 1, 512}, {"side: 150; path: \"/x/a.jpg\"", 1, 512},
        {"path: \"/x/a.jpg\"; side: 28", 1, 64},   {"path: \"/x/a.jpg\"", 1, 256},  // the default side
        {"path: \"/x/a.jpg\"; side: 0", 0, -1},    {"side: 150", 0, -1},
    };
    for (const auto& c : cases) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import Plenko\nThumbViewState { ") + c.body + " }",
                          QUrl(QStringLiteral("qrc:/Plenko/ThumbStateHarness.qml")));
        std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
        ASSERT_TRUE(object) << component.errorString().toStdString();
        auto* view = qobject_cast<ThumbViewState*>(object.get());
        ASSERT_TRUE(view);
        EXPECT_TRUE(view->source().isEmpty()) << c.body;
        QSignalSpy loads(view, &ThumbViewState::sourceChanged);
        component.completeCreate();
        EXPECT_EQ(loads.count(), c.loads) << c.body;
        EXPECT_EQ(bucketOf(view->source()), c.bucket) << c.body;
    }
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
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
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
    // Ready may still be the picture before; the last path's is green.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ready(views[0]) && at(views[0], {120, 64}).green() > 180;
        },
        10000));
    EXPECT_GT(at(views[0], {120, 64}).green(), 180);
    EXPECT_LT(at(views[0], {120, 64}).red(), 100);
}

TEST_F(ThumbWindow, ARestingPointerPlaysAnAnimationLeavingStopsIt) {
    const QString gif = dir + QStringLiteral("/loop.gif");
    ASSERT_TRUE(fixtures::writeAnimatedGif(
        gif, {fixtures::ramp(120, 80, Qt::magenta), fixtures::ramp(120, 80, Qt::cyan)}, 100));
    ASSERT_TRUE(show({gif}, {40, 128}));
    QList<QQuickItem*> views = thumbs();
    ASSERT_EQ(views.size(), 2);
    if (views[0]->property("side").toDouble() > 100) std::swap(views[0], views[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return allReady(); }, 10000));
    const auto centre = [&](QQuickItem* v) {
        return v->mapToScene(QPointF(v->width() / 2, v->height() / 2)).toPoint();
    };

    // The small one never plays.
    QTest::mouseMove(window.get(), centre(views[0]));
    QTest::qWait(400);
    EXPECT_FALSE(views[0]->property("playing").toBool());

    QTest::mouseMove(window.get(), centre(views[1]));
    ASSERT_TRUE(QTest::qWaitFor([&] { return views[1]->property("playing").toBool(); }, 3000));
    QQuickItem* frames = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frames = QuickProbe::namedBelow({views[1]}, "hoverFrames").value(0);
            return frames && frames->property("drawing").toBool();
        },
        5000));
    // The frames take turns over the still (the first frame): the second frame's colour shows,
    // then the first's again.
    const auto seen = [&](bool wantCyan) {
        return QTest::qWaitFor(
            [&] {
                const QColor c = at(views[1], {100, 64});
                return wantCyan ? c.green() > c.red() + 60 : c.red() > c.green() + 60;
            },
            3000);
    };
    EXPECT_TRUE(seen(true));
    EXPECT_TRUE(seen(false));

    QTest::mouseMove(window.get(), QPoint(2, 2));
    EXPECT_FALSE(views[1]->property("playing").toBool());
    EXPECT_TRUE(QuickProbe::namedBelow({views[1]}, "hoverFrames").isEmpty());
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
