// VideoEncoder: the ffmpeg command as a pure function of the settings and the probed stream
// (the worked example, quality numbers, frame-rate and size caps, HDR and Dolby Vision, bitrates,
// audio, clips), VideoInfo read from ffprobe's answer, and with ffmpeg, one-second 128×72 clips
// made here: each format encodes and passes its check, lossless HEVC keeps every frame, lossless
// H.264 of a 10-bit clip fails the check, and Stop ends an encode within a poll.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "CoreError.h"
#include "MediaCommand.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "Tools.h"
#include "VideoEncoder.h"

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

using Format = MediaSettings::VideoFormat;
using Rate = MediaSettings::RateControl;

#define NEED_FFMPEG()                                                                          \
    do {                                                                                       \
        if (!Tools::find(QStringLiteral("ffmpeg")) || !Tools::find(QStringLiteral("ffprobe"))) \
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";                            \
    } while (0)

QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The arguments between the input part and "-map_metadata".
QStringList middle(const QStringList& args) {
    const qsizetype from = args.indexOf(QStringLiteral("file:/in/clip.mov")) + 1;
    const qsizetype to = args.lastIndexOf(QStringLiteral("-map_metadata"));
    return args.mid(from, to - from);
}

QString filterOf(const QStringList& args) {
    const qsizetype i = args.indexOf(QStringLiteral("-vf"));
    return i < 0 ? QString() : args[i + 1];
}

VideoInfo sdr(double fps = 30, qint64 height = 720) {
    VideoInfo i;
    i.pixFmt = QStringLiteral("yuv420p");
    i.fps = fps;
    i.height = height;
    return i;
}

QStringList build(const MediaSettings::Values& v, const VideoInfo& info,
                  std::optional<double> clip = std::nullopt, bool dv = true) {
    return VideoEncoder::arguments(QStringLiteral("/in/clip.mov"), QStringLiteral("/out/r.mp4"), v, info,
                                   clip, dv);
}

TEST(VideoEncoder, TheWorkedExample) {
    MediaSettings::Values v;
    v.videoQuality = 0.6;
    v.audio = MediaSettings::Audio::k128;
    v.maxHeight = 1080;
    v.maxFPS = 30;
    const QStringList args = build(v, sdr(59.94, 1080));
    QStringList expected = words("-nostdin -hide_banner -loglevel error -y");
    expected << MediaCommand::input(QStringLiteral("/in/clip.mov")) << QStringLiteral("-vf")
             << QStringLiteral(
                    "fps=30,scale='if(gte(iw,ih),-2,min(1080,iw))':'if(gte(iw,ih),min(1080,ih),-2)'")
             << words(
                    "-c:v libx265 -preset medium -tag:v hvc1 -crf 29 -x265-params log-level=error -c:a aac "
                    "-b:a 128k -movflags +faststart+use_metadata_tags -map_metadata 0")
             << QStringLiteral("file:/out/r.mp4");
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(args.contains(QStringLiteral("file:/in/clip.mov")));
    EXPECT_EQ(args[args.indexOf(QStringLiteral("-format_whitelist")) + 1], MediaCommand::demuxers());
}

TEST(VideoEncoder, QualityNumbersRoundHalvesAwayAndStayInRange) {
    struct Case {
        Format f;
        double q;
        int crf;
    };
    const Case cases[] = {{Format::hevc, 0.5, 31}, {Format::hevc, 1, 22},   {Format::hevc, 0.25, 36},
                          {Format::hevc, 0, 40},   {Format::hevc, 7, 22},   {Format::h264, 0.5, 28},
                          {Format::h264, 1, 20},   {Format::webm, 0.5, 33}, {Format::webm, 1, 18},
                          {Format::av1, 0.5, 41},  {Format::av1, 1, 26}};
    for (const Case& c : cases) EXPECT_EQ(VideoEncoder::crf(c.f, c.q), c.crf) << int(c.f) << " " << c.q;
}

TEST(VideoEncoder, CapsFollowTheProbedStream) {
    MediaSettings::Values v;
    v.maxFPS = 30;
    EXPECT_EQ(filterOf(build(v, sdr(29.97))), QString());
    EXPECT_EQ(filterOf(build(v, sdr(30.4))), QString());
    EXPECT_EQ(filterOf(build(v, sdr(59.94))), QStringLiteral("fps=30"));
    EXPECT_EQ(filterOf(build(v, sdr(0))), QString());  // unknown rate: never capped
    v.maxFPS = 0;
    EXPECT_EQ(filterOf(build(v, sdr(59.94))), QString());
    // The cap limits the shorter side, so a portrait frame keeps 1080 across.
    v.maxHeight = 1080;
    EXPECT_TRUE(
        filterOf(build(v, sdr())).startsWith(QStringLiteral("scale='if(gte(iw,ih),-2,min(1080,iw))'")));
}

TEST(VideoEncoder, HdrSourcesKeepTenBitsAndTheirColours) {
    MediaSettings::Values v;
    VideoInfo hlg = sdr();
    hlg.pixFmt = QStringLiteral("yuv420p10le");
    hlg.transfer = QStringLiteral("arib-std-b67");
    hlg.primaries = QStringLiteral("bt2020");
    hlg.space = QStringLiteral("unknown");
    QStringList args = build(v, hlg);
    EXPECT_EQ(filterOf(args), QStringLiteral("setparams=color_primaries=bt2020:color_trc=arib-std-b67"));
    EXPECT_TRUE(middle(args).join(' ').contains(QStringLiteral("-pix_fmt yuv420p10le -profile:v main10")));
    EXPECT_FALSE(args.join(' ').contains(QStringLiteral("hdr10")));
    VideoInfo pq = hlg;
    pq.transfer = QStringLiteral("smpte2084");
    EXPECT_TRUE(build(v, pq).contains(QStringLiteral("log-level=error:hdr10=1:hdr10-opt=1")));
    // 12-bit counts as 10-bit; colour values that say nothing give no filter.
    VideoInfo twelve = sdr();
    twelve.pixFmt = QStringLiteral("yuv420p12le");
    twelve.primaries = QStringLiteral("reserved");
    EXPECT_TRUE(twelve.is10Bit());
    EXPECT_EQ(filterOf(build(v, twelve)), QString());
    // H.264 is always 8-bit 4:2:0.
    v.videoFormat = Format::h264;
    EXPECT_TRUE(middle(build(v, pq)).join(' ').contains(QStringLiteral("-pix_fmt yuv420p ")));
    EXPECT_FALSE(build(v, pq).contains(QStringLiteral("yuv420p10le")));
}

TEST(VideoEncoder, DolbyVisionOnlyWhereTheEncoderTakesIt) {
    MediaSettings::Values v;
    v.maxHeight = 1080;
    VideoInfo dv = sdr(30, 2160);
    dv.pixFmt = QStringLiteral("yuv420p10le");
    dv.dvProfile = 8;
    const QString joined = build(v, dv).join(' ');
    EXPECT_TRUE(
        joined.contains(QStringLiteral("-dolbyvision 1 -strict unofficial -x265-params "
                                       "log-level=error:vbv-maxrate=20000:vbv-bufsize=40000")));
    // ffmpeg 5.1's libx265 has no such option: the 10-bit HDR path alone.
    const QString without = build(v, dv, std::nullopt, false).join(' ');
    EXPECT_FALSE(without.contains(QStringLiteral("dolbyvision")));
    EXPECT_FALSE(without.contains(QStringLiteral("vbv-")));
    EXPECT_TRUE(without.contains(QStringLiteral("yuv420p10le")));
    dv.dvProfile = 5;
    EXPECT_FALSE(build(v, dv).join(' ').contains(QStringLiteral("dolbyvision")));
    dv.dvProfile = 8;
    v.rate = Rate::vbr;
    EXPECT_FALSE(build(v, dv).join(' ').contains(QStringLiteral("dolbyvision")));
}

TEST(VideoEncoder, RatesAudioMetadataAndClips) {
    MediaSettings::Values v;
    v.rate = Rate::vbr;
    v.bitrate = 1001;
    EXPECT_TRUE(
        build(v, sdr()).join(' ').contains(QStringLiteral("-b:v 1001k -maxrate 1501k -bufsize 2002k")));
    v.rate = Rate::lossless;
    EXPECT_TRUE(
        build(v, sdr()).join(' ').contains(QStringLiteral("-x265-params log-level=error:lossless=1")));
    v.rate = Rate::quality;
    v.videoFormat = Format::webm;
    v.audio = MediaSettings::Audio::copy;
    const QStringList webm = build(v, sdr());
    EXPECT_TRUE(webm.join(' ').contains(QStringLiteral("-crf 26 -b:v 0 -c:a libopus -b:a 160k")));
    EXPECT_FALSE(webm.contains(QStringLiteral("-movflags")));
    EXPECT_EQ(webm[webm.indexOf(QStringLiteral("-map_metadata")) + 1], QStringLiteral("0"));
    v.audio = MediaSettings::Audio::k256;
    EXPECT_TRUE(build(v, sdr()).join(' ').contains(QStringLiteral("libopus -b:a 192k")));
    v.videoFormat = Format::hevc;
    EXPECT_TRUE(build(v, sdr()).join(' ').contains(QStringLiteral("-c:a aac -b:a 256k")));
    v.audio = MediaSettings::Audio::none;
    v.keepMetadata = false;
    const QStringList plain = build(v, sdr(), 5.0);
    EXPECT_TRUE(plain.contains(QStringLiteral("-an")));
    EXPECT_TRUE(plain.join(' ').contains(QStringLiteral("-movflags +faststart -t 5.0 -map_metadata -1")));

    MediaSettings::Values kept;
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.MOV"), kept), QStringLiteral("mov"));
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.mp4"), kept), QStringLiteral("mp4"));
    kept.videoFormat = Format::webm;
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.mov"), kept), QStringLiteral("webm"));
}

TEST(VideoEncoder, ReadsFfprobesAnswer) {
    const VideoInfo a = VideoInfo::parse(R"({"streams":[{"pix_fmt":"yuv420p10le","color_transfer":"smpte2084",
        "height":2160,"avg_frame_rate":"30000/1001","side_data_list":[{"x":1},{"dv_profile":8}]}]})");
    EXPECT_EQ(a.pixFmt, QStringLiteral("yuv420p10le"));
    EXPECT_EQ(a.height, 2160);
    EXPECT_NEAR(a.fps, 29.97, 0.01);
    EXPECT_EQ(a.dvProfile, 8);
    EXPECT_EQ(VideoInfo::parse(R"({"streams":[{"avg_frame_rate":"0/0","height":"720"}]})"), VideoInfo());
    EXPECT_EQ(VideoInfo::parse("not json"), VideoInfo());
    EXPECT_EQ(VideoInfo::parse(R"({"streams":[]})"), VideoInfo());
}

