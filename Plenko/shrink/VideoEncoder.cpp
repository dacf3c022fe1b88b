/*
 * Turns one video into a new file with a single ffmpeg run and checks that file before its path is
 * returned. encode() probes the source, lets VideoTracks::choose pick the tracks or refuse the
 * file, passes both answers to arguments(), runs the command and ends in verify(). The same
 * VideoInfo and VideoTracks serve the command and the check, so the result is measured against
 * what was planned. A source to be left alone surfaces as ShrinkSkip, a failed run or check as
 * CoreError. The tables indexed by format depend on the order of MediaSettings::VideoFormat.
 */
#include "VideoEncoder.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

#include "Blocking.h"
#include "CoreError.h"
#include "MediaCommand.h"
#include "StopFlag.h"
#include "Tools.h"

namespace {

using Format = MediaSettings::VideoFormat;
using Rate = MediaSettings::RateControl;
using Speed = MediaSettings::EncodeSpeed;

// ffprobe writes "unknown" or "reserved" when a stream carries no real colour value. Passing these
// on would tag the result with a non-value, so they count as absent.
bool usable(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("unknown") && value != QLatin1String("reserved");
}

QString preset(Format format, Speed speed) {
    const int i = speed == Speed::fast ? 0 : speed == Speed::balanced ? 1 : 2;
    // Rows follow int(format), columns run from fast to slowest, so reordering the enum would
    // silently pick another encoder's speed. The first two rows are preset names for x265 and
    // x264; the last two are numbers, where a lower one is slower and compresses better.
    static const char* const table[4][3] = {
        {"fast", "medium", "slow"}, {"fast", "slow", "veryslow"}, {"5", "4", "2"}, {"10", "8", "5"}};
    return QString::fromLatin1(table[int(format)][i]);
}

// ffmpeg reads the suffix as a factor of 1000: 2500 becomes "2500k", 2.5 million bits a second.
QString kbit(qint64 value) {
    return QString::number(value) + QLatin1Char('k');
}

QStringList bitrateArguments(Rate rate, int bitrate) {
    // Widened before the multiplications, so a large int setting can't overflow in b * 3. Constant
    // rate pins minimum, target and maximum together with a buffer of one second. Average rate
    // lets peaks reach one and a half times the target over two seconds: 5000 gives a maxrate of
    // 7500k and a bufsize of 10000k.
    const qint64 b = bitrate;
    if (rate == Rate::cbr)
        return {QStringLiteral("-b:v"),     kbit(b), QStringLiteral("-minrate"), kbit(b),
                QStringLiteral("-maxrate"), kbit(b), QStringLiteral("-bufsize"), kbit(b)};
    if (rate == Rate::vbr)
        return {QStringLiteral("-b:v"),     kbit(b),    QStringLiteral("-maxrate"), kbit(b * 3 / 2),
                QStringLiteral("-bufsize"), kbit(b * 2)};
    // Quality and lossless have no target rate; their switches are added in arguments().
    return {};
}

QStringList audioArguments(Format format, MediaSettings::Audio audio) {
    using A = MediaSettings::Audio;
    if (audio == A::none) return {QStringLiteral("-an")};
    // WebM holds only Opus or Vorbis sound, so a copy can't be promised there. Such a setting
    // falls through and is encoded as Opus instead.
    if (audio == A::copy && format != Format::webm) return {QStringLiteral("-c:a"), QStringLiteral("copy")};
    // A setting without a rate of its own gets 160. Opus is held to 192, so a k of 256 gives
    // "192k" in WebM but "256k" as AAC.
    const int k = MediaSettings::kbps(audio).value_or(160);
    if (format == Format::webm)
        return {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                kbit(std::min(k, 192))};
    return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), kbit(k)};
}

bool capsRate(const MediaSettings::Values& v, const VideoInfo& info) {
    // The half frame of slack keeps near matches untouched: with a cap of 30, a 30.3 fps source
    // stays as it is and a 60 fps one is reduced. An unknown rate is 0 and is never capped, and a
    // cap below 1 means none.
    return v.maxFPS >= 1 && info.fps > v.maxFPS + 0.5;
}

QString label(Format format) {
    switch (format) {
        case Format::hevc:
            return QStringLiteral("HEVC (MP4)");
        case Format::h264:
            return QStringLiteral("H.264 (MP4)");
        case Format::webm:
            return QStringLiteral("WebM (VP9)");
        case Format::av1:
            return QStringLiteral("AV1 (MP4)");
    }
    return QString();
}

