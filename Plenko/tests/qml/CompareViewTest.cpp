// The compare sheet headless over an application state with the real encoders: a 4032×3024
// JPEG against its AVIF result in Split at 200 %, a PNG previewed in Side by Side, a failed
// preview, a video pair with its first frames before Play and its play bar, and the sheet in a
// small window. Any QML warning fails the test. Pictures are saved beside the test binary
// (CompareViewTest-*.png). The first frames are the check to run in a real X server as well
// (PLENKO_TEST_QPA=xcb): there a paused player showed nothing until it was moved; offscreen its
// frames arrive anyway, and the software renderer draws no video in the pictures.
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>

#include "CompareModel.h"
#include "MediaFixtures.h"
#include "MediaSettings.h"
#include "QuickProbe.h"
#include "StateFixture.h"
#include "Tools.h"

namespace fake {
namespace {

using namespace QuickProbe;

// Shows the compare sheet in a small QML host window over the application state and checks what
// the sheet displays. A test calls start() first, because open() hands the running state to the
// host, then builds a CompareTarget from files made in a fresh folder and opens it. From there it
// reads items by object name and the state behind them through model(), waiting wherever decoding,
// encoding or playback has to finish. TearDown turns QML warnings left over from the run into
// failures.
class CompareView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        files = TestEnv::freshDir(QStringLiteral("files"));
    }

    void TearDown() override {
        // The window goes before the engine that made it, and both before the state their bindings
        // read. The collector is read last, so warnings raised during destruction count too.
        window.reset();
        engine.reset();
        StateTest::TearDown();
        QStringList left = warnings->warnings();
        // The machines the tests run on have no sound server for the first player to reach.
        if (soundless)
            left.removeIf([](const QString& w) {
                return w.contains(QLatin1String("PulseAudio")) ||
                       w.contains(QLatin1String("Failed to connect: Connection refused"));
            });
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // The sheet over a window of `size`, open on `target`.
    QQuickWindow* open(const CompareTarget& target, QSize size = QSize(1200, 860)) {
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        // The host's "open" drives the sheet's "shown", and the sheet's done signal sets it back
        // to false. Tests can therefore open the sheet, and see that it closed, through that one
        // window property.
        window.reset(
            showHost(*engine,
                     "import QtQuick\nimport QtQuick.Controls\nimport Plenko\n"
                     "ApplicationWindow { id: host; required property AppState appState\n"
                     "  property bool open: false\n  color: Theme.window\n"
                     "  CompareView { objectName: \"sheet\"; appState: host.appState; shown: host.open;\n"
                     "    onDone: host.open = false } }",
                     QStringLiteral("CompareViewHost.qml"), app.get(), size));
        if (!window) return nullptr;
        // The sheet is a Popup, no item: it is found among the window's objects.
        popup = window->findChild<QObject*>(QStringLiteral("sheet"));
        EXPECT_NE(popup, nullptr);
        if (!popup) return nullptr;
        // The target is set before "open" turns true, so the sheet already has its files when it
        // is shown.
        popup->setProperty("target", QVariant::fromValue(target));
        window->setProperty("open", true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model() != nullptr; }, 5000));
        return window.get();
    }

    // Looked up afresh on each call, since the model comes and goes with the sheet: null before it
    // opens and again after it closes. The window must exist.
    CompareModel* model() { return window->findChild<CompareModel*>(); }

    // Writes a synthetic 640×360 H.264 clip at 25 frames a second and blocks until ffmpeg ends. A
    // higher crf compresses harder, so two calls differing only in crf give an original and a
    // smaller version of the same pictures. ffmpeg must be installed, as the lookup is
    // dereferenced directly.
    QString clip(const QString& name, double seconds, int crf) {
        const QString path = files + QLatin1Char('/') + name;
        QProcess p;
        p.start(*Tools::find(QStringLiteral("ffmpeg")),
                {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=640x360:rate=25:duration=%1").arg(seconds),
                 QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-crf"),
                 QString::number(crf), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return path;
    }

    // Both files come from the same scene, so they differ only by compression. With the result
    // filled in, the sheet compares two existing files instead of making a preview.
    CompareTarget photoPair() {
        CompareTarget t;
        t.original = files + QStringLiteral("/IMG_2041.jpg");
        const QImage scene = fixtures::scene(7, 4032, 3024);
        EXPECT_TRUE(fixtures::writeImage(t.original, scene));
        t.result = files + QStringLiteral("/IMG_2041.avif");
        EXPECT_TRUE(fixtures::writeWithVips(*t.result, scene, "[Q=45,effort=0]"));
        return t;
    }

    // Members are destroyed in reverse order, so this order also takes the window down before the
    // engine and the collector last.
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Not owned: it belongs to the window's object tree and is valid only as long as the window.
    QObject* popup = nullptr;
    QString files;
    // Set by a test that plays video; the sound server messages are then dropped in TearDown,
    // while in other tests they still fail.
    bool soundless = false;
};

TEST_F(CompareView, JpegAgainstItsAvifInSplitAt200) {
    start({QStringLiteral("-compareZoom"), QStringLiteral("200")});
    QQuickWindow* w = open(photoPair());
    ASSERT_NE(w, nullptr);
    CompareModel* m = model();
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->zoomLabel() == QStringLiteral("200%"); }, 20000));
    EXPECT_EQ(text(find(w, "compareTitle")), QStringLiteral("IMG_2041.jpg"));
    EXPECT_EQ(text(find(w, "compareSubtitle")), QStringLiteral("Before and after"));
    EXPECT_EQ(text(find(w, "zoomMenu")), QStringLiteral("200%"));
    EXPECT_TRUE(find(w, "imagePanes")->isVisible());
    EXPECT_TRUE(find(w, "splitHandle")->isVisible());
    EXPECT_TRUE(find(w, "miniMap")->isVisible());
    EXPECT_FALSE(find(w, "hint")->isVisible()) << "zoomed: no zoom hint";
    EXPECT_EQ(texts(visible(w, "cardTitle")),
              (QStringList{QStringLiteral("BEFORE"), QStringLiteral("AFTER")}));
    // U+2212 is the true minus sign, not the keyboard hyphen: the AVIF is smaller than the JPEG.
    EXPECT_TRUE(text(find(w, "cardChange")).startsWith(QChar(0x2212)));
    EXPECT_TRUE(find(w, "fileButtons")->isVisible());
    EXPECT_FALSE(find(w, "previewControls")->isVisible());
    EXPECT_TRUE(find(w, "secondPane")->property("pixelated").toBool()) << "2 device pixels per picture pixel";
    save(w, QStringLiteral("CompareViewTest-split.png"));

    // Escape closes the sheet and its model with it.
    QTest::keyClick(w, Qt::Key_Escape);
    // Only the sheet's done signal clears this property, so the wait proves that Escape reached
    // the sheet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->property("open").toBool(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model() == nullptr; }, 2000));
}

