// The media engine's encoder for pictures: the first of its list. It resolves the automatic and
// same-as-original formats per file, decodes the picture once (libvips, shrink-on-load to the
// maximum side, turned upright; RAW camera files through LibRaw) and writes JPEG, PNG, HEIC or
// AVIF itself, JPEG XL through cjxl and WebP through cwebp and webpmux. JPEG and PNG files bound
// for lossless JPEG XL go to cjxl undecoded, so a JPEG is re-packed bit-exactly.
//
// No result leaves the encoder unchecked: a re-packed JPEG must rebuild byte for byte (libjxl), a
// lossless picture must decode to the very pixels that were encoded, and a lossy one must decode
// at the size it was written. Temporary files are named after the result and removed on every
// way out. The Office encoder calls encodeImage() directly for pictures inside documents.
#pragma once

#include <QByteArray>
#include <QSet>

#include "ShrinkEncoder.h"

class ImageEncoder final : public ShrinkEncoder {
  public:
    // The extensions taken by name: "jpg", "jpeg", "png", "heic", "heif", "avif", "webp", "tif",
    // "tiff", "bmp", "gif", and every other picture extension of MediaKind (camera RAW files,
    // JPEG XL, ...) that handles() takes by its type. The Add Files filter lists these, so it
    // offers what the Add Biggest menu queues.
    static const QSet<QString>& exts();

    ShrinkKind kind() const override { return ShrinkKind::media; }
    // A name in exts(), or one whose type the MIME database calls an image, except "svg",
    // "svgz", "pdf", "eps", "ai" and names without an extension.
    bool handles(const QString& path) const override;
    using ShrinkEncoder::handles;
    QString outputExtension(const QString& source, const ShrinkOptions& options) const override;
    // encodeImage() of the resolved format on the blocking pool; the stop flag is not read.
    QCoro::Task<QString> encode(QString source, QString result, ShrinkOptions options,
                                std::shared_ptr<StopFlag> stop) const override;
    // "JPEG XL · lossless · metadata kept", "AVIF · quality 75 · max 2560 px · metadata removed".
    QString describe(const QString& output, const ShrinkOptions& options) const override;

    // The format a picture becomes: never autoFormat or keep.
    static MediaSettings::ImageFormat targetFormat(const QString& source,
                                                   const MediaSettings::Values& values);

    // Writes `source` as `format` to `result` and checks it. Throws ShrinkSkip for animated or
    // multi-page pictures, CoreError otherwise ("Can't read image", a missing tool, a failed
    // check). Blocking; any thread.
    static void encodeImage(const QString& source, const QString& result, MediaSettings::ImageFormat format,
                            const MediaSettings::Values& values);

    // The quality number the tools are given: quality × 100 rounded half away from zero, kept
    // within 1 to 100.
    static int qualityNumber(double quality);

    // The EXIF block webpmux takes (TIFF-structured, without the "Exif\0\0" header) from
    // libvips' "exif-data" of a decoded picture, with the orientation set to upright; none
    // when there is no such block.
    static std::optional<QByteArray> exifBlob(const QByteArray& vipsExif);

    // The TIFF-structured EXIF payload of the first APP1 "Exif" segment of a JPEG, walking its
    // segments up to the start of scan; none when there is none.
    static std::optional<QByteArray> exifFromJpeg(const QByteArray& jpeg);

    // The EXIF facts a file keeps in its own tags (a TIFF's, which libvips does not read as a
    // block) as a libvips "exif-data" block: the camera, date, exposure and GPS tags, none of
    // the tags that describe the file's own image data. Empty when it has none. Blocking.
    static QByteArray exifOfFile(const QString& path);

    // A JPEG XL file with an "Exif" box holding `tiff` (the block without its "Exif\0\0"
    // header): a bare codestream is put into a container first. Unchanged when it already has
    // an EXIF box or is no JPEG XL file.
    static QByteArray withExifBox(const QByteArray& jxl, const QByteArray& tiff);
};
