/*
 * Gathers the facts of one file. load() hands read() to Blocking and awaits it; read() takes size
 * and format name from the path, then either decodes the picture or parses ffprobe's JSON. Each
 * step sets only what it could establish, so a failure leaves the defaults (0, no duration, null
 * image) in place. detail() later turns the fields into one line and leaves out an unknown pixel
 * size or duration.
 */
#include "MediaInfo.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "Blocking.h"
#include "CoreError.h"
#include "ImagePixels.h"
#include "MediaCommand.h"
#include "VipsBridge.h"

namespace {

void addPictureFacts(MediaInfo& info, const QString& path) {
    ImagePixels::Header header;
    try {
        header = ImagePixels::header(path);
    } catch (const CoreError&) {
        return;
    }
    info.width = std::max(header.width, 0);
    info.height = std::max(header.height, 0);
    // Orientations 5 to 8 include a quarter turn, so a 4000×3000 header with orientation 6 is
    // shown as 3000×4000.
    if (header.orientation > 4) std::swap(info.width, info.height);
    // Its facts, but no picture, for a file declaring more pixels than any picture is decoded at.
    if (qint64(info.width) * info.height > VipsBridge::kMaxPixels) return;
    // The longer side, held within 1 to 8192: 4000 stays 4000, 12000 becomes 8192.
    const int side = std::min(std::max({header.width, header.height, 1}), MediaInfo::maxDecodedSide);
    // Kept apart from the header's try block, so a failed decode still leaves the width and height
    // set above.
    try {
        ImagePixels::Picture picture = ImagePixels::decode(path, header, side);
        if (std::optional<QImage> image = VipsBridge::toQImage(picture.release()))
            info.image = std::move(*image);
    } catch (const CoreError&) {
    }
}

// The turn of a stream in degrees: its display matrix's rotation, else an old "rotate" tag.
double rotationOf(const QJsonObject& stream) {
    // The first entry with a numeric rotation wins. A missing list reads as an empty array, which
    // leads on to the tag.
    for (const QJsonValue& side : stream.value(QLatin1String("side_data_list")).toArray()) {
        const QJsonValue r = side.toObject().value(QLatin1String("rotation"));
        if (r.isDouble()) return r.toDouble();
    }
    bool ok = false;
    const double tag = stream.value(QLatin1String("tags"))
                           .toObject()
                           .value(QLatin1String("rotate"))
                           .toString()
                           .toDouble(&ok);
    return ok ? tag : 0;
}

}  // namespace

QString MediaInfo::detail() const {
    QStringList parts{format};
    if (width >= 1) parts.append(QString::number(width) + QChar(0x00D7) + QString::number(height));
    if (duration && *duration > 0) {
        parts.append(QString::asprintf("%.1fs", *duration));
        // Bytes times 8 over seconds over 1000, fraction cut off: 3,000,000 bytes lasting 12 s
        // give 2000 kbps. The test above keeps the divisor from being 0.
        parts.append(QString::number(qint64(double(size) * 8 / *duration / 1000)) + QStringLiteral(" kbps"));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

QCoro::Task<MediaInfo> MediaInfo::load(QString path, bool video) {
    // Captures its own copy of the path, so the reading does not lean on this coroutine's
    // parameter.
    auto reading = [path, video] { return read(path, video); };
    QCoro::Task<MediaInfo> task = Blocking::run(std::move(reading));
    co_return co_await std::move(task);
}

MediaInfo MediaInfo::read(const QString& path, bool video) {
    MediaInfo info;
    const QFileInfo file(path);
    info.size = file.exists() ? file.size() : 0;
    info.format = formatOf(path);
    if (video) {
        addVideoFacts(info, MediaCommand::probe(path, QStringLiteral("v:0"),
                                                QStringLiteral("stream=width,height,codec_tag_string:"
                                                               "stream_side_data=rotation:stream_tags=rotate:"
                                                               "format=duration")));
    } else {
        addPictureFacts(info, path);
    }
    return info;
}

QString MediaInfo::formatOf(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toUpper();
    return ext == QLatin1String("JXL") ? QStringLiteral("JPEG XL") : ext;
}

void MediaInfo::addVideoFacts(MediaInfo& info, const QByteArray& json) {
    // Text that is no JSON object gives an empty root; every lookup below then yields its default
    // and `info` stays as it was.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonArray streams = root.value(QLatin1String("streams")).toArray();
    if (!streams.isEmpty()) {
        const QJsonObject s = streams.first().toObject();
        const int w = s.value(QLatin1String("width")).toInt(), h = s.value(QLatin1String("height")).toInt();
        // Both sides are set or neither. A rotation of -90 gives 90 here, so 1920×1080 becomes
        // 1080×1920; 180 gives 0 and keeps the sides.
        if (w > 0 && h > 0) {
            // A quarter turn either way shows the track on its side.
            const bool turned = std::fmod(std::abs(std::lround(rotationOf(s))), 180) == 90;
            info.width = turned ? h : w;
            info.height = turned ? w : h;
        }
        const QString codec = codecName(s.value(QLatin1String("codec_tag_string")).toString());
        // Appends, so the format must already be set: "MOV" becomes "MOV · HEVC". An unlisted code
        // adds nothing.
        if (!codec.isEmpty()) info.format += QStringLiteral(" \u00B7 ") + codec;
    }
    bool ok = false;
    const double d = root.value(QLatin1String("format"))
                         .toObject()
                         .value(QLatin1String("duration"))
                         .toString()
                         .toDouble(&ok);
    if (ok && std::isfinite(d)) info.duration = d;
}

QString MediaInfo::codecName(const QString& code) {
    static const std::pair<const char*, const char*> table[] = {{"hvc1", "HEVC"},  {"hev1", "HEVC"},
                                                                {"avc1", "H.264"}, {"av01", "AV1"},
                                                                {"vp09", "VP9"},   {"apcn", "ProRes"}};
    for (const auto& [key, name] : table)
        if (code == QLatin1String(key)) return QString::fromLatin1(name);
    return QString();
}
