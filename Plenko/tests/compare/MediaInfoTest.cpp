// The facts under each side of the compare sheet: format names, the facts line with its bit
// rate, pictures turned by their orientation and decoded at most 8192 pixels long, videos
// probed with ffprobe (codec names, the bare extension for other codecs, rotation, duration)
// and files that cannot be read.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "MediaFixtures.h"
#include "MediaInfo.h"
#include "TestMain.h"
#include "Tools.h"

namespace {

void ffmpeg(const QStringList& args) {
    QProcess p;
    p.start(*Tools::find(QStringLiteral("ffmpeg")),
            QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-y")} +
                args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// A 1 s 128×72 clip encoded with `codec`.
QString makeClip(const QString& path, const QStringList& codec) {
    ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("testsrc=size=128x72:rate=10:duration=1")} +
           codec + QStringList{path});
    return path;
}

TEST(MediaInfo, FormatAndFactsLine) {
    EXPECT_EQ(MediaInfo::formatOf(QStringLiteral("/p/photo.jxl")), QStringLiteral("JPEG XL"));
    EXPECT_EQ(MediaInfo::formatOf(QStringLiteral("/p/photo.JPG")), QStringLiteral("JPG"));
    EXPECT_EQ(MediaInfo::formatOf(QStringLiteral("/p/photo")), QString());

    MediaInfo movie;
    movie.size = 15000000;
    movie.width = 1920;
    movie.height = 1080;
    movie.format = QStringLiteral("MOV \u00B7 HEVC");
    movie.duration = 12;
    EXPECT_EQ(movie.detail(),
              QStringLiteral("MOV \u00B7 HEVC \u00B7 1920\u00D71080 \u00B7 12.0s \u00B7 10000 kbps"));
    movie.size = 0;
    movie.duration = 10;
    EXPECT_EQ(movie.detail(),
              QStringLiteral("MOV \u00B7 HEVC \u00B7 1920\u00D71080 \u00B7 10.0s \u00B7 0 kbps"));
    // No readable duration: only the format and the size.
    movie.duration = 0;
    EXPECT_EQ(movie.detail(), QStringLiteral("MOV \u00B7 HEVC \u00B7 1920\u00D71080"));
    movie.duration.reset();
    movie.width = 0;
    EXPECT_EQ(movie.detail(), QStringLiteral("MOV \u00B7 HEVC"));

    EXPECT_EQ(MediaInfo::codecName(QStringLiteral("hev1")), QStringLiteral("HEVC"));
    EXPECT_EQ(MediaInfo::codecName(QStringLiteral("apcn")), QStringLiteral("ProRes"));
    EXPECT_EQ(MediaInfo::codecName(QStringLiteral("mp4v")), QString());
}

TEST(MediaInfo, PicturesTurnedAndDecodedAtMost8192) {
    const QString dir = TestEnv::freshDir(QStringLiteral("pictures"));
    // Stored 400×300 with orientation 6: shown and decoded 300×400.
    const QString turned = dir + QStringLiteral("/turned.jpg");
    ASSERT_TRUE(fixtures::writeImage(turned, fixtures::ramp(400, 300, Qt::red)));
    ASSERT_TRUE(fixtures::addExif(turned, QImage(), 6));
    const MediaInfo t = TestEnv::waitFor(MediaInfo::load(turned, false));
    EXPECT_EQ(t.size, QFileInfo(turned).size());
    EXPECT_EQ(t.width, 300);
    EXPECT_EQ(t.height, 400);
    EXPECT_EQ(t.image.size(), QSize(300, 400));
    EXPECT_EQ(t.format, QStringLiteral("JPG"));
    EXPECT_EQ(t.detail(), QStringLiteral("JPG \u00B7 300\u00D7400"));
    EXPECT_FALSE(t.duration);
    // The ramp runs left to right; turned a quarter clockwise it runs top to bottom.
    EXPECT_LT(qRed(t.image.pixel(150, 5)), qRed(t.image.pixel(150, 394)));

    // 10000×5000 keeps its size in the facts and is decoded at 8192×4096.
    ASSERT_EQ(VIPS_INIT("test"), 0);
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 10000, 5000, "bands", 3, nullptr), 0);
    const QString big = dir + QStringLiteral("/big.png");
    ASSERT_EQ(vips_pngsave(black, QFile::encodeName(big).constData(), "compression", 1, nullptr), 0);
    g_object_unref(black);
    const MediaInfo b = MediaInfo::read(big, false);
    EXPECT_EQ(b.width, 10000);
    EXPECT_EQ(b.height, 5000);
    EXPECT_EQ(b.image.size(), QSize(8192, 4096));

    // Unreadable: size 0 and the format from the name; a file that is no picture: its size only.
    const MediaInfo gone = MediaInfo::read(dir + QStringLiteral("/gone.heic"), false);
    EXPECT_EQ(gone.size, 0);
    EXPECT_EQ(gone.format, QStringLiteral("HEIC"));
    EXPECT_EQ(gone.width, 0);
    EXPECT_TRUE(gone.image.isNull());
    const QString junk = TestEnv::writeFile(dir + QStringLiteral("/junk.jpg"), "not a picture");
    const MediaInfo j = MediaInfo::read(junk, false);
    EXPECT_EQ(j.size, 13);
    EXPECT_TRUE(j.image.isNull());
    EXPECT_EQ(j.detail(), QStringLiteral("JPG"));
}

