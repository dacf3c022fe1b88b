/*
 * Collects the size, capture time, camera, lens, position and duration of a media file into one
 * record and turns such records into cache text and back. read() is the entry: a video goes
 * through ffprobe, whose JSON fromProbe() picks apart, and other items go to readImage(), which
 * has the size from libvips and the rest from exiv2. Failures are not reported there; they leave
 * fields unset. The MediaCache functions check stored text strictly on the way in, and exchange
 * rows with the core in batches, where a failed batch does not stop the next.
 */
#include "MediaMeta.h"

#include <vips/vips.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>

#include "AccessTime.h"
#include "Core.h"
#include "JsonDecode.h"
#include "MediaInput.h"
#include "PictureExif.h"
#include "Subprocess.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// Gives a tag's text, or none when the tag is missing or holds another type such as a number. An
// empty text is still a value, not none.
std::optional<QString> exifString(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return std::nullopt;
    const Exiv2::TypeId type = it->typeId();
    if (type != Exiv2::asciiString && type != Exiv2::undefined && type != Exiv2::string) return std::nullopt;
    // EXIF text may bring its closing NUL, or several as padding; left in, they would become
    // characters of the QString.
    std::string text = it->toString();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return QString::fromStdString(text);
}

// Degrees from EXIF's degrees, minutes and seconds rationals.
std::optional<double> exifDegrees(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    double total = 0;
    const double scale[3] = {1, 60, 3600};
    // Each further part weighs a sixtieth of the one before: 48, 30 and 36 give 48 + 0.5 + 0.01 =
    // 48.51. Missing minutes or seconds count as zero, and parts past the third are ignored.
    for (long i = 0; i < std::min<long>(it->count(), 3); ++i) {
        const Exiv2::Rational r = it->toRational(i);
        // One zero denominator voids the whole coordinate, because a sum without that part would
        // be a wrong place.
        if (r.second == 0) return std::nullopt;
        total += double(r.first) / r.second / scale[i];
    }
    return std::isfinite(total) ? std::optional(total) : std::nullopt;
}

// The C library's formatting (ties of exact binary values go to even: 1.25 is "1.2").
QString formatted(const char* format, double a, double b = 0) {
    char buffer[64];
    // A format with a single conversion ignores the second number, so the same helper serves
    // durations and coordinate pairs. Text longer than the buffer is cut short.
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return QString::fromLatin1(buffer);
}

}  // namespace

MediaMeta MediaMeta::readImage(const QString& path) {
    // libvips and exiv2 open the file by name.
    const AccessTime::Keeper kept(path);
    MediaMeta m;
    VipsBridge::start();
    VipsImage* header = VipsBridge::open(path);
    // Without a readable header there is no size, and the EXIF part is not tried either.
    if (!header) return m;
    m.width = vips_image_get_width(header);
    m.height = vips_image_get_height(header);
    const int orientation = VipsBridge::orientation(header);
    // The reference from open() is released here, after the last read of the header, so the later
    // returns have nothing to free.
    g_object_unref(header);
    // EXIF orientations 5 to 8 turn the picture by a quarter, so a stored 4000x3000 with
    // orientation 6 is recorded as it is seen, 3000x4000.
    if (orientation > 4) std::swap(m.width, m.height);
    // Fields are filled one after another, so an exception part way keeps those already read.
    try {
        const PictureExif::FileLog named(path);
        auto image = PictureExif::open(path);
        if (!image.get()) return m;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        m.captured = exifString(exif, "Exif.Photo.DateTimeOriginal");
        if (!m.captured) m.captured = exifString(exif, "Exif.Photo.DateTimeDigitized");
        // The fraction is stored in a tag of its own: "10:20:30" with "45" becomes "10:20:30.45",
        // which tells apart shots of one burst.
        if (m.captured)
            if (const auto sub = exifString(exif, "Exif.Photo.SubSecTimeOriginal"))
                *m.captured += QLatin1Char('.') + *sub;
        m.lens = exifString(exif, "Exif.Photo.LensModel");
        QStringList camera;
        for (const char* key : {"Exif.Image.Make", "Exif.Image.Model"})
            if (const auto part = exifString(exif, key)) camera.append(*part);
        const QString joined = camera.join(QLatin1Char(' '));
        // Make and model made up of blanks leave the camera unset instead of giving an empty entry
        // in the summary.
        if (!joined.trimmed().isEmpty()) m.camera = joined;
        const auto lat = exifDegrees(exif, "Exif.GPSInfo.GPSLatitude");
        const auto lon = exifDegrees(exif, "Exif.GPSInfo.GPSLongitude");
        // A position needs both coordinates; one alone is dropped.
        if (lat && lon) m.gps = formatted("%.5f,%.5f", *lat, *lon);
    } catch (const std::exception&) {
        // Without EXIF the record keeps its size.
    }
    return m;
}

