/*
 * Converts one audio file with ffmpeg and turns away conversions that would silently lose
 * something. encode drives the rest in a fixed order: probe the source, refuse it or go on, run
 * ffmpeg, then verify the result, which is returned only if verify does not throw. The chosen
 * format decides the extension, the label and the codec arguments through separate switches, which
 * have to agree with each other. What probing finds travels in a Probed value, as the class adds
 * no fields of its own, and the static helpers work from their arguments alone.
 */
#include "AudioEncoder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Blocking.h"
#include "CoreError.h"
#include "MediaCommand.h"
#include "StopFlag.h"
#include "Tools.h"

namespace {

using Target = MediaSettings::AudioFormat;

// Takes only what follows the last dot, so "Song.FLAC" gives "flac" and a name without a dot gives
// an empty string, which is in none of the sets.
QString extensionOf(const QString& path) {
    return QFileInfo(path).suffix().toLower();
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// a format is added. The empty string is reached only by a value outside the enum.
QString label(Target target) {
    switch (target) {
        case Target::flac:
            return QStringLiteral("FLAC (lossless)");
        case Target::alac:
            return QStringLiteral("Apple Lossless");
        case Target::aac:
            return QStringLiteral("AAC 256 kbps");
        case Target::opus:
            return QStringLiteral("Opus 128 kbps");
        case Target::mp3:
            return QStringLiteral("MP3 (VBR ~245 kbps)");
    }
    return QString();
}

QStringList codecArguments(Target target) {
    switch (target) {
        // The level trades encoding time for size and leaves the samples alone, so the digest
        // check in verify holds whatever the level.
        case Target::flac:
            return {QStringLiteral("-c:a"), QStringLiteral("flac"), QStringLiteral("-compression_level"),
                    QStringLiteral("8")};
        case Target::alac:
            return {QStringLiteral("-c:a"), QStringLiteral("alac")};
        case Target::aac:
            return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                    QStringLiteral("256k")};
        case Target::opus:
            return {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"),
                    QStringLiteral("128k"), QStringLiteral("-vbr"),    QStringLiteral("on")};
        // For LAME a lower -q:a means better quality, 0 being the top of its variable bit rate
        // scale. ID3v2.3 tags are understood by more players than ffmpeg's default of 2.4.
        case Target::mp3:
            return {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),     QStringLiteral("-q:a"),
                    QStringLiteral("0"),    QStringLiteral("-id3v2_version"), QStringLiteral("3")};
    }
    return {};
}

// What encode has to know of the source before it decides. It is filled by position there, so the
// order of the fields matters.
struct Probed {
    AudioEncoder::Codec codec;
    bool cover = false;
    qsizetype audioTracks = 1;  // as ffprobe lists them; 1 when it cannot
    double seconds = 0;         // its length; 0 when unknown
};

