// Videos under Qt Quick's software renderer, which the application takes where there is no GPU:
// that renderer draws no VideoOutput, so a frame given to an output's sink left it blank; the
// SoftwareFrames inside it paints the frame with the output's fill mode. And the choice of that
// renderer: only without a GPU render node, and never over a renderer the environment names.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "QuickProbe.h"
#include "SceneGraph.h"
#include "SoftwareFrames.h"
#include "TestMain.h"

namespace {

using namespace QuickProbe;

// placed() is plain geometry: it is called with sizes and a rectangle, with no window or frame, so
// each case can be checked by hand.
TEST(SoftwareFrames, AFrameIsStretchedFittedOrCoversTheOutput) {
    const QRectF bounds(0, 0, 200, 100);
    struct Case {
        QSizeF frame;
        int fillMode;
        QRectF expected;
    };
    // Fitting takes the smaller of the two scales, covering the larger. 400x400 in 200x100 offers
    // 0.5 and 0.25: fitted gives 100x100 at x = (200 - 100) / 2 = 50, covering gives 200x200 at y
    // = (100 - 200) / 2 = -50, so a covering rectangle reaches outside the bounds. The 100x25
    // frame is enlarged by 2, not 4. A frame without a size gives an empty rectangle, not one of
    // the output's size.
    const Case cases[] = {
        {{400, 400}, 0, bounds},                    // stretched
        {{400, 400}, 1, QRectF(50, 0, 100, 100)},   // fitted: as high as the output, centred
        {{400, 400}, 2, QRectF(0, -50, 200, 200)},  // covering: as wide, centred, cropped
        {{100, 25}, 1, QRectF(0, 25, 200, 50)},
        {{0, 0}, 1, QRectF()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoftwareFrames::placed(c.frame, bounds, c.fillMode), c.expected)
            << c.frame.width() << "x" << c.frame.height() << " mode " << c.fillMode;
}

// A 4x4 frame of one colour in `format`: every byte of plane p at its offset within a pixel's
// group is bytes[p][offset].
QVideoFrame uniformFrame(QVideoFrameFormat::PixelFormat format, const std::vector<std::vector<uchar>>& bytes,
                         QVideoFrameFormat::ColorRange range = QVideoFrameFormat::ColorRange_Video) {
    QVideoFrameFormat f(QSize(4, 4), format);
    f.setColorRange(range);
    QVideoFrame frame(f);
    // A frame that can't be mapped comes back as an invalid one, which the caller has to check
    // for.
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    for (int p = 0; p < frame.planeCount(); ++p) {
        // `bytes` needs an entry for each plane of the format, and none may be empty, as the index
        // below is taken modulo its size.
        const std::vector<uchar>& group = bytes[size_t(p)];
        // The fill runs over the whole plane, row padding included, without restarting at each
        // row, so the pattern stays in step only while the row stride is a multiple of the group's
        // size. For NV12's second plane, {90, 240} puts 90 at even offsets and 240 at odd ones.
        for (int i = 0; i < frame.mappedBytes(p); ++i) frame.bits(p)[i] = group[size_t(i) % group.size()];
    }
    // The writing has to end here, since a frame mapped for writing can't be mapped again by
    // whoever reads it.
    frame.unmap();
    return frame;
}

TEST(SoftwareFrames, FramesAreConvertedWithoutAGpuInterface) {
    // Red in BT.601: Y 81, U 90, V 240 in video range; Y 76, U 85, V 255 in full range.
    struct Case {
        const char* name;
        QVideoFrame frame;
        // No value means that the format is expected to give a null image.
        std::optional<QColor> expected;
    };
    // The BGRA and RGBA cases share the same bytes and differ only in the expected colour, so
    // swapped channels show up. YV12 and NV21 hold V before U, hence 240 ahead of 90. The grey has
    // neutral chroma, and its luma scales to (126 - 16) * 255 / 219, about 128.
    const Case cases[] = {
        {"BGRA", uniformFrame(QVideoFrameFormat::Format_BGRA8888, {{0, 0, 255, 255}}), QColor(255, 0, 0)},
        {"RGBA", uniformFrame(QVideoFrameFormat::Format_RGBA8888, {{0, 0, 255, 255}}), QColor(0, 0, 255)},
        {"I420", uniformFrame(QVideoFrameFormat::Format_YUV420P, {{81}, {90}, {240}}), QColor(255, 0, 0)},
        {"YV12", uniformFrame(QVideoFrameFormat::Format_YV12, {{81}, {240}, {90}}), QColor(255, 0, 0)},
        {"NV12", uniformFrame(QVideoFrameFormat::Format_NV12, {{81}, {90, 240}}), QColor(255, 0, 0)},
        {"NV21", uniformFrame(QVideoFrameFormat::Format_NV21, {{81}, {240, 90}}), QColor(255, 0, 0)},
        {"I420 full range",
         uniformFrame(QVideoFrameFormat::Format_YUV420P, {{76}, {85}, {255}},
                      QVideoFrameFormat::ColorRange_Full),
         QColor(255, 0, 0)},
        {"grey", uniformFrame(QVideoFrameFormat::Format_NV12, {{126}, {128, 128}}), QColor(128, 128, 128)},
        {"10-bit, not converted", uniformFrame(QVideoFrameFormat::Format_P010, {{0}, {0}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a frame that was never made could give a null image and pass for the
        // unconverted format.
        ASSERT_TRUE(c.frame.isValid());
        const QImage image = SoftwareFrames::imageOf(c.frame);
        if (!c.expected) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_EQ(image.size(), QSize(4, 4));
        // Opposite corners: with chroma at half resolution, (3, 3) reads the last of the 2x2
        // chroma samples and (0, 0) the first.
        for (const QPoint at : {QPoint(0, 0), QPoint(3, 3)}) {
            const QColor got = image.pixelColor(at);
            // The limit is on the three channel differences added together, which leaves room for
            // rounding in the YUV conversion.
            EXPECT_LE(std::abs(got.red() - c.expected->red()) + std::abs(got.green() - c.expected->green()) +
                          std::abs(got.blue() - c.expected->blue()),
                      6)
                << got.name().toStdString();
        }
    }
}

// Both the environment and the device folder are passed in, so the result doesn't depend on the
// machine running the test. The folder's states build on one another, so the order of the steps
// matters.
TEST(SoftwareFrames, TheSoftwareRendererIsChosenOnlyWithoutAGpuOrAChoiceOfTheUsers) {
    const QString dri = TestEnv::freshDir(QStringLiteral("dri"));
    const QProcessEnvironment none;
    EXPECT_TRUE(SceneGraph::softwareWanted(none, dri)) << "an empty folder";
    EXPECT_TRUE(SceneGraph::softwareWanted(none, dri + QStringLiteral("/missing")));
    TestEnv::writeFile(dri + QStringLiteral("/card0"), "");
    EXPECT_TRUE(SceneGraph::softwareWanted(none, dri)) << "a display card without a render node";
    TestEnv::writeFile(dri + QStringLiteral("/renderD128"), "");
    EXPECT_FALSE(SceneGraph::softwareWanted(none, dri)) << "a render node";
    // With the render node gone, the folder alone would again call for software, so a false below
    // can only come from the variable. Were it left, each case would pass whatever the variable
    // did.
    ASSERT_TRUE(QFile::remove(dri + QStringLiteral("/renderD128")));
    for (const char* variable : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_QUICK_FORCE_RHI"}) {
        QProcessEnvironment chosen;
        chosen.insert(QString::fromLatin1(variable), QStringLiteral("opengl"));
        EXPECT_FALSE(SceneGraph::softwareWanted(chosen, dri)) << variable;
    }
}

TEST(SoftwareFrames, AFrameGivenToTheOutputIsDrawn) {
    // Made ahead of the engine, so that warnings from loading the QML are collected too; they are
    // checked at the end.
    TestEnv::WarningCollector warnings;
    QQmlApplicationEngine engine;
    // Declared after the engine, so the window is destroyed before it.
    std::unique_ptr<QQuickWindow> window(
        showHost(engine,
                 "import QtQuick\nimport QtMultimedia\nimport Plenko\n"
                 "Window { color: \"white\"\n"
                 "  VideoOutput { objectName: \"output\"; anchors.fill: parent\n"
                 "    fillMode: VideoOutput.PreserveAspectFit\n"
                 "    SoftwareFrames { anchors.fill: parent } } }",
                 QStringLiteral("FramesHost.qml"), nullptr, QSize(200, 100)));
    ASSERT_NE(window, nullptr);
    if (window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        GTEST_SKIP() << "the window draws through a GPU interface here, which draws VideoOutput itself";
    QQuickItem* output = find(window.get(), "output");
    ASSERT_NE(output, nullptr);
    QVideoSink* sink = nullptr;
    // The sink is asked for by method name through the meta-object, and stays the output's own:
    // the test must not delete it.
    ASSERT_TRUE(QMetaObject::invokeMethod(output, "videoSink", Q_RETURN_ARG(QVideoSink*, sink)));
    ASSERT_NE(sink, nullptr);

    // A red square: fitted, it fills the middle of the output and leaves its sides white.
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    // On a little-endian machine ARGB32 pixels lie in memory as B, G, R, A, which is this format's
    // order, so rows can be copied unchanged.
    QVideoFrame frame(QVideoFrameFormat(red.size(), QVideoFrameFormat::Format_BGRA8888));
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    // Copied row by row because the frame's stride may be wider than the image's 64 * 4 = 256
    // bytes.
    for (int y = 0; y < red.height(); ++y)
        std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), red.constScanLine(y), size_t(red.width()) * 4);
    frame.unmap();
    sink->setVideoFrame(frame);
    // Kept outside the lambda so that the checks after the wait look at the last picture grabbed.
    QImage shown;
    // The frame needn't be on screen as soon as it is set, so the window is grabbed repeatedly,
    // with events processed in between, until the middle turns red or five seconds pass.
    const bool drawn = QTest::qWaitFor(
        [&] {
            shown = window->grabWindow();
            return !shown.isNull() && shown.pixelColor(100, 50) == QColor(Qt::red);
        },
        5000);
    EXPECT_TRUE(drawn) << "the middle is " << shown.pixelColor(100, 50).name().toStdString();
    // Fitted into 200x100, the square becomes 100x100 and spans x from 50 to 150: x = 100 is its
    // middle and x = 10 lies in the left margin. A stretched or covering frame would be red here
    // as well.
    EXPECT_EQ(shown.pixelColor(10, 50), QColor(Qt::white)) << "beside the fitted frame";
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(QLatin1Char('\n')).toStdString();
}

}  // namespace
