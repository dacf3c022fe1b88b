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
#include <optional>

// The arguments of one ffmpeg still: seek to `seek` (seconds, as text) before the input (a fast
// seek), read only the local file, write one frame fitted inside px x px to `out`.
QStringList ffmpegStillArguments(const QString& path, const QString& seek, int px, const QString& out);

class FrameGrabber {
  public:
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
    QCoro::Task<Probe> probe(QString path) override;
    QCoro::Task<std::optional<QImage>> frame(QString path, double seconds, int px) override;

    // What ffprobe's JSON (streams with "codec_type" and "codec_name", format "duration")
    // says: playable when a video stream's codec has a decoder here. Pure.
    static Probe parseProbe(const QByteArray& json);
};
