// The video option group: a 1500 kbps target lands near the target for six pairs of format and
// rate control, the video quality changes the size a lot, the lossless rate control keeps every
// frame, the frame-rate cap and dropping the audio take effect, and copying the audio copies it.
// Whole shrinks go through the engine; the other checks use its preview encode.
#include <QFile>

#include "MediaSettings.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"

namespace {

using VF = MediaSettings::VideoFormat;
using RC = MediaSettings::RateControl;

QString label(VF format) {
    switch (format) {
        case VF::hevc:
            return QStringLiteral("HEVC (MP4)");
        case VF::h264:
            return QStringLiteral("H.264 (MP4)");
        case VF::webm:
            return QStringLiteral("WebM (VP9)");
        case VF::av1:
            return QStringLiteral("AV1 (MP4)");
    }
    // Reached only by a value outside the four cases above; the check names would then lack their
    // format.
    return QString();
}

// The test pattern at 1280 x 720 and 30 fps as H.264 at CRF 4; with a 440 Hz tone as AAC at
// 192 kbps when `sound`, else with the ultrafast preset.
void makeSource(const QString& ffmpeg, const QString& path, int seconds, bool sound) {
    QStringList args = SelfTest::lavfiInput(QStringLiteral("testsrc2=size=1280x720:rate=30"));
    if (sound)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440");
    // Placed after the inputs, the time limit applies to the output. Both generators run without
    // end, so this is what ends the clip.
    args << QStringLiteral("-t") << QString::number(seconds) << QStringLiteral("-c:v")
         << QStringLiteral("libx264") << QStringLiteral("-crf") << QStringLiteral("4");
    if (!sound) args << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    if (sound)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
             << QStringLiteral("192k");
    args << path;
    // A failed encode is not reported here; it can show only in the checks that use the clip.
    try {
        Tools::run(ffmpeg, args);
    } catch (const std::exception&) {
    }
}

// The MD5 of the decoded frames of the first second of the first video stream; empty when
// ffmpeg cannot start.
QString md5(const QString& ffmpeg, const QString& file) {
    try {
        // The hash is taken over the decoded frames, so container and codec do not enter into it,
        // and two files agree only if their pictures do. The one-second limit matches the clip
        // length the lossless check asks of the preview.
        return QString::fromUtf8(Tools::output(
            ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                     QStringLiteral("file"), QStringLiteral("-i"), QStringLiteral("file:") + file,
                     QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-map"), QStringLiteral("0:v"),
                     QStringLiteral("-f"), QStringLiteral("md5"), QStringLiteral("-")}));
    } catch (const std::exception&) {
        return QString();
    }
}

// Text that is not a number, such as ffprobe's "N/A" or an empty answer, gives 0, which callers
// treat as no value.
double numberIn(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok ? value : 0;
}

}  // namespace

