/*
 * Asks ffprobe what a video holds and ffmpeg for single frames of it. The coroutines wait for a
 * slot at the shared gate, test for cancellation, then run the tool on the thumbnail pool and
 * await it, so the calling thread is free meanwhile. A missing tool, a cancelled request or a
 * failed run gives an empty result, which probe() turns into a default Probe.
 */
#include "FrameGrabber.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QCoroFuture>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent>

#include "AccessTime.h"
#include "FFmpegGate.h"
#include "MediaInput.h"
#include "PrivateTemp.h"
#include "Subprocess.h"
#include "ThumbPool.h"
#include "ThumbStore.h"
#include "Tools.h"

namespace {

// Goes from name to codec id and then to whichever decoder serves that id, so "av1" counts even if
// the decoder itself has another name. It asks the linked libavcodec, not the ffmpeg program; an
// unknown or empty name gives false.
bool hasDecoder(const QString& codecName) {
    const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(codecName.toLatin1().constData());
    return d && avcodec_find_decoder(d->id);
}

}  // namespace

QString ffmpegFileInput(const QString& path) {
    return MediaInput::file(path);
}

// Order matters: ffmpeg applies options to the next file named, so the whitelist and -ss must
// stand before -i, and a caller's output options must follow it.
QStringList ffmpegReadArguments(const QString& path, const QString& seek) {
    return QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error")} +
           MediaInput::whitelist(MediaInput::readerDemuxers()) +
           QStringList{QStringLiteral("-y"), QStringLiteral("-ss"), seek, QStringLiteral("-i"),
                       ffmpegFileInput(path)};
}

// With px 256 a 1920x1080 frame becomes 256x144, and a 100x50 one is enlarged to 256x128.
QStringList ffmpegStillArguments(const QString& path, const QString& seek, int px, const QString& out) {
    return ffmpegReadArguments(path, seek) +
           QStringList{QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                       QStringLiteral("scale=%1:%1:force_original_aspect_ratio=decrease").arg(px), out};
}

// Malformed JSON becomes an empty object and so yields the default Probe. The duration is kept
// even when no stream is playable.
FrameGrabber::Probe FFmpegFrameGrabber::parseProbe(const QByteArray& json) {
    Probe probe;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue& s : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("video") &&
            hasDecoder(stream.value(QLatin1String("codec_name")).toString()))
            probe.playable = true;
    }
    // ffprobe writes the duration as a JSON string, so "12.480000" is parsed from text. A missing
    // value fails the parse; "inf" and "nan" would pass it, hence the finite test.
    bool ok = false;
    const double duration = root.value(QLatin1String("format"))
                                .toObject()
                                .value(QLatin1String("duration"))
                                .toString()
                                .toDouble(&ok);
    if (ok && std::isfinite(duration) && duration > 0) probe.duration = duration;
    return probe;
}

QCoro::Task<std::optional<QByteArray>> ffprobeFacts(QString path, std::function<bool()> cancelled) {
    // ffprobe opens the file by name.
    const AccessTime::Keeper kept(path);
    const auto tool = Tools::find(QStringLiteral("ffprobe"));
    if (!tool) co_return std::nullopt;
    // Held until the coroutine returns, so the slot covers the whole run.
    FFmpegGate::Slot slot = co_await FFmpegGate::shared().enter();
    if (cancelled && cancelled()) co_return std::nullopt;
    const QStringList args = QStringList{QStringLiteral("-v"),
                                         QStringLiteral("error"),
                                         QStringLiteral("-show_entries"),
                                         QStringLiteral("stream=codec_type,codec_name:format=duration"),
                                         QStringLiteral("-of"),
                                         QStringLiteral("json")} +
                             MediaInput::readerProbeInput(path);
    const QString program = *tool;
    // The run blocks its thread for up to 8 seconds, so it goes to the pool with its own copies of
    // the arguments.
    auto call = onThumbPool([program, args] {
        Subprocess::Options options;
        options.seconds = 8;
        options.captureOutput = true;
        return Subprocess::run(program, args, options);
    });
    const Subprocess::Result run = co_await call.result();
    if (!run.succeeded()) co_return std::nullopt;
    co_return run.output;
}

QCoro::Task<FrameGrabber::Probe> FFmpegFrameGrabber::probe(QString path) {
    const std::optional<QByteArray> facts = co_await ffprobeFacts(path, m_cancelled);
    if (!facts) co_return Probe{};
    co_return parseProbe(*facts);
}

QCoro::Task<std::optional<QImage>> FFmpegFrameGrabber::frame(QString path, double seconds, int px) {
    if (!Tools::find(QStringLiteral("ffmpeg"))) co_return std::nullopt;
    FFmpegGate::Slot slot = co_await FFmpegGate::shared().enter();
    if (m_cancelled && m_cancelled()) co_return std::nullopt;
    const AccessTime::Keeper kept(path);
    // Kept by the coroutine until the picture has been read back, since the worker gets only the
    // path.
    auto out = std::make_shared<PrivateTemp::File>(QStringLiteral("corvane-"), QStringLiteral(".png"));
    if (!out->isValid()) co_return std::nullopt;
    // Fixed notation with three decimals, never an exponent: 12.3456 becomes "12.346".
    const QStringList args = ffmpegStillArguments(path, QString::number(seconds, 'f', 3), px, out->path());
    const QString file = out->path();
    auto call = onThumbPool([args, file, px]() -> std::optional<QImage> {
        if (!ThumbStore::runFFmpeg(args, {}, 8)) return std::nullopt;
        return ThumbStore::imageIOThumbnail(file, px);
    });
    std::optional<QImage> still = co_await call.result();
    co_return still;
}
