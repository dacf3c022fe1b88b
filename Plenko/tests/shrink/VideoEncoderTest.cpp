// VideoEncoder: the ffmpeg command as a pure function of the settings and the probed stream
// (the worked example, quality numbers, frame-rate and size caps, HDR and Dolby Vision, bitrates,
// audio, clips), VideoInfo read from ffprobe's answer, and with ffmpeg, one-second 128×72 clips
// made here: each format encodes and passes its check, lossless HEVC keeps every frame, lossless
// H.264 of a 10-bit clip fails the check, and Stop ends an encode within a poll; which tracks
// go into a result and which sources are refused, and a clip of one video, two audio and one
// subtitle track through the engine beside and in place of its original.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include "CoreError.h"
#include "MediaCommand.h"
#include "QStringPrint.h"
#include "ShrinkEngine.h"
#include "StopFlag.h"
#include "TestMain.h"
#include "Tools.h"
#include "Trash.h"
#include "VideoEncoder.h"

namespace {

using Format = MediaSettings::VideoFormat;
using Rate = MediaSettings::RateControl;

// This is a macro and not a function because GTEST_SKIP returns from the function it stands in: in
// a helper it would leave the helper and the test would run on. Put it first in the test body,
// since the helpers below dereference Tools::find without looking. One missing tool of the two is
// enough to skip.
#define NEED_FFMPEG()                                                                          \
    do {                                                                                       \
        if (!Tools::find(QStringLiteral("ffmpeg")) || !Tools::find(QStringLiteral("ffprobe"))) \
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed";                            \
    } while (0)

// Runs of spaces give no empty arguments, so adjoining literals may end in a space. There is no
// quoting: an argument that itself holds a space has to be appended to the list on its own.
QStringList words(const char* text) {
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The arguments between the input part and "-map_metadata".
QStringList middle(const QStringList& args) {
    // The search is for this exact element, so it fits only lists made with the source path that
    // build() passes. The +1 steps past the path to the first argument after the input part.
    const qsizetype from = args.indexOf(QStringLiteral("file:/in/clip.mov")) + 1;
    // List elements are compared whole, so the per-track "-map_metadata:s:a:0" doesn't match and
    // the cut falls at the option for the file as a whole.
    const qsizetype to = args.lastIndexOf(QStringLiteral("-map_metadata"));
    return args.mid(from, to - from);
}

QString filterOf(const QStringList& args) {
    // A command without -vf gives an empty string, so the tests can compare with QString() to say
    // that no filter was asked for.
    const qsizetype i = args.indexOf(QStringLiteral("-vf"));
    return i < 0 ? QString() : args[i + 1];
}

VideoInfo sdr(double fps = 30, qint64 height = 720) {
    // Colour fields and the Dolby Vision profile stay at their defaults, which is what makes this
    // an ordinary 8-bit source. The HDR tests start from it and fill in just the fields they are
    // about.
    VideoInfo i;
    i.pixFmt = QStringLiteral("yuv420p");
    i.fps = fps;
    i.height = height;
    return i;
}

MediaCommand::Track track(int index, const char* type, const char* codec = "") {
    // Title, language and the default, forced and cover flags keep their defaults; a test that
    // needs one sets it on the returned track.
    MediaCommand::Track t;
    t.index = index;
    t.type = QString::fromLatin1(type);
    t.codec = QString::fromLatin1(codec);
    return t;
}

// The arguments of one audio track (stream 1 of the source).
const char* const kAudioTrack = "-map_metadata:s:a:0 0:s:1 -disposition:a:0 0";

// Builds the command for an H.264 and AAC source with fixed paths. The tracks go through
// VideoTracks::choose with the same settings, so with audio set to none the audio track is gone
// before the arguments are written. `clip` is the length in seconds to encode, and `dv` says
// whether the encoder takes the Dolby Vision option.
QStringList build(const MediaSettings::Values& v, const VideoInfo& info,
                  std::optional<double> clip = std::nullopt, bool dv = true) {
    return VideoEncoder::arguments(
        QStringLiteral("/in/clip.mov"), QStringLiteral("/out/r.mp4"), v, info,
        VideoTracks::choose({track(0, "video", "h264"), track(1, "audio", "aac")}, v), clip, dv);
}

TEST(VideoEncoder, TheWorkedExample) {
    // Quality 0.6 becomes -crf 29, the 59.94 source is above the 30 cap and gets fps=30, and the
    // height cap gives the scale filter although the source is exactly 1080 high.
    MediaSettings::Values v;
    v.videoQuality = 0.6;
    v.audio = MediaSettings::Audio::k128;
    v.maxHeight = 1080;
    v.maxFPS = 30;
    const QStringList args = build(v, sdr(59.94, 1080));
    QStringList expected = words("-nostdin -hide_banner -loglevel error -y");
    // The input part is taken from MediaCommand itself, so this list pins down what VideoEncoder
    // adds after it. The filter is one argument and goes in whole.
    expected << MediaCommand::input(QStringLiteral("/in/clip.mov")) << words("-map 0:0 -map 0:1")
             << QStringLiteral("-vf")
             << QStringLiteral(
                    "fps=30,scale='if(gte(iw,ih),-2,min(1080,iw))':'if(gte(iw,ih),min(1080,ih),-2)'")
             << words(
                    "-c:v libx265 -preset medium -tag:v hvc1 -crf 29 -x265-params log-level=error -c:a aac "
                    "-b:a 128k -movflags +faststart+use_metadata_tags")
             << words(kAudioTrack) << words("-map_metadata 0") << QStringLiteral("file:/out/r.mp4");
    // Whole lists are compared, so a moved, added or dropped argument fails here, not just a
    // changed value.
    EXPECT_EQ(args, expected);
    EXPECT_TRUE(args.contains(QStringLiteral("file:/in/clip.mov")));
    // An option's value is the element after it. The whitelist keeps ffmpeg to the named demuxers
    // when it opens the source.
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
    // A rate slightly over the cap is left alone: 30.4 against 30 adds no filter, while 59.94
    // does. Without that tolerance a source of nominally 30 frames would be resampled for nothing.
    EXPECT_EQ(filterOf(build(v, sdr(30.4))), QString());
    EXPECT_EQ(filterOf(build(v, sdr(59.94))), QStringLiteral("fps=30"));
    EXPECT_EQ(filterOf(build(v, sdr(0))), QString());  // unknown rate: never capped
    // A cap of 0 means no cap, so the same 59.94 source now passes through at its own rate.
    v.maxFPS = 0;
    EXPECT_EQ(filterOf(build(v, sdr(59.94))), QString());
    // The cap limits the shorter side, so a portrait frame keeps 1080 across.
    v.maxHeight = 1080;
    // The source here is 720 high and still gets the filter; the min() inside leaves small frames
    // at their size. By the expression, 3840×2160 becomes 1920×1080 and 2160×3840 becomes
    // 1080×1920. The -2 lets ffmpeg work out the other side from the aspect ratio and keep it
    // even.
    EXPECT_TRUE(
        filterOf(build(v, sdr())).startsWith(QStringLiteral("scale='if(gte(iw,ih),-2,min(1080,iw))'")));
}

TEST(VideoEncoder, HdrSourcesKeepTenBitsAndTheirColours) {
    MediaSettings::Values v;
    VideoInfo hlg = sdr();
    hlg.pixFmt = QStringLiteral("yuv420p10le");
    hlg.transfer = QStringLiteral("arib-std-b67");
    hlg.primaries = QStringLiteral("bt2020");
    // ffprobe's "unknown" is a value that says nothing, so the filter expected below names the
    // primaries and the transfer and has no colorspace part.
    hlg.space = QStringLiteral("unknown");
    QStringList args = build(v, hlg);
    EXPECT_EQ(filterOf(args), QStringLiteral("setparams=color_primaries=bt2020:color_trc=arib-std-b67"));
    EXPECT_TRUE(middle(args).join(' ').contains(QStringLiteral("-pix_fmt yuv420p10le -profile:v main10")));
    // HLG has its own transfer curve; the hdr10 parameters belong to PQ (smpte2084), which the
    // next case turns on by changing the transfer alone.
    EXPECT_FALSE(args.join(' ').contains(QStringLiteral("hdr10")));
    VideoInfo pq = hlg;
    pq.transfer = QStringLiteral("smpte2084");
    // contains() on a list wants a whole element, so this fixes the complete x265 parameter string
    // and not just a piece of it.
    EXPECT_TRUE(build(v, pq).contains(QStringLiteral("log-level=error:hdr10=1:hdr10-opt=1")));
    // 12-bit counts as 10-bit; colour values that say nothing give no filter.
    VideoInfo twelve = sdr();
    twelve.pixFmt = QStringLiteral("yuv420p12le");
    twelve.primaries = QStringLiteral("reserved");
    // What matters is that the source has more than 8 bits: yuv420p12le is handled on the 10-bit
    // path.
    EXPECT_TRUE(twelve.is10Bit());
    EXPECT_EQ(filterOf(build(v, twelve)), QString());
    // H.264 is always 8-bit 4:2:0.
    v.videoFormat = Format::h264;
    // The space at the end of the pattern matters: without it "yuv420p10le" would match as well.
    // The 10-bit PQ source is used on purpose, to show that the format overrides the source's
    // depth.
    EXPECT_TRUE(middle(build(v, pq)).join(' ').contains(QStringLiteral("-pix_fmt yuv420p ")));
    EXPECT_FALSE(build(v, pq).contains(QStringLiteral("yuv420p10le")));
}

TEST(VideoEncoder, DolbyVisionOnlyWhereTheEncoderTakesIt) {
    MediaSettings::Values v;
    v.maxHeight = 1080;
    // Profile 8 on a 10-bit source, in the default format and quality mode, is the case that takes
    // Dolby Vision. The checks after it change one condition at a time: the encoder's support, the
    // profile, then the rate mode.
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
    // The vbv limits come and go with the Dolby Vision option; the plain 10-bit path must not
    // inherit them.
    EXPECT_FALSE(without.contains(QStringLiteral("vbv-")));
    EXPECT_TRUE(without.contains(QStringLiteral("yuv420p10le")));
    // Profile 5 gets no Dolby Vision option even when the encoder has it.
    dv.dvProfile = 5;
    EXPECT_FALSE(build(v, dv).join(' ').contains(QStringLiteral("dolbyvision")));
    // The profile goes back to 8 so that the variable bitrate is the one thing left that can turn
    // the option off.
    dv.dvProfile = 8;
    v.rate = Rate::vbr;
    EXPECT_FALSE(build(v, dv).join(' ').contains(QStringLiteral("dolbyvision")));
}

TEST(VideoEncoder, RatesAudioMetadataAndClips) {
    MediaSettings::Values v;
    v.rate = Rate::vbr;
    // An odd bitrate shows the rounding: 1001 × 1.5 is 1501.5 and is cut to 1501 for -maxrate,
    // while -bufsize is twice the rate, 2002.
    v.bitrate = 1001;
    EXPECT_TRUE(
        build(v, sdr()).join(' ').contains(QStringLiteral("-b:v 1001k -maxrate 1501k -bufsize 2002k")));
    v.rate = Rate::lossless;
    EXPECT_TRUE(
        build(v, sdr()).join(' ').contains(QStringLiteral("-x265-params log-level=error:lossless=1")));
    v.rate = Rate::quality;
    v.videoFormat = Format::webm;
    // Copying can't be honoured here: WebM doesn't hold AAC, so the track is encoded to Opus at
    // 160k instead.
    v.audio = MediaSettings::Audio::copy;
    const QStringList webm = build(v, sdr());
    EXPECT_TRUE(webm.join(' ').contains(QStringLiteral("-crf 26 -b:v 0 -c:a libopus -b:a 160k")));
    // -movflags is an option of the MP4 and MOV writers and has no place in a WebM command.
    EXPECT_FALSE(webm.contains(QStringLiteral("-movflags")));
    EXPECT_EQ(webm[webm.indexOf(QStringLiteral("-map_metadata")) + 1], QStringLiteral("0"));
    // The same setting gives different rates by codec: 256k is written as 192k for Opus, and as
    // 256k for AAC once the format is back to HEVC.
    v.audio = MediaSettings::Audio::k256;
    EXPECT_TRUE(build(v, sdr()).join(' ').contains(QStringLiteral("libopus -b:a 192k")));
    v.videoFormat = Format::hevc;
    EXPECT_TRUE(build(v, sdr()).join(' ').contains(QStringLiteral("-c:a aac -b:a 256k")));
    v.audio = MediaSettings::Audio::none;
    v.keepMetadata = false;
    // With no audio and no metadata wanted, nothing per track stands between -movflags and the
    // global -map_metadata, and use_metadata_tags goes too. That is why the expected text below
    // can run on without a gap. The clip of 5.0 seconds appears as -t.
    const QStringList plain = build(v, sdr(), 5.0);
    EXPECT_TRUE(plain.contains(QStringLiteral("-an")));
    EXPECT_TRUE(plain.join(' ').contains(QStringLiteral("-movflags +faststart -t 5.0 -map_metadata -1")));

    // Fresh settings, since `v` has been changed many times by now. The default format keeps a MOV
    // source in MOV, with the extension in lower case; choosing WebM overrides the source's own
    // container.
    MediaSettings::Values kept;
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.MOV"), kept), QStringLiteral("mov"));
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.mp4"), kept), QStringLiteral("mp4"));
    kept.videoFormat = Format::webm;
    EXPECT_EQ(VideoEncoder::videoExt(QStringLiteral("/a/clip.mov"), kept), QStringLiteral("webm"));
}

TEST(VideoEncoder, ReadsFfprobesAnswer) {
    // The rate arrives as a fraction, 30000/1001, about 29.97. The Dolby Vision profile sits in
    // the second side data entry, so the reader has to go on past an entry without one.
    const VideoInfo a = VideoInfo::parse(R"({"streams":[{"pix_fmt":"yuv420p10le","color_transfer":"smpte2084",
        "height":2160,"avg_frame_rate":"30000/1001","side_data_list":[{"x":1},{"dv_profile":8}]}]})");
    EXPECT_EQ(a.pixFmt, QStringLiteral("yuv420p10le"));
    EXPECT_EQ(a.height, 2160);
    EXPECT_NEAR(a.fps, 29.97, 0.01);
    EXPECT_EQ(a.dvProfile, 8);
    // A rate of 0/0 must come out as unknown and not as a division by zero, and a height sent as
    // text isn't read as a number. What is left equals an untouched VideoInfo, the same answer as
    // for text that isn't JSON or an empty stream list.
    EXPECT_EQ(VideoInfo::parse(R"({"streams":[{"avg_frame_rate":"0/0","height":"720"}]})"), VideoInfo());
    EXPECT_EQ(VideoInfo::parse("not json"), VideoInfo());
    EXPECT_EQ(VideoInfo::parse(R"({"streams":[]})"), VideoInfo());
}