MediaMeta MediaMeta::fromProbe(const QByteArray& json) {
    MediaMeta m;
    // Text that is not a JSON object gives an empty object, so every lookup below finds nothing
    // and the record stays at its defaults.
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    for (const QJsonValue& s : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = s.toObject();
        // The first video stream decides the size; audio and data tracks before it are passed
        // over.
        if (stream.value(QLatin1String("codec_type")).toString() != QLatin1String("video")) continue;
        // The track's own size: a rotation in its side data is not applied.
        m.width = std::abs(stream.value(QLatin1String("width")).toInteger());
        m.height = std::abs(stream.value(QLatin1String("height")).toInteger());
        break;
    }
    const QJsonObject format = root.value(QLatin1String("format")).toObject();
    bool ok = false;
    // ffprobe writes the duration as a JSON string, hence the detour through text. A missing one
    // is an empty string, which fails to parse and leaves the field unset.
    const double duration = format.value(QLatin1String("duration")).toString().toDouble(&ok);
    if (ok && std::isfinite(duration)) m.duration = duration;
    const QJsonObject tags = format.value(QLatin1String("tags")).toObject();
    // The order is the preference: the second tag is used only when the first is missing or does
    // not parse.
    for (const char* key : {"com.apple.quicktime.creationdate", "creation_time"}) {
        const QString text = tags.value(QLatin1String(key)).toString();
        if (text.isEmpty()) continue;
        QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
        if (!when.isValid()) continue;
        // Times are brought to UTC so that one instant gives one text: 10:00:00+02:00 becomes
        // 08:00:00Z. Fractions of a second are dropped.
        m.captured = when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
        break;
    }
    return m;
}

MediaMeta MediaMeta::read(const FileItem& item) {
    if (item.kind != QStringLiteral("video")) return readImage(item.path);
    const auto ffprobe = Tools::find(QStringLiteral("ffprobe"));
    if (!ffprobe) return MediaMeta{};
    const QStringList args =
        QStringList{QStringLiteral("-v"),
                    QStringLiteral("error"),
                    QStringLiteral("-show_entries"),
                    QStringLiteral("stream=codec_type,width,height:format=duration:format_tags"),
                    QStringLiteral("-of"),
                    QStringLiteral("json")} +
        MediaInput::readerProbeInput(item.path);
    Subprocess::Options options;
    // The time limit keeps a probe that hangs from blocking the caller without end.
    options.seconds = 15;
    options.captureOutput = true;
    // Made before ffprobe starts and alive until the function returns, so it spans the whole run.
    const AccessTime::Keeper kept(item.path);
    const Subprocess::Result run = Subprocess::run(*ffprobe, args, options);
    if (!run.succeeded()) return MediaMeta{};
    return fromProbe(run.output);
}

std::optional<QString> MediaMeta::signature() const {
    // Size and camera alone fit many unrelated files, so without a capture time there is no
    // signature.
    if (!captured) return std::nullopt;
    // Each value has a fixed place and a missing one leaves it empty, so a lens can't pass for a
    // camera: size and time T alone give "4000|3000|T||||". The duration is rounded, so 12.31 and
    // 12.34 both read "12.3".
    const QStringList parts{QString::number(width),
                            QString::number(height),
                            *captured,
                            camera.value_or(QString()),
                            lens.value_or(QString()),
                            gps.value_or(QString()),
                            duration ? formatted("%.1f", *duration) : QString()};
    return parts.join(QLatin1Char('|'));
}

QString MediaMeta::summary() const {
    QStringList parts;
    if (width >= 1) parts.append(QString::number(width) + QChar(0x00D7) + QString::number(height));
    if (captured) parts.append(*captured);
    if (camera) parts.append(*camera);
    if (duration) parts.append(formatted("%.1fs", *duration));
    // Only the presence of a position is shown, not the coordinates.
    if (gps) parts.append(QStringLiteral("GPS"));
    if (parts.isEmpty()) return QStringLiteral("No metadata");
    return parts.join(QStringLiteral(" \u00B7 "));
}

size_t qHash(const MediaMeta& m, size_t seed) {
    // A present value hashes to an odd number and a missing one to 0, so an empty text and no text
    // stay apart.
    const auto opt = [](const std::optional<QString>& s) { return s ? qHash(*s) * 2 + 1 : 0; };
    return qHashMulti(seed, m.width, m.height, opt(m.captured), opt(m.camera), opt(m.lens), opt(m.gps),
                      m.duration ? qHash(*m.duration) * 2 + 1 : 0);
}

