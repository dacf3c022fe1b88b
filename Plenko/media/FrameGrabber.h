// Where video stills come from: a probe of the file (can it be played, how long is it) and one
// frame at a given time. ThumbStore::videoStill() asks a grabber for the frames it wants and
// falls back to ffmpeg on its own when the grabber gives none; tests hand it a fake.
// FFmpegFrameGrabber is the real one: ffprobe for the facts and ffmpeg for each frame, every
// run through the ffmpeg gate and reading only the local file.
#pragma once

#include <QCoroTask>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The input argument of ffmpeg or ffprobe for a local file: "file:" + its absolute path, so that
// a name with a colon or one that looks like an option is read as a plain file.
QString ffmpegFileInput(const QString& path);

// The start of every ffmpeg run on a local file: quiet, no input from the terminal, only the
// file protocol, overwriting the output, a fast seek to `seek` (seconds, as text), the input.
QStringList ffmpegReadArguments(const QString& path, const QString& seek);

// The arguments of one ffmpeg still: seek to `seek` (seconds, as text) before the input (a fast
// seek), read only the local file, write one frame fitted inside px x px to `out`.
QStringList ffmpegStillArguments(const QString& path, const QString& seek, int px, const QString& out);

// ffprobe's JSON for the local file at `path` (its streams' "codec_type" and "codec_name", the
// format's "duration"), through the ffmpeg gate; none without ffprobe, when it fails, and when
// `cancelled` is true once the gate lets it in (nothing then runs).
QCoro::Task<std::optional<QByteArray>> ffprobeFacts(QString path, std::function<bool()> cancelled = {});

class FrameGrabber {
  public:
    // The caller's cancellation test: true once the frames are no longer wanted. Any thread.
    using Cancelled = std::function<bool()>;

    struct Probe {
        bool playable = false;  // a video stream that this system can decode
        double duration = 0;    // seconds; 0 when unknown
    };

    virtual ~FrameGrabber() = default;

    virtual QCoro::Task<Probe> probe(QString path) = 0;

    // The frame nearest to `seconds`, fitted inside px x px and turned upright; none on failure.
    virtual QCoro::Task<std::optional<QImage>> frame(QString path, double seconds, int px) = 0;
};

class FFmpegFrameGrabber final : public FrameGrabber {
  public:
    // A probe or frame asked for once `cancelled` is true runs nothing: each checks it when the
    // ffmpeg gate lets it in, so requests no longer wanted leave the queue at once.
    explicit FFmpegFrameGrabber(Cancelled cancelled = {}) : m_cancelled(std::move(cancelled)) {}

    QCoro::Task<Probe> probe(QString path) override;
    QCoro::Task<std::optional<QImage>> frame(QString path, double seconds, int px) override;

    // What ffprobe's JSON (streams with "codec_type" and "codec_name", format "duration")
    // says: playable when a video stream's codec has a decoder here. Pure.
    static Probe parseProbe(const QByteArray& json);

  private:
    Cancelled m_cancelled;
};