// A `seconds` long 128×72 test picture with a tone, in `pixFmt`, encoded with `codec`; the
// picture is `pattern` when given (a lavfi source).
QString clip(const QString& path, const QString& codec, const QString& pixFmt, int seconds = 1,
             const QString& pattern = QString()) {
    // Call this after NEED_FFMPEG, because the tool's path is dereferenced unchecked. When
    // `pattern` is given, `seconds` sets the length of the tone alone, so the pattern must carry
    // its own size, rate and duration.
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
    // EXPECT and not ASSERT, because a fatal gtest check needs a function that returns void. A
    // failed run is recorded and the path is still returned, so the caller's own checks fail too.
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return path;
}

QString encodeError(const QString& src, const QString& out, const ShrinkOptions& o,
                    std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>()) {
    // Runs one encode to its end and turns a CoreError into its message; an empty string means it
    // succeeded and passed the check. An exception of another kind goes through to the test. The
    // default StopFlag is made anew on each call, so one test's stop can't reach another's encode.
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
    // The format's number goes into the output name, so the four results don't overwrite each
    // other, and the extension is the one the encoder picks for that format.
    for (const Format f : {Format::hevc, Format::h264, Format::webm, Format::av1}) {
        ShrinkOptions o;
        o.media.videoFormat = f;
        o.media.speed = MediaSettings::EncodeSpeed::fast;
        const QString out = dir + QStringLiteral("/out") + QString::number(int(f)) + QLatin1Char('.') +
                            e.outputExtension(src, o);
        EXPECT_EQ(encodeError(src, out, o), QString()) << int(f);
        // The tolerance of 0.2 s is there because video frames and audio packets rarely end
        // exactly on the second.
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
    // Without sound the result holds just the picture, which is what this test compares.
    o.media.audio = MediaSettings::Audio::none;
    EXPECT_EQ(encodeError(src, dir + QStringLiteral("/same.mp4"), o), QString());
    // The containers and codecs differ, so the files can't be compared byte for byte. Both are
    // decoded to the same pixel format and the digests of the frames compared; a single changed
    // pixel would show.
    EXPECT_EQ(
        VideoEncoder::frameDigest(dir + QStringLiteral("/same.mp4"), QStringLiteral("yuv420p"), std::nullopt),
        VideoEncoder::frameDigest(src, QStringLiteral("yuv420p"), std::nullopt));

    // H.264 is written in 8 bits: a picture with detail in all 10 bits cannot come back the same.
    const QString deep =
        clip(dir + QStringLiteral("/deep.mkv"), QStringLiteral("ffv1"), QStringLiteral("yuv420p10le"), 1,
             QStringLiteral("nullsrc=s=128x72:r=30:d=1,format=yuv420p10le,geq=lum=X*7+Y*3+N:cb=513:cr=511"));
    // The formula fills the low two bits that 8-bit video can't hold. Chroma 513, for example, is
    // 128.25 in 8-bit steps; stored as 128 it comes back as 512. The loss is certain, whatever the
    // encoder does.
    o.media.videoFormat = Format::h264;
    EXPECT_EQ(encodeError(deep, dir + QStringLiteral("/deep.mp4"), o),
              QStringLiteral("Check failed: the result doesn't decode to the same frames"));
}

TEST(VideoEncoder, StopEndsTheEncodeWithinAPoll) {
    NEED_FFMPEG();
    const QString dir = TestEnv::freshDir(QStringLiteral("stop"));
    const QString src =
        clip(dir + QStringLiteral("/long.mkv"), QStringLiteral("ffv1"), QStringLiteral("yuv420p"), 60);
    // A minute of video at the `small` speed has to outlast the 300 ms timer. If the encode
    // finished first, encodeError would return an empty string and the test would fail.
    ShrinkOptions o;
    o.media.speed = MediaSettings::EncodeSpeed::small;
    auto stop = std::make_shared<StopFlag>();
    // The timer fires when an event loop runs on this thread, so it depends on the wait inside
    // encodeError. The lambda holds its own share of the flag, which stays alive however the test
    // ends.
    QTimer::singleShot(300, [stop] { stop->set(); });
    const QString out = dir + QStringLiteral("/r.mp4");
    // A stop is reported as an error with this message, not as a quiet success, so a half-written
    // file can't be taken for a result.
    EXPECT_EQ(encodeError(src, out, o, stop), QStringLiteral("Stopped"));
    // Cut short, whatever the machine's load: what ffmpeg wrote before it ended, if it left
    // anything readable, holds a small part of the minute, not the whole encode.
    if (QFileInfo::exists(out)) {
        EXPECT_LT(MediaCommand::duration(out), 30.0);
    }
}

TEST(VideoEncoder, KeepsEveryTrackTheResultCanHoldAndRefusesTheRest) {
    MediaSettings::Values v;
    const QList<MediaCommand::Track> text{track(0, "video", "h264"), track(1, "audio", "aac"),
                                          track(2, "audio", "ac3"), track(3, "subtitle", "subrip"),
                                          track(4, "subtitle", "ass")};
    // Both text subtitle formats, SubRip and ASS, are accepted along with both audio tracks,
    // whatever their codec.
    const VideoTracks kept = VideoTracks::choose(text, v);
    EXPECT_EQ(kept.video.index, 0);
    EXPECT_EQ(kept.audio.size(), 2);
    EXPECT_EQ(kept.subtitles.size(), 2);
    // Audio set to none drops the tracks quietly; it is a choice of the settings and no reason to
    // refuse the source.
    v.audio = MediaSettings::Audio::none;
    EXPECT_TRUE(VideoTracks::choose(text, v).audio.isEmpty());
    v.audio = MediaSettings::Audio::k160;

    struct Refused {
        QList<MediaCommand::Track> tracks;
        const char* reason;
    };
    MediaCommand::Track cover = track(2, "video", "mjpeg");
    // The cover is a video stream by type. Its expected reason below is the cover one, so a
    // flagged picture must not be reported as a second video track.
    cover.attachedPicture = true;
    const Refused refused[] = {
        {{track(0, "video", "h264"), track(1, "subtitle", "hdmv_pgs_subtitle")},
         "Picture subtitles can't go into an MP4 file: left as it is"},
        {{track(0, "video", "h264"), track(1, "subtitle", "dvd_subtitle")},
         "Picture subtitles can't go into an MP4 file: left as it is"},
        {{track(0, "video", "h264"), track(1, "attachment", "ttf")},
         "Has attached files (fonts or pictures): left as it is"},
        {{track(0, "video", "h264"), track(1, "data", "bin_data")},
         "Has data tracks an MP4 file can't hold: left as it is"},
        {{track(0, "video", "h264"), track(1, "video", "h264")}, "More than one video track: left as it is"},
        {{track(0, "video", "h264"), track(1, "audio", "aac"), cover}, "Has a cover picture: left as it is"},
        {{track(0, "audio", "aac")}, "No video track: left as it is"},
    };
    for (const Refused& r : refused) {
        try {
            // A refusal is a thrown ShrinkSkip. Reaching the line after this call means the source
            // was accepted, which is recorded with the reason that was expected, and the loop goes
            // on to the next case.
            VideoTracks::choose(r.tracks, v);
            ADD_FAILURE() << "not refused: " << r.reason;
        } catch (const ShrinkSkip& skip) {
            EXPECT_EQ(skip.message(), QString::fromLatin1(r.reason));
        }
    }

    // Each kept track's flags and title; subtitles as the container's own text.
    MediaCommand::Track commentary = track(2, "audio", "aac");
    commentary.title = QStringLiteral("Commentary");
    MediaCommand::Track forced = track(3, "subtitle", "subrip");
    forced.forced = true;
    forced.isDefault = true;
    // One track of each sort that is treated differently: plain audio, titled audio, and a
    // subtitle with both flags set.
    const VideoTracks four =
        VideoTracks::choose({track(0, "video", "h264"), track(1, "audio", "aac"), commentary, forced}, v);
    const QString mp4 = VideoEncoder::arguments(QStringLiteral("/in/clip.mkv"), QStringLiteral("/out/r.mp4"),
                                                v, sdr(), four, std::nullopt, false)
                            .join(' ');
    EXPECT_TRUE(mp4.contains(QStringLiteral("-map 0:0 -map 0:1 -map 0:2 -map 0:3 ")));
    // Two numberings meet here. The left side counts within the kind in the result (a:0, a:1,
    // s:0), the right side is the stream's index in the source (1, 2, 3). A disposition of 0 is
    // written out for tracks without flags, so ffmpeg doesn't choose a default itself. The title
    // goes in as handler_name.
    EXPECT_TRUE(
        mp4.contains(QStringLiteral("-c:s mov_text -map_metadata:s:a:0 0:s:1 -disposition:a:0 0 "
                                    "-map_metadata:s:a:1 0:s:2 -disposition:a:1 0 -metadata:s:a:1 "
                                    "handler_name=Commentary -map_metadata:s:s:0 0:s:3 "
                                    "-disposition:s:0 default+forced ")));
    v.videoFormat = Format::webm;
    const QString webm =
        VideoEncoder::arguments(QStringLiteral("/in/clip.mkv"), QStringLiteral("/out/r.webm"), v, sdr(), four,
                                std::nullopt, false)
            .join(' ');
    EXPECT_TRUE(webm.contains(QStringLiteral("-c:s webvtt ")));
    // WebM gets no handler_name, which is an MP4 way of keeping a title.
    EXPECT_FALSE(webm.contains(QStringLiteral("handler_name")));

    const std::optional<QList<MediaCommand::Track>> parsed = MediaCommand::parseTracks(
        R"({"streams":[{"index":0,"codec_type":"video","codec_name":"h264","disposition":{"attached_pic":1}},
        {"index":1,"codec_type":"audio","disposition":{"default":1,"forced":1},"tags":{"language":"fra","title":"VF"}}]})");
    // The second stream has no codec_name and the first no tags; neither stops the list from being
    // read.
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 2);
    EXPECT_TRUE((*parsed)[0].attachedPicture);
    EXPECT_TRUE((*parsed)[1].isDefault && (*parsed)[1].forced);
    EXPECT_EQ((*parsed)[1].language, QStringLiteral("fra"));
    EXPECT_EQ((*parsed)[1].title, QStringLiteral("VF"));
    // No "streams" at all, or a stream without an index, gives no list rather than a partial one.
    // An index is what -map refers to, so a track without it can't be chosen.
    EXPECT_FALSE(MediaCommand::parseTracks("{}").has_value());
    EXPECT_FALSE(MediaCommand::parseTracks(R"({"streams":[{"codec_type":"audio"}]})").has_value());
}