// A `seconds` long 128×72 test picture with a tone, in `pixFmt`, encoded with `codec`; the
// picture is `pattern` when given (a lavfi source).
QString clip(const QString& path, const QString& codec, const QString& pixFmt, int seconds = 1,
             const QString& pattern = QString()) {
    QProcess p;
    p.start(
        *Tools::find(QStringLiteral("ffmpeg")),
        {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         pattern.isEmpty()
             ? QStringLiteral("testsrc2=size=128x72:rate=30:duration=") + QString::number(seconds)
             : pattern,
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:duration=") + QString::number(seconds), QStringLiteral("-c:v"),
         codec, QStringLiteral("-pix_fmt"), pixFmt, QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return path;
}

QString encodeError(const QString& src, const QString& out, const ShrinkOptions& o,
                    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>()) {
    const VideoEncoder e;
    try {
        TestEnv::waitFor(e.encode(src, out, o, std::move(stop)));
        return QString();
    } catch (const CoreError& c) {
        return c.message();
    }
}

TEST(VideoEncoder, EveryFormatEncodesAndPassesItsCheck) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("video"));
    const QString src =
        clip(dir + QStringLiteral("/clip.mov"), QStringLiteral("mpeg4"), QStringLiteral("yuv420p"));
    const VideoEncoder e;
    for (const Format f : {Format::hevc, Format::h264, Format::webm, Format::av1}) {
        ShrinkOptions o;
        o.media.videoFormat = f;
        o.media.speed = MediaSettings::EncodeSpeed::fast;
        const QString out = dir + QStringLiteral("/out") + QString::number(int(f)) + QLatin1Char('.') +
                            e.outputExtension(src, o);
        EXPECT_EQ(encodeError(src, out, o), QString()) << int(f);
        EXPECT_NEAR(MediaCommand::duration(out), 1.0, 0.2) << int(f);
    }
}