TEST(MediaInfo, APictureDeclaringTooManyPixelsKeepsItsFactsButIsNotDecoded) {
    // A GIF of a few dozen bytes whose one pixel sits at the far corner of a 16384 x 16384
    // canvas: about 1 GB once decoded.
    const QString gif = TestEnv::freshDir(QStringLiteral("canvas")) + QStringLiteral("/canvas.gif");
    ASSERT_TRUE(fixtures::writeGif(gif, {std::nullopt}, QSize(16384, 16384)));
    const MediaInfo info = MediaInfo::read(gif, false);
    EXPECT_EQ(info.width, 16384);
    EXPECT_EQ(info.height, 16384);
    EXPECT_TRUE(info.image.isNull());
}

TEST(MediaInfo, VideosProbed) {
    const QString dir = TestEnv::freshDir(QStringLiteral("videos"));
    const MediaInfo hevc = TestEnv::waitFor(MediaInfo::load(
        makeClip(dir + QStringLiteral("/clip.mov"),
                 {QStringLiteral("-c:v"), QStringLiteral("libx265"), QStringLiteral("-x265-params"),
                  QStringLiteral("log-level=error"), QStringLiteral("-tag:v"), QStringLiteral("hvc1")}),
        true));
    EXPECT_EQ(hevc.format, QStringLiteral("MOV \u00B7 HEVC"));
    EXPECT_EQ(hevc.width, 128);
    EXPECT_EQ(hevc.height, 72);
    ASSERT_TRUE(hevc.duration);
    EXPECT_NEAR(*hevc.duration, 1.0, 0.05);
    EXPECT_TRUE(hevc.image.isNull());
    EXPECT_TRUE(
        hevc.detail().startsWith(QStringLiteral("MOV \u00B7 HEVC \u00B7 128\u00D772 \u00B7 1.0s \u00B7 ")))
        << hevc.detail().toStdString();

    // mp4v is not in the table: the bare extension.
    const MediaInfo mp4v = MediaInfo::read(
        makeClip(dir + QStringLiteral("/old.mp4"), {QStringLiteral("-c:v"), QStringLiteral("mpeg4")}), true);
    EXPECT_EQ(mp4v.format, QStringLiteral("MP4"));

    // A track turned by 90° shows in portrait.
    const QString landscape =
        makeClip(dir + QStringLiteral("/landscape.mp4"), {QStringLiteral("-c:v"), QStringLiteral("libx264")});
    const QString turned = dir + QStringLiteral("/portrait.mp4");
    ffmpeg({QStringLiteral("-i"), landscape, QStringLiteral("-c"), QStringLiteral("copy"),
            QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), turned});
    const MediaInfo portrait = MediaInfo::read(turned, true);
    EXPECT_EQ(portrait.format, QStringLiteral("MP4 \u00B7 H.264"));
    EXPECT_EQ(portrait.width, 72);
    EXPECT_EQ(portrait.height, 128);

    // A file that is no video: its size and format only.
    const QString junk = TestEnv::writeFile(dir + QStringLiteral("/junk.mov"), "not a video");
    const MediaInfo j = MediaInfo::read(junk, true);
    EXPECT_EQ(j.size, 11);
    EXPECT_FALSE(j.duration);
    EXPECT_EQ(j.detail(), QStringLiteral("MOV"));
}

TEST(MediaInfo, ParsedFacts) {
    MediaInfo info;
    info.format = QStringLiteral("MOV");
    MediaInfo::addVideoFacts(info, R"({"streams":[{"width":1920,"height":1080,"codec_tag_string":"hvc1",
                 "side_data_list":[{"rotation":-90}]}],"format":{"duration":"12.000000"}})");
    EXPECT_EQ(info.format, QStringLiteral("MOV \u00B7 HEVC"));
    EXPECT_EQ(info.width, 1080);
    EXPECT_EQ(info.height, 1920);
    EXPECT_EQ(info.duration, 12.0);
    MediaInfo none;
    MediaInfo::addVideoFacts(none, "{}");
    EXPECT_FALSE(none.duration);
    EXPECT_EQ(none.width, 0);
}

}  // namespace