TEST_F(CompareView, PngPreviewSideBySide) {
    // Stored before start(), so the mode is in place when the state comes up.
    store().set(QStringLiteral("compareMode"), QStringLiteral("Side by Side"));
    start();
    app.root().mediaSettings().setImageFormat(MediaSettings::ImageFormat::jpeg);
    CompareTarget t;
    t.original = files + QStringLiteral("/Screenshot 2026-03-14.png");
    ASSERT_TRUE(fixtures::writeImage(t.original, fixtures::scene(3, 1600, 1000), "PNG"));
    QQuickWindow* w = open(t);
    ASSERT_NE(w, nullptr);
    CompareModel* m = model();
    // The target has no result, so the model has to encode one. Both conditions are needed: a
    // result is there and no work is still going on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->result() && !m->working(); }, 30000));
    EXPECT_EQ(m->mode(), CompareMode::sideBySide);
    EXPECT_TRUE(
        text(find(w, "compareSubtitle")).startsWith(QStringLiteral("Preview with the current settings")));
    EXPECT_TRUE(find(w, "previewControls")->isVisible());
    EXPECT_FALSE(find(w, "fileButtons")->isVisible());
    EXPECT_TRUE(find(w, "photoQuality")->isVisible());
    // Nothing to update while the preview matches the settings it was made with; the quality
    // change below enables the button.
    EXPECT_FALSE(find(w, "updatePreview")->isEnabled());
    EXPECT_EQ(texts(visible(w, "hintText")),
              QStringList{QStringLiteral("Pinch or Ctrl+scroll to zoom \u00B7 double-click for 100%")});
    app.root().mediaSettings().setQuality(0.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return find(w, "settingsChanged")->isVisible(); }, 2000));
    EXPECT_TRUE(find(w, "updatePreview")->isEnabled());
    save(w, QStringLiteral("CompareViewTest-preview.png"));

    // Update Preview with Ctrl+R: the progress panel, then the new preview.
    QTest::keyClick(w, Qt::Key_R, Qt::ControlModifier);
    // Checked without waiting, since the key press is handled before keyClick returns. If work had
    // not begun by now, the wait below would pass at once on the old preview.
    EXPECT_TRUE(m->working());
    EXPECT_TRUE(find(w, "progressPanel")->isVisible());
    EXPECT_EQ(text(find(w, "progressText")), QStringLiteral("Encoding a preview\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->working(); }, 30000));
    EXPECT_FALSE(find(w, "settingsChanged")->isVisible());
}

TEST_F(CompareView, FailedPreview) {
    start();
    CompareTarget t;
    // A text file cannot be encoded, so the attempt at a preview ends in the failure panel.
    t.original = TestEnv::writeFile(files + QStringLiteral("/notes.txt"), "plain text");
    QQuickWindow* w = open(t);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find(w, "failurePanel")->isVisible(); }, 10000));
    EXPECT_EQ(text(find(w, "failureTitle")), QStringLiteral("Couldn't make a preview"));
    EXPECT_EQ(text(find(w, "failureMessage")), QStringLiteral("This kind of file can't be shrunk here"));
    EXPECT_FALSE(find(w, "pictureColumn")->isVisible());
    EXPECT_TRUE(find(w, "cardDash")->isVisible());
    save(w, QStringLiteral("CompareViewTest-error.png"));
}