TEST(VideoEncoder, LosslessKeepsEveryFrameOrFailsTheCheck) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("lossless"));
    const QString src =
        clip(dir + QStringLiteral("/clip.mkv"), QStringLiteral("ffv1"), QStringLiteral("yuv420p"));
    ShrinkOptions o;
    o.media.rate = Rate::lossless;
    o.media.speed = MediaSettings::EncodeSpeed::fast;
    o.media.audio = MediaSettings::Audio::none;
    EXPECT_EQ(encodeError(src, dir + QStringLiteral("/same.mp4"), o), QString());
    EXPECT_EQ(
        VideoEncoder::frameDigest(dir + QStringLiteral("/same.mp4"), QStringLiteral("yuv420p"), std::nullopt),
        VideoEncoder::frameDigest(src, QStringLiteral("yuv420p"), std::nullopt));

    // H.264 is written in 8 bits: a picture with detail in all 10 bits cannot come back the same.
    const QString deep =
        clip(dir + QStringLiteral("/deep.mkv"), QStringLiteral("ffv1"), QStringLiteral("yuv420p10le"), 1,
             QStringLiteral("nullsrc=s=128x72:r=30:d=1,format=yuv420p10le,geq=lum=X*7+Y*3+N:cb=513:cr=511"));
    o.media.videoFormat = Format::h264;
    EXPECT_EQ(encodeError(deep, dir + QStringLiteral("/deep.mp4"), o),
              QStringLiteral("Check failed: the result doesn't decode to the same frames"));
}

TEST(VideoEncoder, StopEndsTheEncodeWithinAPoll) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("stop"));
    const QString src =
        clip(dir + QStringLiteral("/long.mkv"), QStringLiteral("ffv1"), QStringLiteral("yuv420p"), 60);
    ShrinkOptions o;
    o.media.speed = MediaSettings::EncodeSpeed::small;
    auto stop = std::make_shared<StopFlag>();
    QTimer::singleShot(300, [stop] { stop->set(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(encodeError(src, dir + QStringLiteral("/r.mp4"), o, stop), QStringLiteral("Stopped"));
    EXPECT_LT(clock.elapsed(), 3000);
}

}  // namespace
