// The photo and video facts the similar-photo finder compares and shows: pixel size, capture
// time, camera, lens, place and length, read from the file (images: the vips header and exiv2;
// videos: ffprobe), with the twin key `signature` (equal for metadata twins) and a one-line
// `summary`. MediaCache keeps the record, with the difference hash and feature print, in the
// core's media cache so that a later run does not read the file again.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "FileItem.h"

class Core;

namespace JsonDecode {
class Path;
}

struct MediaMeta {
    qint64 width = 0;   // as displayed for images (after the orientation); the track's for videos
    qint64 height = 0;  // 0 when unknown
    std::optional<QString> captured{};
    std::optional<QString> camera{};   // make and model
    std::optional<QString> lens{};     // images only
    std::optional<QString> gps{};      // "%.5f,%.5f" latitude, longitude (magnitudes); images only
    std::optional<double> duration{};  // seconds; videos only

    bool operator==(const MediaMeta&) const = default;

    // The record of the file `item` names (its path; a video when its kind is "video"). Never
    // fails: what cannot be read stays empty. Blocking; any thread.
    static MediaMeta read(const FileItem& item);

    // The facts of an image file: vips header and EXIF.
    static MediaMeta readImage(const QString& path);
    // The facts of ffprobe's JSON of a video (streams with width and height, format with
    // duration and tags). Pure.
    static MediaMeta fromProbe(const QByteArray& json);

    // The twin key: absent without a capture time, else seven parts joined by "|".
    std::optional<QString> signature() const;
    // One line for the similar-photo rows; "No metadata" when nothing is known.
    QString summary() const;
};

size_t qHash(const MediaMeta& meta, size_t seed = 0);

namespace MediaCache {

// One cached entry as the core returns it.
struct Row {
    QString path;
    std::optional<qint64> dhash;
    std::optional<QString> fprint;
    std::optional<QString> meta;  // a MediaMeta in its stored form

    bool operator==(const Row&) const = default;
};

// The stored form: a JSON object with "width", "height" and the present optional fields, and
// "pixels" (base64) when the file's 32-byte pixel digest is given: it belongs to the same
// version of the file as the facts, so it is kept beside them.
std::optional<QString> encode(const MediaMeta& meta, const std::optional<QByteArray>& pixels = std::nullopt);
// The record of a stored form; none for none, text that is not JSON, wrong types, or a
// missing "width" or "height".
std::optional<MediaMeta> decode(const std::optional<QString>& meta);
// The pixel digest a stored form carries; none when it has none or one of another length.
std::optional<QByteArray> decodePixels(const std::optional<QString>& meta);

// The cached rows of `paths`, asked in batches of 500 one after another; a failed batch gives
// no rows and the next is asked all the same. A path that comes back twice keeps the later row.
QCoro::Task<QHash<QString, Row>> get(QList<QString> paths, Core& core);
QCoro::Task<QHash<QString, Row>> get(QList<QString> paths);

// Stores items (objects with the keys of "media_cache_set") in batches of 500; failures are
// ignored.
QCoro::Task<void> set(QList<nlohmann::json> items, Core& core);
QCoro::Task<void> set(QList<nlohmann::json> items);

// Reads a row of the core's reply (found by the reply decoder).
void decodeRecord(const nlohmann::json& j, Row& out, const JsonDecode::Path& at);

}  // namespace MediaCache