// Whether the installed libx265 wrapper takes "-dolbyvision" (ffmpeg 5.1's does not).
bool x265TakesDolbyVision(const QString& ffmpeg) {
    try {
        // ffmpeg's help for one encoder lists the options that wrapper accepts, so the installed
        // build itself gives the answer. If the help can't be had, the answer is no and the encode
        // goes on without the switch.
        const QByteArray help = Tools::output(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-h"),
                                                       QStringLiteral("encoder=libx265")});
        return help.contains("dolbyvision");
    } catch (const CoreError&) {
        return false;
    }
}

// What the blocking probe step hands back to encode() in one value.
struct Prepared {
    VideoInfo info;
    VideoTracks tracks;
    bool dolbyVision = false;
    double seconds = 0;  // the source's length; 0 when unknown
};

using Track = MediaCommand::Track;

// Subtitles kept as text, which MP4 (as mov_text) and WebM (as WebVTT) both hold.
bool textSubtitle(const QString& codec) {
    // An allow list: a codec name not found here, an empty one included, counts as not text and
    // makes choose() skip the whole file.
    static const QSet<QString> text{
        QStringLiteral("subrip"), QStringLiteral("srt"),      QStringLiteral("ass"), QStringLiteral("ssa"),
        QStringLiteral("webvtt"), QStringLiteral("mov_text"), QStringLiteral("text")};
    return text.contains(codec);
}

// A kept track's language, title and flags, for the result's `kind` ("a", "s") track `n`.
// MP4 keeps a track's title as its handler name.
QStringList trackArguments(const Track& t, const char* kind, qsizetype n, bool webm) {
    // `n` counts within the result's tracks of one kind, while t.index is the position among all
    // the source's streams. The source's stream 2 kept as the second audio track gives
    // "-map_metadata:s:a:1 0:s:2".
    const QString out = QLatin1String(kind) + QLatin1Char(':') + QString::number(n);
    QStringList flags;
    if (t.isDefault) flags << QStringLiteral("default");
    if (t.forced) flags << QStringLiteral("forced");
    // The disposition is written even when there are no flags: "0" clears them, so ffmpeg doesn't
    // choose a default track by itself. Both flags together give "default+forced".
    QStringList args{QStringLiteral("-map_metadata:s:") + out,
                     QStringLiteral("0:s:") + QString::number(t.index), QStringLiteral("-disposition:") + out,
                     flags.isEmpty() ? QStringLiteral("0") : flags.join(QLatin1Char('+'))};
    if (!webm && !t.title.isEmpty())
        args << QStringLiteral("-metadata:s:") + out << QStringLiteral("handler_name=") + t.title;
    return args;
}

QString trackCount(qsizetype n, const char* what) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(what) +
           (n == 1 ? QStringLiteral(" track") : QStringLiteral(" tracks"));
}

}  // namespace

bool VideoInfo::is10Bit() const {
    return pixFmt.contains(QLatin1String("10")) || pixFmt.contains(QLatin1String("12"));
}

bool VideoInfo::isHDR() const {
    // dvProfile is tested for being present, not for its number. Ten-bit sources without an HDR
    // transfer count too, which is what makes arguments() keep their extra bits for HEVC, VP9 and
    // AV1.
    return transfer == QLatin1String("arib-std-b67") || transfer == QLatin1String("smpte2084") || dvProfile ||
           is10Bit();
}

std::optional<QString> VideoInfo::colorFilter() const {
    QStringList entries;
    if (usable(primaries)) entries << QStringLiteral("color_primaries=") + primaries;
    if (usable(transfer)) entries << QStringLiteral("color_trc=") + transfer;
    if (usable(space)) entries << QStringLiteral("colorspace=") + space;
    // No filter at all rather than a bare "setparams=". The filter only labels frames and converts
    // nothing; a PQ source could give
    // "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc".
    if (entries.isEmpty()) return std::nullopt;
    return QStringLiteral("setparams=") + entries.join(QLatin1Char(':'));
}

