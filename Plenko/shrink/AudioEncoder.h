// The media engine's encoder for audio files: FLAC, Apple Lossless, AAC, Opus or MP3 through
// ffmpeg, as the media settings say. It refuses what would not work (lossy sources to a lossless
// format, floating-point samples to a lossless format, lossy sources unless the user asked, a
// file of more than one audio track, whose result would keep only one) and
// checks every result before the engine may keep it: a lossless one must decode to the very
// samples of the source, any other must last as long as it within a second. Tags are kept, and
// cover art too except in Opus.
#pragma once

#include <QByteArray>
#include <QSet>

#include "ShrinkEncoder.h"

class AudioEncoder final : public ShrinkEncoder {
  public:
    // What is known of a file's audio coding.
    struct Codec {
        QString name;                 // "Apple Lossless", "FLAC", "uncompressed", "Opus", "AAC", ...
        bool lossless = false;        // the coding keeps every sample
        bool systemReadable = false;  // ffprobe read its first audio stream
        bool floatSamples = false;    // uncompressed floating-point samples

        bool operator==(const Codec&) const = default;
    };

    // The 13 extensions taken ("wav", "wave", "aif", "aiff", "aifc", "caf", "flac", "m4a", "mp3",
    // "ogg", "oga", "opus", "wma").
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::media; }
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    QString outputExtension(const QString& source, const ShrinkOptions& options) const override;
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    // "FLAC (lossless) · tags kept", "AAC 256 kbps · lossy files re-encoded · tags kept".
    QString describe(const QString& output, const ShrinkOptions& options) const override;
    // "Identical sound (checked)" for results that hold FLAC or Apple Lossless. Blocking.
    std::optional<QString> note(const QString& source, const QString& output) const override;

    // The refusal of `codec` into `format`, or none when it may be encoded.
    static std::optional<QString> refusal(const Codec& codec, MediaSettings::AudioFormat format,
                                          bool audioLossy);

    // The coding of the first audio stream as ffprobe reads it, else judged by the extension.
    // Never fails; blocking.
    static Codec codec(const QString& path);
    // The coding named by ffprobe's codec name, or none for an empty name.
    static std::optional<Codec> codecNamed(const QString& codecName);

    // Whether the file has a picture stream (cover art). Blocking.
    static bool hasCover(const QString& path);

    // The ffmpeg arguments after the program: input, the first audio stream and every tag, the
    // cover when `cover` (never for Opus), "-t" with a clip, the target's codec and the output.
    static QStringList arguments(const QString& source, const QString& result,
                                 MediaSettings::AudioFormat format, bool cover, std::optional<double> clip);

    // Accepts the result or throws CoreError: one audio track where ffprobe can tell; lossless,
    // the decoded samples must be the same;
    // otherwise its length within 1 s of the source's (of `clip`, when shorter). Blocking.
    static void verify(const QString& source, const QString& result, bool lossless,
                       std::optional<double> clip);
    // The length check alone, on known durations (0: unknown, which passes).
    static void checkLength(double source, double result, std::optional<double> clip);

    // The SHA-256 of the first audio stream decoded to signed 32-bit samples, as hex text; none
    // when it cannot be decoded. Blocking.
    static std::optional<QString> pcmDigest(const QString& path);

    // The sample payload of a WAV file (its "data" chunk, cut at the end of the file); none when
    // it cannot be read or has none.
    static std::optional<QByteArray> waveData(const QString& path);
};