namespace MediaCache {

namespace {
constexpr qsizetype kPixelDigestSize = 32;  // SHA-256
}  // namespace

std::optional<QString> encode(const MediaMeta& m, const std::optional<QByteArray>& pixels) {
    try {
        // The ordered type keeps the keys as inserted, so equal input gives equal text.
        nlohmann::ordered_json j;
        j["width"] = m.width;
        j["height"] = m.height;
        if (m.captured) j["captured"] = m.captured->toStdString();
        if (m.camera) j["camera"] = m.camera->toStdString();
        if (m.lens) j["lens"] = m.lens->toStdString();
        if (m.gps) j["gps"] = m.gps->toStdString();
        if (m.duration) {
            if (!std::isfinite(*m.duration)) return std::nullopt;  // JSON has no such number
            j["duration"] = *m.duration;
        }
        // A digest of another length is left out, and the record is still encoded without it.
        if (pixels && pixels->size() == kPixelDigestSize) j["pixels"] = pixels->toBase64().toStdString();
        return QString::fromStdString(j.dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<MediaMeta> decode(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // With exceptions turned off, broken text parses to a discarded value, which the object test
    // below refuses.
    const nlohmann::json j = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (!j.is_object()) return std::nullopt;
    MediaMeta m;
    const auto integer = [&](const char* key, qint64& out) {
        const auto it = j.find(key);
        // Only JSON integers pass: 4000 is taken, 4000.0 is not.
        if (it == j.end() || !it->is_number_integer()) return false;
        out = it->get<qint64>();
        return true;
    };
    // The size is written by every encode(), so text without it is no record.
    if (!integer("width", m.width) || !integer("height", m.height)) return std::nullopt;
    for (const auto& [key, field] : {std::pair{"captured", &m.captured}, std::pair{"camera", &m.camera},
                                     std::pair{"lens", &m.lens}, std::pair{"gps", &m.gps}}) {
        const auto it = j.find(key);
        // A missing or null field stays unset, but one of the wrong type rejects the whole record,
        // as the text can't be relied on then.
        if (it == j.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = QString::fromStdString(it->get<std::string>());
    }
    if (const auto it = j.find("duration"); it != j.end() && !it->is_null()) {
        if (!it->is_number()) return std::nullopt;
        m.duration = it->get<double>();
    }
    return m;
}

// Reads the digest from the same text as decode() but independently of it: a record without a
// digest still decodes, and here gives none.
std::optional<QByteArray> decodePixels(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(text->toStdString(), nullptr, false);
    const auto it = j.is_object() ? j.find("pixels") : j.end();
    if (it == j.end() || !it->is_string()) return std::nullopt;
    // By default the decoder skips illegal characters; aborting instead keeps damaged text from
    // passing as a digest.
    const auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(it->get<std::string>()),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || bytes.decoded.size() != kPixelDigestSize) return std::nullopt;
    return bytes.decoded;
}

void decodeRecord(const nlohmann::json& j, Row& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
    o.field("dhash", out.dhash);
    o.field("fprint", out.fprint);
    o.field("meta", out.meta);
}

constexpr qsizetype kBatch = 500;

QCoro::Task<QHash<QString, Row>> get(QList<QString> paths, Core& core) {
    QHash<QString, Row> rows;
    // 1200 paths go out as 500, 500 and 200, each batch sent after the one before has answered. No
    // paths means no request and an empty result.
    for (qsizetype at = 0; at < paths.size(); at += kBatch) {
        nlohmann::json batch = nlohmann::json::array();
        for (const QString& p : paths.mid(at, kBatch)) batch.push_back(p.toStdString());
        nlohmann::json request{{"op", "media_cache_get"}, {"paths", std::move(batch)}};
        // The try stands inside the loop, so a failure costs one batch and the rows already
        // gathered are kept.
        try {
            const QList<Row> got = co_await core.query<QList<Row>>(std::move(request));
            // Rows are keyed by path, and a later row for the same path replaces the earlier one.
            // A path without a row is simply absent from the result.
            for (const Row& row : got) rows.insert(row.path, row);
        } catch (const std::exception&) {
            // This batch gives no rows; the caller reads those files again.
        }
    }
    co_return rows;
}

QCoro::Task<QHash<QString, Row>> get(QList<QString> paths) {
    return get(std::move(paths), Core::shared());
}

// Stores ready-made items in batches like get(). The task ends normally even when a batch fails,
// so its end does not prove that everything was stored.
QCoro::Task<void> set(QList<nlohmann::json> items, Core& core) {
    for (qsizetype at = 0; at < items.size(); at += kBatch) {
        nlohmann::json batch = nlohmann::json::array();
        for (const nlohmann::json& item : items.mid(at, kBatch)) batch.push_back(item);
        nlohmann::json request{{"op", "media_cache_set"}, {"items", std::move(batch)}};
        try {
            co_await core.run(std::move(request));
        } catch (const std::exception&) {
            // Those rows stay uncached.
        }
    }
}

QCoro::Task<void> set(QList<nlohmann::json> items) {
    return set(std::move(items), Core::shared());
}

}  // namespace MediaCache