// The number of audio tracks ffprobe lists, or none when it cannot read the file.
std::optional<qsizetype> audioTracks(const QString& path) {
    // None and 0 are different answers: encode takes none as one track, while verify skips its
    // count on none but fails on 0.
    const std::optional<QList<MediaCommand::Track>> listed = MediaCommand::tracks(path);
    if (!listed) return std::nullopt;
    return MediaCommand::countOf(*listed, QStringLiteral("audio"));
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const QSet<QString>& AudioEncoder::exts() {
    static const QSet<QString> set{QStringLiteral("wav"),  QStringLiteral("wave"), QStringLiteral("aif"),
                                   QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("caf"),
                                   QStringLiteral("flac"), QStringLiteral("m4a"),  QStringLiteral("mp3"),
                                   QStringLiteral("ogg"),  QStringLiteral("oga"),  QStringLiteral("opus"),
                                   QStringLiteral("wma")};
    return set;
}

bool AudioEncoder::handles(const QString& path) const {
    return exts().contains(extensionOf(path));
}

QString AudioEncoder::outputExtension(const QString&, const ShrinkOptions& options) const {
    switch (options.media.audioFormat) {
        case Target::flac:
            return QStringLiteral("flac");
        case Target::alac:
        // Both codecs share ".m4a", so the extension alone cannot tell a lossless result from a
        // lossy one. That is why note looks at the stream.
        case Target::aac:
            return QStringLiteral("m4a");
        case Target::opus:
            return QStringLiteral("opus");
        case Target::mp3:
            return QStringLiteral("mp3");
    }
    return QString();
}

QString AudioEncoder::describe(const QString&, const ShrinkOptions& options) const {
    const Target target = options.media.audioFormat;
    QStringList parts{label(target)};
    // With a lossless target the setting has no effect, since refusal turns lossy sources away
    // whether it is on or off.
    if (options.media.audioLossy && !MediaSettings::lossless(target))
        parts << QStringLiteral("lossy files re-encoded");
    parts << QStringLiteral("tags kept");
    return parts.join(QStringLiteral(" · "));
}

std::optional<QString> AudioEncoder::note(const QString&, const QString& output) const {
    // Only what really holds lossless audio was compared sample by sample; an AAC ".m4a" was not.
    const Codec c = codec(output);
    // systemReadable is needed because codec falls back on the extension: an unreadable ".flac"
    // file is named "FLAC" too.
    if (c.systemReadable && (c.name == QLatin1String("FLAC") || c.name == QLatin1String("Apple Lossless")))
        return QStringLiteral("Identical sound (checked)");
    return std::nullopt;
}

// The order picks the message. An MP3 into FLAC is refused even with audioLossy on, an MP3 into
// Opus only with it off. Float samples are stopped only on the way to a lossless format, so a
// float WAV may still become AAC.
std::optional<QString> AudioEncoder::refusal(const Codec& c, Target format, bool audioLossy) {
    const bool losslessTarget = MediaSettings::lossless(format);
    if (c.floatSamples && losslessTarget)
        return QStringLiteral("32-bit float audio: FLAC and Apple Lossless can't store it exactly");
    if (!c.lossless && losslessTarget)
        return QStringLiteral("Already compressed (") + c.name +
               QStringLiteral("); lossless would only make it bigger");
    if (!c.lossless && !audioLossy)
        return QStringLiteral("Already compressed (") + c.name +
               QStringLiteral("). Turn on \u201cRe-encode lossy audio\u201d to convert it anyway");
    return std::nullopt;
}

std::optional<AudioEncoder::Codec> AudioEncoder::codecNamed(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    Codec c;
    // A name that is not empty came out of the stream itself, which sets this answer apart from
    // codec's guess by extension.
    c.systemReadable = true;
    if (name == QLatin1String("alac")) {
        c.name = QStringLiteral("Apple Lossless"), c.lossless = true;
    } else if (name == QLatin1String("flac")) {
        c.name = QStringLiteral("FLAC"), c.lossless = true;
    } else if (name.startsWith(QLatin1String("pcm_"))) {
        // "pcm_s16le" is plain uncompressed audio, while "pcm_f32le" and "pcm_f64le" also set
        // floatSamples, which refusal needs.
        c.name = QStringLiteral("uncompressed"), c.lossless = true;
        c.floatSamples = name.startsWith(QLatin1String("pcm_f"));
    } else if (name == QLatin1String("opus")) {
        c.name = QStringLiteral("Opus");
    } else if (name == QLatin1String("aac")) {
        c.name = QStringLiteral("AAC");
    } else if (name == QLatin1String("mp3")) {
        c.name = QStringLiteral("MP3");
    } else if (name == QLatin1String("vorbis")) {
        c.name = QStringLiteral("Ogg Vorbis");
    } else if (name.startsWith(QLatin1String("wma"))) {
        c.name = QStringLiteral("WMA");
    } else {
        // An unknown coding counts as lossy, so it is not packed into a lossless format and needs
        // audioLossy for the others.
        c.name = QStringLiteral("compressed");
    }
    return c;
}

AudioEncoder::Codec AudioEncoder::codec(const QString& path) {
    // Text that is not valid JSON parses to a null document, whose object is empty. The codec name
    // is then empty as well, and the code below goes on to the extension.
    const QJsonObject stream =
        QJsonDocument::fromJson(
            MediaCommand::firstStream(path, QStringLiteral("a:0"), QStringLiteral("stream=codec_name")))
            .object();
    if (const std::optional<Codec> c = codecNamed(stream.value(QLatin1String("codec_name")).toString()))
        return *c;
    // A guess by extension leaves systemReadable and floatSamples false. An ".m4a" may hold AAC or
    // Apple Lossless, so it ends in the cautious last branch as lossy.
    const QString ext = extensionOf(path);
    Codec c;
    if (ext == QLatin1String("opus")) {
        c.name = QStringLiteral("Opus");
    } else if (ext == QLatin1String("ogg") || ext == QLatin1String("oga")) {
        c.name = QStringLiteral("Ogg Vorbis");
    } else if (ext == QLatin1String("wma")) {
        c.name = QStringLiteral("WMA");
    } else if (ext == QLatin1String("flac")) {
        c.name = QStringLiteral("FLAC"), c.lossless = true;
    } else if (QSet<QString>{QStringLiteral("wav"), QStringLiteral("wave"), QStringLiteral("aif"),
                             QStringLiteral("aiff"), QStringLiteral("aifc"), QStringLiteral("caf")}
                   .contains(ext)) {
        c.name = QStringLiteral("uncompressed"), c.lossless = true;
    } else {
        c.name = QStringLiteral("compressed");
    }
    return c;
}

bool AudioEncoder::hasCover(const QString& path) {
    // The index serves only to show that a video stream exists; its value is not used. A file that
    // cannot be probed counts as having no cover.
    const QJsonObject stream =
        QJsonDocument::fromJson(
            MediaCommand::firstStream(path, QStringLiteral("v"), QStringLiteral("stream=index")))
            .object();
    return stream.contains(QLatin1String("index"));
}

QStringList AudioEncoder::arguments(const QString& source, const QString& result, Target format, bool cover,
                                    std::optional<double> clip) {
    // -nostdin keeps ffmpeg from reading the program's input, and -y makes it overwrite an
    // existing result instead of asking.
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"), QStringLiteral("-y")};
    args << MediaCommand::input(source);
    // An explicit -map switches off ffmpeg's own choice of streams, so a picture comes along only
    // if the next step maps it.
    args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-map_metadata")
         << QStringLiteral("0");
    // The question mark makes the mapping optional, so a missing picture is no error. The picture
    // is copied without re-encoding, and attached_pic marks it as cover art rather than a video
    // track.
    if (cover && format != Target::opus)
        args << QStringLiteral("-map") << QStringLiteral("0:v?") << QStringLiteral("-c:v")
             << QStringLiteral("copy") << QStringLiteral("-disposition:v") << QStringLiteral("attached_pic");
    // After the input, -t limits what is written, not what is read.
    if (clip) args << QStringLiteral("-t") << MediaCommand::seconds(*clip);
    // ffmpeg applies output options to the file that follows them, so the result has to come last.
    args << codecArguments(format) << MediaCommand::file(result);
    return args;
}

// The parameters are taken by value because the coroutine still uses them after its first wait,
// when a caller's references might be gone.
QCoro::Task<QString> AudioEncoder::encode(QString source, QString result, ShrinkOptions options,
                                          std::shared_ptr<StopFlag> stop) const {
    const Target format = options.media.audioFormat;
    // The probes block, so they run together through Blocking::run on a copy of the path. If the
    // tracks cannot be listed, 1 is assumed and the file goes on.
    auto probing = [source] {
        return Probed{codec(source), hasCover(source), audioTracks(source).value_or(1),
                      MediaCommand::duration(source)};
    };
    QCoro::Task<Probed> probeTask = Blocking::run(std::move(probing));
    const Probed probed = co_await std::move(probeTask);
    // The result holds one audio track: a second one would be lost.
    if (probed.audioTracks > 1) throw ShrinkSkip(QStringLiteral("More than one audio track: left as it is"));
    // ShrinkSkip marks a file deliberately left alone, apart from the CoreError of a failure. It
    // is thrown before ffmpeg runs, so no result has been written yet.
    if (const std::optional<QString> why = refusal(probed.codec, format, options.media.audioLossy))
        throw ShrinkSkip(*why);

    const QString ffmpeg = MediaCommand::ffmpeg();
    // Progress is measured against what will be written: a 200 s file with a 30 s clip counts as
    // 30 s, a 12 s file as 12 s. An unknown length stays 0.
    const double length =
        options.clip && *options.clip > 0 ? std::min(probed.seconds, *options.clip) : probed.seconds;
    QCoro::Task<void> running =
        MediaCommand::runWithProgress(ffmpeg, arguments(source, result, format, probed.cover, options.clip),
                                      stop, result + QStringLiteral(".progress"), length);
    co_await std::move(running);
    // Tested before the check, so a cancelled run ends as "Stopped" and not as a failed check of a
    // half-written file.
    if (stop && stop->value()) throw CoreError(QStringLiteral("Stopped"));

    // A clip can hold fewer samples than the source, so their digests could not match. It is
    // checked by length instead, even in a lossless format.
    const bool lossless = MediaSettings::lossless(format) && !options.clip;
    const std::optional<double> clip = options.clip;
    auto checking = [source, result, lossless, clip] { verify(source, result, lossless, clip); };
    QCoro::Task<void> checkTask = Blocking::run(std::move(checking));
    co_await std::move(checkTask);
    co_return result;
}

void AudioEncoder::verify(const QString& source, const QString& result, bool lossless,
                          std::optional<double> clip) {
    // Applies to lossy and lossless results alike. If ffprobe cannot list the tracks, the checks
    // below decide alone.
    if (const std::optional<qsizetype> tracks = audioTracks(result); tracks && *tracks != 1)
        throw CoreError(QStringLiteral("Check failed: ") + QString::number(*tracks) +
                        QStringLiteral(" audio tracks instead of 1"));
    // Equal digests already prove an equal length, so this branch returns without checkLength.
    if (lossless) {
        const std::optional<QString> a = pcmDigest(source);
        const std::optional<QString> b = pcmDigest(result);
        if (!a || !b) throw CoreError(QStringLiteral("Couldn't decode the result to check it"));
        if (*a != *b)
            throw CoreError(QStringLiteral("Check failed: the result doesn't decode to the same sound"));
        return;
    }
    checkLength(MediaCommand::duration(source), MediaCommand::duration(result), clip);
}

void AudioEncoder::checkLength(double source, double result, std::optional<double> clip) {
    // A preview is as long as its clip, not as the whole file.
    const double expected = clip && *clip > 0 ? std::min(source, *clip) : source;
    // With a 200 s source and a 30 s clip, 30 s are expected: a result of 30.8 s passes and one of
    // 31.5 s fails.
    if (expected <= 0 || result <= 0 || std::abs(result - expected) <= 1.0) return;
    throw CoreError(QStringLiteral("Check failed: ") + QString::number(qint64(result)) +
                    QStringLiteral(" s long instead of ") + QString::number(qint64(expected)) +
                    QStringLiteral(" s"));
}

// Signed 32-bit samples hold 16-bit and 24-bit ones without loss, and raw s32le output has no
// header. Source and result can therefore be compared whatever their containers and tags.
std::optional<QString> AudioEncoder::pcmDigest(const QString& path) {
    const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"));
    // A missing ffmpeg looks the same to verify as a file that cannot be decoded: both end in its
    // "Couldn't decode" error.
    if (!ffmpeg) return std::nullopt;
    QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error")};
    args << MediaCommand::input(path);
    args << QStringLiteral("-map") << QStringLiteral("0:a:0") << QStringLiteral("-c:a")
         << QStringLiteral("pcm_s32le") << QStringLiteral("-f") << QStringLiteral("s32le")
         << QStringLiteral("-");
    const std::optional<QByteArray> digest = Tools::digestOfOutput(*ffmpeg, args);
    if (!digest) return std::nullopt;
    return QString::fromLatin1(digest->toHex());
}

std::optional<QByteArray> AudioEncoder::waveData(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = f.size();
    // The first 12 bytes are the RIFF header ("RIFF", a size, "WAVE"), which is skipped without
    // being compared. The chunks begin after it.
    if (size <= 12) return std::nullopt;
    const uchar* bytes = f.map(0, size);
    if (!bytes) return std::nullopt;
    qint64 at = 12;
    for (;;) {
        // A chunk starts with 8 bytes: a four-letter name and a length. When too few remain for
        // that, the file has no "data" chunk.
        if (size < at + 8) return std::nullopt;
        const quint32 length = qFromLittleEndian<quint32>(bytes + at + 4);
        if (std::memcmp(bytes + at, "data", 4) == 0) {
            const qint64 end = std::min<qint64>(size, at + 8 + qint64(length));
            // QByteArray copies the bytes, so the payload outlives the mapping, which ends with
            // the file object.
            return QByteArray(reinterpret_cast<const char*>(bytes + at + 8), qsizetype(end - at - 8));
        }
        // RIFF pads odd chunks to an even length, so one of 5 bytes moves on by 8 + 5 + 1 = 14.
        // Each step is at least 8 bytes in 64-bit arithmetic, so the loop ends.
        at += 8 + qint64(length) + (length & 1);
    }
}
