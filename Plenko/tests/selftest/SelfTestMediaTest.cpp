// The photo groups' media fixtures and probes: the DNG's layout and pixels, the clip's frames,
// two different frames in the GIF and APNG, the drawn screenshot, and the flatness and
// one-pixel probes.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "SelfTest.h"
#include "TestMain.h"
#include "ThumbStore.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// The tests write each media fixture to a fresh directory, read it back through the app's own
// readers or ffmpeg, and compare it with known numbers. The DNG test first checks raw bytes with
// the two helpers here, which assemble little-endian values and search the first directory, and
// only then decodes the picture. The size and success assertions come before the indexing and
// dereferencing that rely on them. No test uses another's files.
quint32 le(const QByteArray& b, qsizetype at, int bytes) {
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The value field of the entry with `tag` in the first directory.
quint32 entryValue(const QByteArray& dng, quint16 tag) {
    // The directory starts at byte 8 with a 2-byte count, so entry i begins at 10 + 12 * i. In an
    // entry the tag is at +0 and the value at +8. That value is an offset when the data exceeds
    // four bytes.
    const quint32 count = le(dng, 8, 2);
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = 10 + qsizetype(i) * 12;
        if (le(dng, at, 2) == tag) return le(dng, at + 8, 4);
    }
    // No expected offset or count equals this, so a missing tag fails its comparison.
    return 0xffffffff;
}

TEST(SelfTestMedia, DngLayoutAndRamps) {
    const QString path = TestEnv::freshDir(QStringLiteral("dng")) + QStringLiteral("/a.dng");
    SelfTest::writeDNG(path, 300, 200);
    const QByteArray dng = TestEnv::readFile(path);
    // 368 bytes of header, directory and tables, then 300 * 200 pixels of three 16-bit samples:
    // 368 + 360000. This must hold before the fixed offsets below are read.
    ASSERT_EQ(dng.size(), 360368);
    EXPECT_EQ(dng.left(4), QByteArray("II*\0", 4));
    EXPECT_EQ(le(dng, 4, 4), 8u);
    EXPECT_EQ(le(dng, 8, 2), 19u);
    // The link to a next directory follows the 19 entries: 10 + 19 * 12 = 238. Zero ends the
    // chain.
    EXPECT_EQ(le(dng, 238, 4), 0u);
    // BitsPerSample, UniqueCameraModel, WhiteLevel, ColorMatrix1, AsShotNeutral, StripOffsets.
    EXPECT_EQ(entryValue(dng, 258), 242u);
    // Tables are packed without gaps: three 2-byte depths take 242 to 247, so the 12-byte name
    // starts at 248 and the next table at 260.
    EXPECT_EQ(entryValue(dng, 50708), 248u);
    EXPECT_EQ(entryValue(dng, 50717), 260u);
    EXPECT_EQ(entryValue(dng, 50721), 272u);
    EXPECT_EQ(entryValue(dng, 50728), 344u);
    EXPECT_EQ(entryValue(dng, 273), 368u);
    EXPECT_EQ(entryValue(dng, 279), 360000u);
    EXPECT_EQ(dng.mid(248, 12), QByteArray("Plenko Test\0", 12));
    // The last pixel: red and green at full scale, blue 30000.
    EXPECT_EQ(le(dng, dng.size() - 6, 2), 65535u);
    EXPECT_EQ(le(dng, dng.size() - 4, 2), 65535u);
    EXPECT_EQ(le(dng, dng.size() - 2, 2), 30000u);

    // Decoded: 300 x 200, red grows to the right, green downwards.
    const std::optional<QImage> full = VipsBridge::thumbnailFile(path, 300);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSize(300, 200));
    // The probes stay two pixels inside the edges, and each pair shares its other coordinate, so
    // only one ramp changes between them.
    const QColor left = full->pixelColor(2, 100), right = full->pixelColor(297, 100);
    const QColor top = full->pixelColor(150, 2), bottom = full->pixelColor(150, 197);
    // Decoding may apply its own tone and colour conversion, so only a clear rise is required, not
    // exact values.
    EXPECT_LT(left.red() + 60, right.red());
    EXPECT_LT(top.green() + 60, bottom.green());

    const std::optional<QImage> thumb = ThumbStore::imageIOThumbnail(path, 128);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(std::max(thumb->width(), thumb->height()), 128);
    EXPECT_FALSE(SelfTest::uniform(*thumb));
}

TEST(SelfTestMedia, UniformAndPixel) {
    QImage flat(40, 30, QImage::Format_RGB32);
    flat.fill(QColor(10, 200, 30));
    EXPECT_TRUE(SelfTest::uniform(flat));
    // The bytes are red, green, blue without alpha: 10, 200, 30 is 0a c8 1e.
    EXPECT_EQ(SelfTest::pixel(flat), QByteArray("\x0a\xc8\x1e", 3));
    // The pixel is read 2 from the left and 2 from the bottom.
    QImage marked = flat;
    // In a picture 30 rows high, two from the bottom is row 30 - 1 - 2 = 27.
    marked.setPixelColor(2, 27, QColor(255, 0, 0));
    EXPECT_EQ(SelfTest::pixel(marked), QByteArray("\xff\x00\x00", 3));
    QImage ramp = flat;
    // One changed pixel near the top right, and below one near the bottom left, must each be
    // enough to end uniformity.
    ramp.setPixelColor(37, 2, QColor(0, 0, 0));
    EXPECT_FALSE(SelfTest::uniform(ramp));
    QImage lower = flat;
    lower.setPixelColor(2, 27, QColor(0, 0, 0));
    EXPECT_FALSE(SelfTest::uniform(lower));
    // A null image gives an empty array instead of a read outside the picture.
    EXPECT_TRUE(SelfTest::pixel(QImage()).isEmpty());
}

