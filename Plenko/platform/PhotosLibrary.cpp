/*
 * Holds the parts of the photo library bridge that need no library object: they work only on the
 * path, error or asset record passed in. A path is reduced to a local identifier by checking its
 * shape, so a result does not mean that the asset exists. The skip rules read an asset's flags
 * first and look up its original's MIME type last, through the same choice of resource that
 * callers get. Failure to match is answered with an empty optional or false, not an exception.
 */
#include "PhotosLibrary.h"

#include <QMimeDatabase>

namespace {

bool isHex(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// 36 characters: hexadecimal digits of either case in groups of 8-4-4-4-12, joined by "-".
bool isUUID(const QString& s) {
    if (s.size() != 36) return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The groups of 8-4-4-4-12 put the dashes at 8, 8+1+4 = 13, 18 and 23, which leaves 24 to
        // 35 for the last twelve digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != QLatin1Char('-') : !isHex(s[i])) return false;
    }
    return true;
}

const QString kPhotosScheme = QStringLiteral("photos://");

}  // namespace

std::optional<QString> PhotosLibrary::localID(const QString& path) {
    if (path.startsWith(kPhotosScheme)) {
        const QStringList parts = path.mid(kPhotosScheme.size()).split(QLatin1Char('/'), Qt::KeepEmptyParts);
        if (parts.size() < 3 || !isUUID(parts[0])) return std::nullopt;
        return parts[0] + QLatin1Char('/') + parts[1] + QLatin1Char('/') + parts[2];
    }
    if (path.contains(QLatin1String(".photoslibrary/originals/"))) {
        QString stem = path.section(QLatin1Char('/'), -1);
        // "UUID_1_105_c.jpeg" loses ".jpeg" here and "_1_105_c" below. A UUID has no underscore,
        // so cutting at the first one cannot shorten it.
        if (const qsizetype dot = stem.lastIndexOf(QLatin1Char('.')); dot >= 0) stem.truncate(dot);
        if (const qsizetype underscore = stem.indexOf(QLatin1Char('_')); underscore >= 0)
            stem.truncate(underscore);
        if (!isUUID(stem)) return std::nullopt;
        return stem.toUpper() + QStringLiteral("/L0/001");
    }
    return std::nullopt;
}

bool PhotosLibrary::cancelled(const std::exception& error) {
    const auto* photos = dynamic_cast<const PhotosError*>(&error);
    if (!photos) return false;
    // The code counts only together with its domain: a domain added to the enum later is not taken
    // for a refusal until it is named here.
    const bool known =
        photos->domain() == PhotosError::Domain::photos || photos->domain() == PhotosError::Domain::general;
    return known && photos->code() == PhotosError::userCancelledCode;
}

QCoro::Task<std::optional<QImage>> PhotosLibrary::thumbnail(QString, int) {
    co_return std::nullopt;
}

std::optional<photolib::Resource> PhotosLibrary::originalResource(const photolib::Asset& asset) {
    const photolib::ResourceType wanted = asset.mediaType == photolib::MediaType::video
                                              ? photolib::ResourceType::video
                                              : photolib::ResourceType::photo;
    for (const photolib::Resource& r : asset.resources)
        if (r.type == wanted) return r;
    // front() on an empty list is undefined, so this check must come first. The fallback may be of
    // another type than the asset.
    if (asset.resources.isEmpty()) return std::nullopt;
    return asset.resources.front();
}

std::optional<QString> PhotosLibrary::skipReason(const photolib::Asset& asset, bool convertRaw) {
    using photolib::MediaType;
    if (asset.sourceType & photolib::kSourceCloudShared)
        return QStringLiteral("In a shared album: only its owner can change it");
    if (asset.sourceType & photolib::kSourceSynced)
        return QStringLiteral("Synced from another device: change it there");
    if (asset.subtypes & photolib::kSubtypeLivePhoto)
        return QStringLiteral("Live Photo: its photo and video can't be shrunk together yet");
    if (asset.representsBurst || !asset.burstID.isEmpty())
        return QStringLiteral("Part of a burst: shrink it after picking a favorite in Photos");
    if (asset.hasAdjustments)
        return QStringLiteral("Edited in Photos: a new copy would lose the edits' undo history");
    if (asset.mediaType != MediaType::image && asset.mediaType != MediaType::video)
        return QStringLiteral("Not a photo or video");
    // Comes before the RAW rule so that a pair is refused even when convertRaw is on.
    for (const photolib::Resource& r : asset.resources)
        if (r.type == photolib::ResourceType::alternatePhoto)
            return QStringLiteral("RAW + JPEG pair: shrink it in Photos after keeping one");
    if (asset.mediaType == MediaType::image && !convertRaw) {
        static const QMimeDatabase mimes;
        const std::optional<photolib::Resource> original = originalResource(asset);
        // A type the system does not know is no RAW.
        const QMimeType type = original ? mimes.mimeTypeForName(original->mimeType) : QMimeType();
        // inherits() also matches the camera makers' own RAW types derived from this one. An image
        // without resources has an invalid type and passes.
        if (type.isValid() && type.inherits(QStringLiteral("image/x-dcraw")))
            return QStringLiteral(
                "RAW: turn on \u201cConvert RAW to HEIC\u201d in Shrink settings to include it");
    }
    return std::nullopt;
}