// Runs ffmpeg with `args`; the test fails when it does.
void ffmpegMakes(const QStringList& args) {
    // The common options come first and `args` must end with the output path. As with clip(), the
    // caller has to be past NEED_FFMPEG.
    QProcess p;
    p.start(*Tools::find(QStringLiteral("ffmpeg")),
            QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-y")} +
                args);
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// A three-second MKV of one video, two audio tracks (English, and French titled "Commentary")
// and one forced German text subtitle; with `attachment`, a file attached to it too.
QString threeTrackClip(const QString& path, const QString& attachment = QString()) {
    // The subtitle file is written beside the clip under one fixed name, so each call in the same
    // folder replaces the last one.
    const QString srt = TestEnv::writeFile(QFileInfo(path).path() + QStringLiteral("/words.srt"),
                                           "1\n00:00:00,000 --> 00:00:02,000\nHello\n");
    QStringList args = words(
        "-f lavfi -i testsrc2=size=128x72:rate=30:duration=3 -f lavfi -i "
        "sine=frequency=440:duration=3 -f lavfi -i sine=frequency=660:duration=3");
    // The subtitles are the fourth input, number 3, which is what "-map 3" below refers to. Adding
    // an input before this one would shift that number.
    args << QStringLiteral("-i") << srt;
    // -attach belongs to the output, so it has to follow every input. The Matroska writer wants a
    // MIME type for an attachment, and a .bin file gives ffmpeg nothing to work one out from.
    if (!attachment.isEmpty())
        args << QStringLiteral("-attach") << attachment << QStringLiteral("-metadata:s:t")
             << QStringLiteral("mimetype=application/octet-stream");
    args << words(
                "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -q:v 1 -c:a aac -b:a 32k -c:s srt "
                "-metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -disposition:a:0 default "
                "-disposition:a:1 0 -metadata:s:s:0 language=deu -disposition:s:0 forced")
         << QStringLiteral("-metadata:s:a:1") << QStringLiteral("title=Commentary") << path;
    // The second audio track is cleared of flags and the first made default, so the later test can
    // see whether each flag stayed with its own track.
    ffmpegMakes(args);
    return path;
}

std::optional<ShrinkEngine::Outcome> shrinkOne(const QString& path, ShrinkOutput output) {
    const VideoEncoder encoder;
    ShrinkEngine::Job job;
    job.path = path;
    // The size is read from the file before the engine runs, since in replace mode the original is
    // no longer at this path afterwards.
    job.size = QFileInfo(path).size();
    job.heavy = true;
    ShrinkOptions o;
    o.output = output;
    o.media.speed = MediaSettings::EncodeSpeed::fast;
    o.media.audio = MediaSettings::Audio::k96;
    // The engine gets a plain pointer to `encoder`, a local, so this must wait for the whole run
    // before returning. The audio is set to be encoded again at 96k, not copied.
    return TestEnv::waitFor(
        ShrinkEngine::process(job, &encoder, o, std::make_shared<StopFlag>(), &Trash::system(), nullptr));
}

TEST(VideoEncoder, AClipOfThreeKindsOfTrackKeepsThemAllBesideAndInPlace) {
    NEED_FFMPEG();
    using Kind = ShrinkEngine::State::Kind;
    const QString dir = TestEnv::freshDir(QStringLiteral("tracks"));
    for (const ShrinkOutput output : {ShrinkOutput::beside, ShrinkOutput::replace}) {
        // The mode is part of the name, so the second round doesn't meet the files of the first.
        const QString src = threeTrackClip(dir + QStringLiteral("/trip%1.mkv").arg(int(output)));
        // Taken before the run, to prove later that the original is unchanged, either where it was
        // or in the Trash.
        const QByteArray bytes = TestEnv::readFile(src);
        const std::optional<ShrinkEngine::Outcome> out = shrinkOne(src, output);
        ASSERT_TRUE(out.has_value());
        // Fatal, because everything below reads the result; the engine's own reason is printed
        // when it didn't finish.
        ASSERT_EQ(out->state.kind, Kind::done) << out->state.reason.toStdString();
        if (output == ShrinkOutput::beside) {
            EXPECT_EQ(TestEnv::readFile(src), bytes);
        } else {
            // Replacing moves the original out of the folder. The copy named in the outcome's
            // trash record must still hold the same bytes.
            EXPECT_FALSE(QFileInfo::exists(src));
            ASSERT_TRUE(out->trash.has_value());
            EXPECT_EQ(TestEnv::readFile(out->trash->trashed), bytes);
        }
        // The result is probed afresh, so these checks rest on what is in the file and not on what
        // the command asked for.
        const std::optional<QList<MediaCommand::Track>> result = MediaCommand::tracks(out->state.output);
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->size(), 4);
        EXPECT_EQ((*result)[0].type, QStringLiteral("video"));
        EXPECT_EQ((*result)[1].type, QStringLiteral("audio"));
        EXPECT_EQ((*result)[1].language, QStringLiteral("eng"));
        EXPECT_TRUE((*result)[1].isDefault);
        EXPECT_EQ((*result)[2].type, QStringLiteral("audio"));
        EXPECT_EQ((*result)[2].language, QStringLiteral("fra"));
        EXPECT_FALSE((*result)[2].isDefault);
        EXPECT_EQ((*result)[3].type, QStringLiteral("subtitle"));
        // The SubRip track has been turned into MP4's own text format, with its language and
        // forced flag kept.
        EXPECT_EQ((*result)[3].codec, QStringLiteral("mov_text"));
        EXPECT_EQ((*result)[3].language, QStringLiteral("deu"));
        EXPECT_TRUE((*result)[3].forced);
        // MP4 keeps a track's title as its handler name.
        const QByteArray handler = MediaCommand::probe(out->state.output, QStringLiteral("a:1"),
                                                       QStringLiteral("stream_tags=handler_name"));
        EXPECT_TRUE(handler.contains("Commentary")) << handler.toStdString();
    }

    // A track no MP4 holds: refused in either mode, the original where it was.
    const QString attached = threeTrackClip(dir + QStringLiteral("/attached.mkv"),
                                            TestEnv::writeFile(dir + QStringLiteral("/notes.bin"), "notes"));
    const QByteArray bytes = TestEnv::readFile(attached);
    for (const ShrinkOutput output : {ShrinkOutput::beside, ShrinkOutput::replace}) {
        const std::optional<ShrinkEngine::Outcome> out = shrinkOne(attached, output);
        ASSERT_TRUE(out.has_value());
        // The whole state is compared, so the file must be marked as skipped, not failed, and with
        // this exact reason.
        EXPECT_EQ(out->state, ShrinkEngine::State::skipped(
                                  QStringLiteral("Has attached files (fonts or pictures): left as it is")));
        EXPECT_EQ(TestEnv::readFile(attached), bytes);
    }
    // Nothing else whose name starts with "attached" may be left in the folder, such as a result
    // or a partial file from either mode.
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("attached*")}, QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("attached.mkv")});
}

}  // namespace