TEST(SelfTestMedia, ClipFrames) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) GTEST_SKIP() << "no ffmpeg";
    const QString mov = TestEnv::freshDir(QStringLiteral("clip")) + QStringLiteral("/c.mov");
    TestEnv::waitFor(SelfTest::writeClip(mov));
    // The raw frames written beside the clip must be gone once it is finished.
    ASSERT_FALSE(QFile::exists(mov + QStringLiteral(".bgra")));
    QProcess decode;
    decode.start(*ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), mov,
                           QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("rgb24"), QStringLiteral("-")});
    ASSERT_TRUE(decode.waitForFinished(30000));
    const QByteArray frames = decode.readAllStandardOutput();
    const qsizetype frame = 160 * 96 * 3;
    // Eight whole frames of 46080 bytes. With this asserted, index 7 stays inside the buffer.
    ASSERT_EQ(frames.size(), 8 * frame);
    const auto at = [&](int index) {
        // The centre pixel, row 48 and column 80. For frame 0 that is byte (7680 + 80) * 3 =
        // 23280.
        const qsizetype p = index * frame + (48 * 160 + 80) * 3;
        return QColor(quint8(frames[p]), quint8(frames[p + 1]), quint8(frames[p + 2]));
    };
    // Video coding does not keep colours exactly, hence the margin of 12. The clip goes from red
    // in its first frame to blue in its last.
    EXPECT_NEAR(at(0).red(), 200, 12);
    EXPECT_LT(at(0).blue(), 60);
    EXPECT_NEAR(at(7).blue(), 220, 12);
    EXPECT_LT(at(7).red(), 60);
}

TEST(SelfTestMedia, AnimatedPicturesHaveTwoDifferentFrames) {
    const QString dir = TestEnv::freshDir(QStringLiteral("anim"));
    const QList<QByteArray> colours = {SelfTest::rgbBytes(0.9, 0.1, 0.1), SelfTest::rgbBytes(0.1, 0.15, 0.9)};
    const QString gif = dir + QStringLiteral("/a.gif"), apng = dir + QStringLiteral("/a.png");
    ASSERT_TRUE(SelfTest::writeGif(gif, colours, 48, 32));
    // Writing the APNG may fail without failing the test; the loop then covers the GIF alone.
    const bool apngWritten = SelfTest::writeApng(apng, colours, 48, 32);
    for (const QString& path : apngWritten ? QStringList{gif, apng} : QStringList{gif}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(ThumbStore::animatedFrameCount(path), 2);
        const std::optional<ThumbStore::Frame> a = ThumbStore::animatedFrame(path, 0, 64);
        const std::optional<ThumbStore::Frame> b = ThumbStore::animatedFrame(path, 1, 64);
        ASSERT_TRUE(a && b);
        // Only a difference is asked for, because a GIF palette may shift the exact colours.
        EXPECT_NE(SelfTest::pixel(a->image), SelfTest::pixel(b->image));
        // GIF delays count hundredths of a second, so 0.08 is 8 units. The margin accepts one unit
        // either way.
        EXPECT_NEAR(a->delay, 0.08, 0.011);
    }
}

TEST(SelfTestMedia, Screenshot) {
    const std::optional<QImage> a = SelfTest::screenshotImage();
    const std::optional<QImage> b = SelfTest::screenshotImage();
    ASSERT_TRUE(a && b);
    // Two separate drawings must match pixel for pixel, so the fixture cannot vary between calls.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->size(), QSize(750, 1334));
    EXPECT_EQ(a->pixelColor(700, 1320), QColor(Qt::white));
    EXPECT_EQ(a->pixelColor(10, 10), QColor(0, 122, 255));
    // The blue bar still covers row 139 and is over by row 141. Row 140 is left unchecked.
    EXPECT_EQ(a->pixelColor(10, 139), QColor(0, 122, 255));
    EXPECT_EQ(a->pixelColor(10, 141), QColor(Qt::white));
    // Dark text pixels on the first line (baseline 200 from the top) and the last (1292).
    const auto darkIn = [&a](int fromY, int toY) {
        // The upper bound is exclusive: 178 to 201 reads rows 178 to 200, baseline included.
        for (int y = fromY; y < toY; ++y)
            for (int x = 24; x < 700; ++x)
                if (qGray(a->pixel(x, y)) < 80) return true;
        return false;
    };
    EXPECT_TRUE(darkIn(178, 201));
    EXPECT_TRUE(darkIn(1270, 1293));
    EXPECT_FALSE(darkIn(1300, 1334));
}

}  // namespace
