// The media engine's encoder for video files: one ffmpeg command built from the media settings
// and from what ffprobe reports of the source's first video stream (VideoInfo: frame rate for the
// cap, colour description, 10-bit and HDR, Dolby Vision). Video is the heavy kind: at most one
// such job runs at a time. The result keeps every audio and subtitle track of the source with
// their language, title and flags (text subtitles in the container's own form); a source with
// tracks the result cannot hold is left alone. Every result is checked before the engine may
// keep it: it must hold one video stream and as many audio and subtitle tracks as planned, last
// as long as the source (or its clip) within a second, and a lossless one must decode to the
// same frames.
#pragma once

#include <QByteArray>
#include <QSet>

#include "MediaCommand.h"
#include "ShrinkEncoder.h"

// What ffprobe reports of a file's first video stream; the unknown values when it cannot.
struct VideoInfo {
    QString pixFmt;
    QString primaries;
    QString transfer;
    QString space;
    qint64 height = 0;
    double fps = 0;
    std::optional<qint64> dvProfile;  // Dolby Vision profile, from the stream's side data

    // "10" or "12" in the pixel format.
    bool is10Bit() const;
    // An HLG or PQ transfer, Dolby Vision or a 10-bit pixel format.
    bool isHDR() const;
    // "setparams=" with the usable colour values (not empty, "unknown" or "reserved"), or none.
    std::optional<QString> colorFilter() const;

    // Blocking (waits for ffprobe); never fails.
    static VideoInfo probe(const QString& path);
    // From ffprobe's JSON answer.
    static VideoInfo parse(const QByteArray& json);

    bool operator==(const VideoInfo&) const = default;
};

// The source's tracks that go into the result, in the result's order: its one moving video
// track, its audio tracks (none when the settings drop the sound), its subtitle tracks.
struct VideoTracks {
    MediaCommand::Track video;
    QList<MediaCommand::Track> audio;
    QList<MediaCommand::Track> subtitles;

    // What of `tracks` goes into a result of `values`; throws ShrinkSkip ("...: left as it is")
    // for a source with no moving video track or more than one, a cover picture, attached files,
    // data tracks, or subtitles other than text.
    static VideoTracks choose(const QList<MediaCommand::Track>& tracks, const MediaSettings::Values& values);

    bool operator==(const VideoTracks&) const = default;
};

class VideoEncoder final : public ShrinkEncoder {
  public:
    // "mov", "mp4", "m4v", "avi", "mkv", "webm", "3gp", "mts", "wmv", "flv".
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::media; }
    bool heavy() const override { return true; }
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    QString outputExtension(const QString& source, const ShrinkOptions& options) const override;
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    // "HEVC (MP4) · quality 75 · 1080p · metadata kept".
    QString describe(const QString& output, const ShrinkOptions& options) const override;

    // "mov" for an HEVC or H.264 result of a QuickTime source with metadata kept; "webm" for
    // WebM; else "mp4".
    static QString videoExt(const QString& source, const MediaSettings::Values& values);

    // The quality number of `values.videoQuality` for the format.
    static int crf(MediaSettings::VideoFormat format, double videoQuality);

    // The ffmpeg arguments after the program. `dolbyVision`: the installed libx265 takes
    // "-dolbyvision".
    static QStringList arguments(const QString& source, const QString& result,
                                 const MediaSettings::Values& values, const VideoInfo& info,
                                 const VideoTracks& tracks, std::optional<double> clip, bool dolbyVision);

    // Whether the arguments resize or drop frames (a size or frame-rate cap applies).
    static bool changesFrames(const MediaSettings::Values& values, const VideoInfo& info);

    // Accepts the result or throws CoreError: one video stream, as many audio and subtitle
    // tracks as `tracks` holds, its length within 1 s of the source's (of `clip`, when
    // shorter), and for `sameFrames` equal frame digests. Blocking.
    static void verify(const QString& source, const QString& result, const VideoInfo& info,
                       const VideoTracks& tracks, bool sameFrames, std::optional<double> clip);

    // A digest of the first video stream's decoded frames in `pixFmt` (empty: as decoded),
    // limited to `clip` seconds, a run of identical frames counting once; none when no frame
    // decodes. Blocking.
    static std::optional<QString> frameDigest(const QString& path, const QString& pixFmt,
                                              std::optional<double> clip);
};