QCoro::Task<void> SelfTest::videoOptionTests(Scenario& s, QString ffmpeg, QString dir) {
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    // Looked up before any setting is touched, so this early return leaves nothing to restore.
    const std::optional<QString> ffprobe = Tools::find(QStringLiteral("ffprobe"));
    if (!ffprobe) co_return;
    // Has to come before the first setter below, or restore() would bring back the test's own
    // values.
    const SavedMedia saved(media);
    media.setOutput(ShrinkOutput::folder);
    media.setFolder(dir);
    media.setMaxHeight(0);
    media.setSpeed(MediaSettings::EncodeSpeed::fast);
    // The silent clip's name says its length.
    const QString a = dir + QStringLiteral("/opts-src.mp4");
    // With a long clip of 8 seconds the name is "opts-src-8s.mp4".
    const QString b = dir + QStringLiteral("/opts-src-%1s.mp4").arg(s.sizes.longClipSeconds);
    makeSource(ffmpeg, a, s.sizes.clipSeconds, true);
    makeSource(ffmpeg, b, s.sizes.longClipSeconds, false);
    // Covers only the options that one check could leave behind for the next. Format and bitrate
    // are not among them, so the rows set both themselves.
    const auto reset = [&media] {
        media.setRate(RC::quality);
        media.setAudio(MediaSettings::Audio::k160);
        media.setMaxFPS(0);
        media.setVideoQuality(0.75);
    };

    struct Row {
        VF format;
        RC rate;
        // Points at `a` or `b` above, which live as long as this coroutine's frame and so outlast
        // the awaits in the loop.
        const QString* source;
    };
    const Row rows[] = {{VF::hevc, RC::vbr, &a}, {VF::hevc, RC::cbr, &a}, {VF::h264, RC::vbr, &a},
                        {VF::h264, RC::cbr, &a}, {VF::webm, RC::vbr, &a}, {VF::av1, RC::vbr, &b}};
    for (const Row& row : rows) {
        reset();
        // The row's settings are applied in the callback, which shrinkOne runs once the queue is
        // empty and before it adds the job. The row is captured by value, the settings by
        // reference.
        QCoro::Task<EndState> running = shrinkOne(s, engine, *row.source, [&media, row] {
            media.setVideoFormat(row.format);
            media.setRate(row.rate);
            media.setBitrate(1500);
        });
        const EndState end = co_await std::move(running);
        const QString name = label(row.format) +
                             (row.rate == RC::vbr ? QStringLiteral(" VBR") : QStringLiteral(" CBR")) +
                             QStringLiteral(" 1500 kbps");
        // A shrink that did not finish has no output to probe, so it is recorded as failed with
        // its end state and the next row still runs.
        if (!end || end->kind != ShrinkEngine::State::Kind::done) {
            check(name, false, [end] { return describeEnd(end); });
            continue;
        }
        // ffprobe answers in bits per second, so 1480000 becomes 1480 kbps.
        double kbps =
            numberIn(probe(*ffprobe, end->output, QStringLiteral("stream=bit_rate"), QStringLiteral("v:0"))) /
            1000;
        // Some containers, WebM among them, often carry no rate per stream. The rate of the whole
        // file stands in then, and it includes the audio.
        if (!(kbps > 0))
            kbps = numberIn(probe(*ffprobe, end->output, QStringLiteral("format=bit_rate"))) / 1000;
        // The window is wide because short clips give rate control little time to settle. With
        // neither rate known, kbps is 0 and the check fails.
        check(name + QStringLiteral(" lands near target"), kbps > 900 && kbps < 2300,
              [kbps] { return QString::asprintf("%.0f kbps", kbps); });
    }

    reset();
    media.setVideoFormat(VF::hevc);
    // Encodes two seconds at 0.2 and at 0.9, the 20 and 90 of the check's name; qualityPair wants
    // the first under half the size of the second.
    QCoro::Task<void> sizing = qualityPair(
        QStringLiteral("Custom video quality changes the size (20 < 90)"), engine, a, 2,
        [&media](double q) { media.setVideoQuality(q); }, 0.2, 0.9);
    co_await std::move(sizing);

    const VF losslessFormats[] = {VF::hevc, VF::h264, VF::webm};
    for (const VF format : losslessFormats) {
        reset();
        media.setVideoFormat(format);
        media.setRate(RC::lossless);
        // One second is encoded, as much as md5() reads. The hashes can agree only if the clip
        // starts at the source's first frame.
        QCoro::Task<Preview> encoding = preview(engine, a, 1);
        const Preview previewed = co_await std::move(encoding);
        const std::optional<QString>& out = previewed.path;
        if (!out) {
            check(label(format) + QStringLiteral(" lossless"), false,
                  [] { return QStringLiteral("preview failed"); });
            continue;
        }
        const QString before = md5(ffmpeg, a);
        const QString after = md5(ffmpeg, *out);
        // Without the empty test, two hashes that both failed would count as identical. The 14
        // characters shown are "MD5=" and the first ten digits.
        check(label(format) + QStringLiteral(" lossless: frames identical"),
              !before.isEmpty() && before == after,
              [&] { return before.left(14) + QStringLiteral(" vs ") + after.left(14); });
        QFile::remove(*out);
    }

    reset();
    media.setVideoFormat(VF::hevc);
    media.setMaxFPS(24);
    media.setAudio(MediaSettings::Audio::none);
    QCoro::Task<Preview> capping = preview(engine, a, 2);
    const Preview capped = co_await std::move(capping);
    if (const std::optional<QString>& out = capped.path) {
        const QString fps =
            probe(*ffprobe, *out, QStringLiteral("stream=avg_frame_rate"), QStringLiteral("v:0"));
        const QString audio = probe(*ffprobe, *out, QStringLiteral("stream=codec_type"), QStringLiteral("a"));
        // ffprobe writes the rate as a fraction, hence "24/1". Asking for the type of each audio
        // stream prints one line per stream, so empty text means that none was listed.
        check(QStringLiteral("Frame-rate cap 24 fps and audio removed"),
              fps == QLatin1String("24/1") && audio.isEmpty(),
              [&] { return QStringLiteral("fps=") + fps + QStringLiteral(" audio=") + audio; });
        QFile::remove(*out);
    }

    // The format remains HEVC from the check before, as reset() does not touch it; only the audio
    // matters here.
    reset();
    media.setAudio(MediaSettings::Audio::copy);
    QCoro::Task<Preview> copying = preview(engine, a, 2);
    const Preview copied = co_await std::move(copying);
    if (const std::optional<QString>& out = copied.path) {
        const QString entries = QStringLiteral("stream=codec_name,sample_rate,channels,bit_rate");
        const QStringList got = probe(*ffprobe, *out, entries, QStringLiteral("a:0"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList want =
            probe(*ffprobe, a, entries, QStringLiteral("a:0")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // All four values must be there on both sides before any is read by index. Codec, sample
        // rate and channels must match exactly, while the bit rate is compared on its own below.
        bool same = got.size() == 4 && want.size() == 4;
        for (int i = 0; same && i < 3; ++i) same = got[i].trimmed() == want[i].trimmed();
        if (same) {
            const double source = numberIn(want[3]);
            // The rate may differ by less than a tenth, since a short cut averages differently:
            // against 192000, 180000 is off by 0.06 and passes, 172000 is off by 0.104 and fails.
            // The divisor is at least 1, so an unknown source rate does not divide by zero.
            same = std::fabs(numberIn(got[3]) - source) / (source > 1 ? source : 1) < 0.1;
        }
        check(QStringLiteral("Audio kept as is (same codec, not re-encoded)"), same, [&] {
            return got.join(QLatin1Char(' ')) + QStringLiteral(" vs ") + want.join(QLatin1Char(' '));
        });
        QFile::remove(*out);
    }
    // The only early return lies before `saved` is made, and failed rows merely continue their
    // loop, so the normal path ends here with the settings put back.
    saved.restore();
}