TEST_F(CompareView, VideoPairWithItsPlayBar) {
    // Set before the first assertion that could leave the test early, so TearDown filters in that
    // case too.
    soundless = true;
    start();
    CompareTarget t;
    t.original = clip(QStringLiteral("Beach.mp4"), 3, 18);
    t.result = clip(QStringLiteral("Beach small.mp4"), 3, 34);
    t.isVideo = true;
    QQuickWindow* w = open(t);
    ASSERT_NE(w, nullptr);
    CompareModel* m = model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->after().has_value(); }, 10000));
    // The duration arrives separately from the file facts awaited above, and the time text checked
    // below needs it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->pair()->duration() > 0; }, 10000));
    EXPECT_TRUE(find(w, "firstVideo")->isVisible());
    EXPECT_FALSE(find(w, "imagePanes")->isVisible());
    EXPECT_TRUE(text(find(w, "timeText")).endsWith(QStringLiteral("/ 3.0s")));
    EXPECT_TRUE(text(find(w, "cardFacts"))
                    .startsWith(QStringLiteral("MP4 \u00B7 H.264 \u00B7 640\u00D7360 \u00B7 3.0s")));
    // Before Play each pane holds its first frame.
    for (const char* pane : {"firstVideo", "secondVideo"}) {
        auto* sink = find(w, pane)->property("videoSink").value<QVideoSink*>();
        ASSERT_NE(sink, nullptr) << pane;
        EXPECT_TRUE(QTest::qWaitFor([&] { return sink->videoFrame().isValid(); }, 10000)) << pane;
    }
    // The frames above arrived while paused, not because playback had started.
    EXPECT_FALSE(m->pair()->playing());
    save(w, QStringLiteral("CompareViewTest-video-first.png"));
    click(w, find(w, "nextFrame"));
    // One frame at 25 frames a second is 1 / 25 = 0.04 s, counted from a start at 0.
    EXPECT_NEAR(m->pair()->position(), 0.04, 1e-6);
    save(w, QStringLiteral("CompareViewTest-video.png"));
    QTest::keyClick(w, Qt::Key_P);
    EXPECT_TRUE(m->pair()->playing());
}

TEST_F(CompareView, SmallWindowFlip) {
    store().set(QStringLiteral("compareMode"), QStringLiteral("Flip"));
    start();
    CompareTarget t = photoPair();
    QQuickWindow* w = open(t, QSize(920, 640));
    ASSERT_NE(w, nullptr);
    CompareModel* m = model();
    // Waits for the panes, as the full-size photos take a while to decode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->panesShown(); }, 20000));
    EXPECT_EQ(texts(visible(w, "hintText")), QStringList{QStringLiteral("Click or press Space to flip")});
    EXPECT_FALSE(find(w, "secondBadge")->isVisible());
    QTest::keyClick(w, Qt::Key_Space);
    // Flip starts on the result, so a single Space leads to the original and hides the second
    // pane.
    EXPECT_FALSE(m->showAfter());
    EXPECT_FALSE(find(w, "secondPane")->isVisible());
    save(w, QStringLiteral("CompareViewTest-small.png"));
}

}  // namespace
}  // namespace fake