VideoInfo VideoInfo::parse(const QByteArray& json) {
    VideoInfo info;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    const QJsonArray streams = doc.object().value(QLatin1String("streams")).toArray();
    // Unreadable JSON ends here as well, since it yields an empty document and so an empty array.
    // The caller gets the defaults, not an error.
    if (streams.isEmpty() || !streams.first().isObject()) return info;
    const QJsonObject s = streams.first().toObject();
    // A missing or non-string value becomes an empty string, which usable() later rejects.
    const auto text = [&s](const char* key) {
        const QJsonValue v = s.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    info.pixFmt = text("pix_fmt");
    info.primaries = text("color_primaries");
    info.transfer = text("color_transfer");
    info.space = text("color_space");
    if (s.value(QLatin1String("height")).isDouble())
        info.height = qint64(s.value(QLatin1String("height")).toDouble());
    // The rate arrives as a fraction: "30000/1001" gives about 29.97. "0/0", used for an unknown
    // rate, fails the test on the divisor, so fps stays 0.
    QList<double> numbers;
    for (const QString& piece : text("avg_frame_rate").split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double d = piece.toDouble(&ok);
        if (ok) numbers << d;
    }
    if (numbers.size() == 2 && numbers[1] > 0) info.fps = numbers[0] / numbers[1];
    // Side data is a list of mixed entries; the first with a numeric profile wins and the others
    // are passed over.
    for (const QJsonValue& side : s.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonValue p = side.toObject().value(QLatin1String("dv_profile"));
        if (p.isDouble()) {
            info.dvProfile = qint64(p.toDouble());
            break;
        }
    }
    return info;
}

VideoInfo VideoInfo::probe(const QString& path) {
    return parse(MediaCommand::probe(
        path, QStringLiteral("v:0"),
        QStringLiteral("stream=pix_fmt,color_primaries,color_transfer,color_space,height,avg_frame_rate:"
                       "stream_side_data=dv_profile")));
}

// Tracks are taken in source order, and the first one that can't be carried over ends the choice
// with its own message. Nothing is dropped silently except sound the settings turned off, and
// verify() then expects no audio track.
VideoTracks VideoTracks::choose(const QList<Track>& tracks, const MediaSettings::Values& v) {
    const QString container =
        v.videoFormat == Format::webm ? QStringLiteral("a WebM file") : QStringLiteral("an MP4 file");
    VideoTracks out;
    bool video = false;
    for (const Track& t : tracks) {
        if (t.type == QLatin1String("video")) {
            // Cover pictures are listed as video, so this test comes first. Otherwise one could be
            // taken for the film, or be reported as a second video track.
            if (t.attachedPicture) throw ShrinkSkip(QStringLiteral("Has a cover picture: left as it is"));
            if (video) throw ShrinkSkip(QStringLiteral("More than one video track: left as it is"));
            out.video = t;
            video = true;
        } else if (t.type == QLatin1String("audio")) {
            if (v.audio != MediaSettings::Audio::none) out.audio.append(t);
        } else if (t.type == QLatin1String("subtitle")) {
            if (!textSubtitle(t.codec))
                throw ShrinkSkip(QStringLiteral("Picture subtitles can't go into ") + container +
                                 QStringLiteral(": left as it is"));
            out.subtitles.append(t);
        } else if (t.type == QLatin1String("attachment")) {
            throw ShrinkSkip(QStringLiteral("Has attached files (fonts or pictures): left as it is"));
        } else {
            // Reached by each type not named above, so a kind of track this code doesn't know
            // makes the file be skipped, not lose that track.
            throw ShrinkSkip(QStringLiteral("Has data tracks ") + container +
                             QStringLiteral(" can't hold: left as it is"));
        }
    }
    if (!video) throw ShrinkSkip(QStringLiteral("No video track: left as it is"));
    return out;
}

const QSet<QString>& VideoEncoder::exts() {
    static const QSet<QString> set{QStringLiteral("mov"), QStringLiteral("mp4"), QStringLiteral("m4v"),
                                   QStringLiteral("avi"), QStringLiteral("mkv"), QStringLiteral("webm"),
                                   QStringLiteral("3gp"), QStringLiteral("mts"), QStringLiteral("wmv"),
                                   QStringLiteral("flv")};
    return set;
}

bool VideoEncoder::handles(const QString& path) const {
    // Only the part after the last dot counts, in lower case, so "Trip.2.MOV" is accepted.
    return exts().contains(QFileInfo(path).suffix().toLower());
}

QString VideoEncoder::outputExtension(const QString& source, const ShrinkOptions& options) const {
    return videoExt(source, options.media);
}

QString VideoEncoder::videoExt(const QString& source, const MediaSettings::Values& v) {
    const QString ext = QFileInfo(source).suffix().toLower();
    if (v.keepMetadata && (v.videoFormat == Format::hevc || v.videoFormat == Format::h264) &&
        (ext == QLatin1String("mov") || ext == QLatin1String("qt")))
        return QStringLiteral("mov");
    return v.videoFormat == Format::webm ? QStringLiteral("webm") : QStringLiteral("mp4");
}

int VideoEncoder::crf(Format format, double videoQuality) {
    struct Line {
        double base, factor;
        int low, high;
    };
    static const Line lines[4] = {{40, 18, 14, 40}, {36, 16, 12, 34}, {48, 30, 15, 50}, {56, 30, 18, 55}};
    // A straight line from quality to the encoder's number, where lower means better. In the first
    // row 0.75 gives 40 - 13.5 = 26.5, rounded to 27. In the second row 0.01 gives 35.84, rounded
    // to 36 and then held at 34.
    const Line& l = lines[int(format)];
    const double q = std::clamp(videoQuality, 0.01, 1.0);
    return int(std::clamp<long>(std::lround(l.base - l.factor * q), l.low, l.high));
}

bool VideoEncoder::changesFrames(const MediaSettings::Values& v, const VideoInfo& info) {
    // A size cap counts even when the source is already smaller. encode() uses this to decide
    // whether a frame by frame comparison makes sense.
    return capsRate(v, info) || v.maxHeight > 0;
}

QStringList VideoEncoder::arguments(const QString& source, const QString& result,
                                    const MediaSettings::Values& v, const VideoInfo& info,
                                    const VideoTracks& tracks, std::optional<double> clip, bool dolbyVision) {
    const Format format = v.videoFormat;
    const Rate rate = v.rate;
    const bool hdr = info.isHDR();
    // "-nostdin" keeps ffmpeg from reading this process's input. It then can't ask before
    // overwriting, so "-y" answers in advance.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    args << MediaCommand::input(source);
    // Explicit maps turn off ffmpeg's own selection, which would take one stream of a kind. Their
    // order, video, audio, subtitles, is the order of the result's tracks, and the numbering in
    // the trackArguments() calls below relies on it.
    args << QStringLiteral("-map") << QStringLiteral("0:") + QString::number(tracks.video.index);
    for (const QList<Track>* kept : {&tracks.audio, &tracks.subtitles})
        for (const Track& t : *kept)
            args << QStringLiteral("-map") << QStringLiteral("0:") + QString::number(t.index);

    QStringList filters;
    // The rate cap goes before the scaler, so frames about to be dropped aren't resized first.
    if (capsRate(v, info)) filters << QStringLiteral("fps=") + QString::number(v.maxFPS);
    if (v.maxHeight > 0) {
        const QString h = QString::number(v.maxHeight);
        // The cap applies to the shorter side, and min() prevents enlarging. With 1080, a
        // 3840x2160 source becomes 1920x1080 and a 2160x3840 one 1080x1920; -2 derives the other
        // side from the aspect ratio and keeps it even. The single quotes stop the filter parser
        // from splitting at the commas.
        filters << QStringLiteral("scale='if(gte(iw,ih),-2,min(") + h +
                       QStringLiteral(",iw))':'if(gte(iw,ih),min(") + h + QStringLiteral(",ih),-2)'");
    }
    if (hdr && info.colorFilter()) filters << *info.colorFilter();
    if (!filters.isEmpty()) args << QStringLiteral("-vf") << filters.join(QLatin1Char(','));

    const QString number = QString::number(crf(format, v.videoQuality));
    const QStringList bitrate = bitrateArguments(rate, v.bitrate);
    const QStringList audio = audioArguments(format, v.audio);
    // "+faststart" moves the index to the front, so playback can begin before the whole file has
    // arrived. "use_metadata_tags" lets the MP4 writer keep keys outside its standard set. The
    // WebM branch takes neither.
    const QStringList movflags{
        QStringLiteral("-movflags"),
        v.keepMetadata ? QStringLiteral("+faststart+use_metadata_tags") : QStringLiteral("+faststart")};
    const QString speed = preset(format, v.speed);
    switch (format) {
        case Format::hevc: {
            // Apple's players expect HEVC in MP4 under the tag "hvc1" and may refuse ffmpeg's
            // default "hev1".
            args << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset") << speed
                 << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
            if (rate == Rate::quality) args << QStringLiteral("-crf") << number;
            if (rate == Rate::vbr || rate == Rate::cbr) args << bitrate;
            if (hdr) {
                args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p10le");
                if (rate != Rate::lossless) args << QStringLiteral("-profile:v") << QStringLiteral("main10");
            }
            // x265 prints through its own logger, which ffmpeg's "-loglevel" doesn't quiet. The
            // other entries join this one, since x265 takes them all as one colon-separated value.
            QStringList params{QStringLiteral("log-level=error")};
            // Only PQ gets the HDR10 switches; an HLG source still goes through the 10-bit path
            // above.
            if (info.transfer == QLatin1String("smpte2084"))
                params << QStringLiteral("hdr10=1") << QStringLiteral("hdr10-opt=1");
            if (rate == Rate::lossless) params << QStringLiteral("lossless=1");
            if (rate == Rate::cbr) params << QStringLiteral("strict-cbr=1");
            // Same format, profile and rate mode as the test in encode() that asks about the
            // installed encoder; change them together. x265 insists on buffer limits for Dolby
            // Vision, so they are set even though quality mode otherwise has none.
            if (dolbyVision && info.dvProfile == 8 && rate == Rate::quality) {
                // Uses the height after the cap: 2160 gives 60000 with a buffer of 120000, and the
                // same source capped at 1080 gives 20000 and 40000. An unknown height is 0 and
                // lands on 10000.
                const qint64 h = v.maxHeight > 0 ? std::min<qint64>(v.maxHeight, info.height) : info.height;
                const qint64 r = h >= 2000 ? 60000 : h >= 1400 ? 30000 : h >= 1000 ? 20000 : 10000;
                params << QStringLiteral("vbv-maxrate=") + QString::number(r)
                       << QStringLiteral("vbv-bufsize=") + QString::number(2 * r);
                // ffmpeg's MP4 writer adds the Dolby Vision description only when unofficial
                // extensions are allowed.
                args << QStringLiteral("-dolbyvision") << QStringLiteral("1") << QStringLiteral("-strict")
                     << QStringLiteral("unofficial");
            }
            args << QStringLiteral("-x265-params") << params.join(QLatin1Char(':')) << audio << movflags;
            break;
        }
        case Format::h264:
            // 8-bit 4:2:0 is the form of H.264 that practically every player decodes.
            args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << speed
                 << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
            if (rate == Rate::quality) args << QStringLiteral("-crf") << number;
            if (rate == Rate::vbr) args << bitrate;
            // Equal limits alone still let simple scenes fall below the rate; this makes x264 pad
            // the stream to hold it.
            if (rate == Rate::cbr)
                args << bitrate << QStringLiteral("-x264-params") << QStringLiteral("nal-hrd=cbr");
            // For x264 at 8 bits, a quantizer of 0 is its lossless mode.
            if (rate == Rate::lossless) args << QStringLiteral("-qp") << QStringLiteral("0");
            args << audio << movflags;
            break;
        case Format::webm:
            args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-row-mt")
                 << QStringLiteral("1") << QStringLiteral("-deadline") << QStringLiteral("good")
                 << QStringLiteral("-cpu-used") << speed;
            // With libvpx the explicit zero rate is what selects pure constant quality; otherwise
            // a bitrate target would limit the number given by "-crf".
            if (rate == Rate::quality)
                args << QStringLiteral("-crf") << number << QStringLiteral("-b:v") << QStringLiteral("0");
            if (rate == Rate::vbr || rate == Rate::cbr) args << bitrate;
            if (rate == Rate::lossless) args << QStringLiteral("-lossless") << QStringLiteral("1");
            args << audio;
            // VP9 profile 0 holds only 8-bit video; profile 2 is the 4:2:0 one for higher depths.
            if (hdr)
                args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p10le")
                     << QStringLiteral("-profile:v") << QStringLiteral("2");
            break;
        case Format::av1:
            args << QStringLiteral("-c:v") << QStringLiteral("libsvtav1") << QStringLiteral("-preset")
                 << speed;
            if (rate == Rate::vbr)
                args << QStringLiteral("-b:v") << kbit(v.bitrate);
            else
                args << QStringLiteral("-crf") << number;
            args << audio << movflags;
            if (hdr) args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p10le");
            break;
    }
    const bool webm = format == Format::webm;
    if (!tracks.subtitles.isEmpty())
        args << QStringLiteral("-c:s") << (webm ? QStringLiteral("webvtt") : QStringLiteral("mov_text"));
    // `i` restarts for each kind, matching how ffmpeg numbers "a:0", "a:1" and "s:0" in the
    // result.
    for (qsizetype i = 0; i < tracks.audio.size(); ++i) args << trackArguments(tracks.audio[i], "a", i, webm);
    for (qsizetype i = 0; i < tracks.subtitles.size(); ++i)
        args << trackArguments(tracks.subtitles[i], "s", i, webm);
    if (clip) args << QStringLiteral("-t") << MediaCommand::seconds(*clip);
    // Decides about the file-wide tags only; the language and title of each track were mapped one
    // by one above.
    args << QStringLiteral("-map_metadata") << (v.keepMetadata ? QStringLiteral("0") : QStringLiteral("-1"));
    // Must come last: ffmpeg applies options to the next file named, so anything after the result
    // would not affect it.
    args << MediaCommand::file(result);
    return args;
}

// The parameters are taken by value because a coroutine can outlive the caller's temporaries
// across its waits.
QCoro::Task<QString> VideoEncoder::encode(QString source, QString result, ShrinkOptions options,
                                          std::shared_ptr<StopFlag> stop) const {
    const MediaSettings::Values v = options.media;
    const QString ffmpeg = MediaCommand::ffmpeg();
    // Captures copies, so the work holds no reference into this coroutine. A CoreError or
    // ShrinkSkip thrown inside ends the job before any encoding starts.
    auto probing = [source, ffmpeg, v] {
        const std::optional<QList<Track>> listed = MediaCommand::tracks(source);
        if (!listed) throw CoreError(QStringLiteral("Couldn't read the file's tracks"));
        Prepared p{VideoInfo::probe(source), VideoTracks::choose(*listed, v), false,
                   MediaCommand::duration(source)};
        // The extra ffmpeg call is made only when its answer could change the command.
        if (v.videoFormat == Format::hevc && p.info.dvProfile == 8 && v.rate == Rate::quality)
            p.dolbyVision = x265TakesDolbyVision(ffmpeg);
        return p;
    };
    QCoro::Task<Prepared> probeTask = Blocking::run(std::move(probing));
    const Prepared prepared = co_await std::move(probeTask);

    const QStringList args =
        arguments(source, result, v, prepared.info, prepared.tracks, options.clip, prepared.dolbyVision);
    // The length the progress is measured against: a 10 s clip of a 60 s source gives 10, a 100 s
    // clip gives 60. An unknown length stays 0.
    const double length =
        options.clip && *options.clip > 0 ? std::min(prepared.seconds, *options.clip) : prepared.seconds;
    QCoro::Task<void> running =
        MediaCommand::runWithProgress(ffmpeg, args, stop, result + QStringLiteral(".progress"), length);
    co_await std::move(running);
    // Asked again after the run, so a result cut short by a stop never reaches the check. A null
    // flag means the job can't be stopped from here.
    if (stop && stop->value()) throw CoreError(QStringLiteral("Stopped"));

    // Frames can be compared one to one only when the encode was lossless and no filter was set to
    // drop or resize them.
    const bool sameFrames = v.rate == Rate::lossless && !changesFrames(v, prepared.info);
    const std::optional<double> clip = options.clip;
    const VideoInfo info = prepared.info;
    const VideoTracks tracks = prepared.tracks;
    auto checking = [source, result, info, tracks, sameFrames, clip] {
        verify(source, result, info, tracks, sameFrames, clip);
    };
    QCoro::Task<void> checkTask = Blocking::run(std::move(checking));
    co_await std::move(checkTask);
    co_return result;
}

void VideoEncoder::verify(const QString& source, const QString& result, const VideoInfo& info,
                          const VideoTracks& tracks, bool sameFrames, std::optional<double> clip) {
    // Cheap checks come first; decoding both files in full is left to the end, and only for
    // lossless results.
    const std::optional<QList<Track>> listed = MediaCommand::tracks(result);
    if (!listed || MediaCommand::countOf(*listed, QStringLiteral("video")) != 1)
        throw CoreError(QStringLiteral("Couldn't decode the result to check it"));
    const qsizetype audio = MediaCommand::countOf(*listed, QStringLiteral("audio"));
    if (audio != tracks.audio.size())
        throw CoreError(QStringLiteral("Check failed: ") + trackCount(audio, "audio") +
                        QStringLiteral(" instead of ") + QString::number(tracks.audio.size()));
    const qsizetype subtitles = MediaCommand::countOf(*listed, QStringLiteral("subtitle"));
    if (subtitles != tracks.subtitles.size())
        throw CoreError(QStringLiteral("Check failed: ") + trackCount(subtitles, "subtitle") +
                        QStringLiteral(" instead of ") + QString::number(tracks.subtitles.size()));
    const double s = MediaCommand::duration(source);
    // A 10 s clip of a 60 s source passes at 10.4 s and fails at 11.5 s. When either length is
    // unknown the comparison is left out.
    const double expected = clip && *clip > 0 ? std::min(s, *clip) : s;
    const double r = MediaCommand::duration(result);
    if (expected > 0 && r > 0 && std::abs(r - expected) > 1.0)
        throw CoreError(QStringLiteral("Check failed: ") + QString::number(qint64(r)) +
                        QStringLiteral(" s long instead of ") + QString::number(qint64(expected)) +
                        QStringLiteral(" s"));
    if (!sameFrames) return;
    // Both decoded into the source's pixel format: fewer bits in the result cannot hide.
    const std::optional<QString> a = frameDigest(source, info.pixFmt, clip);
    const std::optional<QString> b = frameDigest(result, info.pixFmt, clip);
    if (!a || !b) throw CoreError(QStringLiteral("Couldn't decode the result to check it"));
    if (*a != *b)
        throw CoreError(QStringLiteral("Check failed: the result doesn't decode to the same frames"));
}

// A missing program, a failed run and an empty decode all give none, which verify() treats as a
// failed check.
std::optional<QString> VideoEncoder::frameDigest(const QString& path, const QString& pixFmt,
                                                 std::optional<double> clip) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    if (!ffmpeg) return std::nullopt;
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    args << MediaCommand::input(path) << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (clip) args << QStringLiteral("-t") << MediaCommand::seconds(*clip);
    if (!pixFmt.isEmpty()) args << QStringLiteral("-pix_fmt") << pixFmt;
    // framemd5 prints one checksum per decoded frame to standard output, so the pictures
    // themselves never pass through this process.
    args << QStringLiteral("-f") << QStringLiteral("framemd5") << QStringLiteral("-");
    QByteArray out;
    try {
        out = Tools::output(*ffmpeg, args);
    } catch (const CoreError&) {
        return std::nullopt;
    }
    // One line per frame, its checksum last. A frame repeated to keep a constant rate (a source
    // whose video starts after its audio gets its first frame twice) is the same picture, so
    // runs of equal frames count once.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray previous;
    qint64 frames = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        // Only the text after the last comma counts. The columns before it hold timestamps and
        // durations, which can differ between containers while the pictures are equal.
        const QByteArray sum = line.mid(line.lastIndexOf(',') + 1).trimmed();
        // The checksums A A B hash like A B, while A B A stays three entries, because only
        // neighbours are compared.
        if (sum == previous) continue;
        hash.addData(sum);
        previous = sum;
        ++frames;
    }
    // Hashing nothing still yields a valid digest, so without this two files with no decodable
    // frame would appear equal.
    if (frames == 0) return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

QString VideoEncoder::describe(const QString&, const ShrinkOptions& options) const {
    const MediaSettings::Values& v = options.media;
    QStringList parts{label(v.videoFormat)};
    // Without ffmpeg the rate and frame-rate parts are left out, while size and metadata are still
    // named. The values shown are the settings, not what a given source will end up with.
    if (Tools::find(QStringLiteral("ffmpeg"))) {
        switch (v.rate) {
            case Rate::quality:
                parts << QStringLiteral("quality ") + QString::number(std::lround(v.videoQuality * 100));
                break;
            case Rate::vbr:
                parts << QString::number(v.bitrate) + QStringLiteral(" kbps average");
                break;
            case Rate::cbr:
                parts << QString::number(v.bitrate) + QStringLiteral(" kbps constant");
                break;
            case Rate::lossless:
                parts << QStringLiteral("lossless");
                break;
        }
        if (v.maxFPS > 0) parts << QString::number(v.maxFPS) + QStringLiteral(" fps");
    }
    if (v.maxHeight > 0) parts << QString::number(v.maxHeight) + QLatin1Char('p');
    parts << (v.keepMetadata ? QStringLiteral("metadata kept") : QStringLiteral("metadata removed"));
    return parts.join(QStringLiteral(" · "));
}
