// The small bridge between libvips and QImage that the picture code uses: starting the library
// once, opening a file through its own loader, turning a decoded vips image into an 8-bit QImage
// (RGB or RGBA) and back, and the PNG files of the thumbnail cache (written at low compression,
// read as a miss when broken).
#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

#include "PixelLimit.h"

struct _VipsImage;
using VipsImageHandle = _VipsImage;

namespace VipsBridge {

// No picture declaring more pixels than this in one frame is decoded, by any maker (PixelLimit).
inline constexpr qint64 kMaxPixels = PixelLimit::kMaxPixels;

// Starts libvips once for the process (any thread; later calls return at once), with its
// run-time compiled vector code turned off. False when it cannot start.
bool start();

// The loader of the formats Plenko knows by their first bytes (JPEG, PNG, WebP, JPEG XL, HEIF
// and AVIF: what its own encoders write), from at least the file's first 12 bytes; empty for
// anything else.
std::string loaderOfHead(const QByteArray& head);

// The nickname of the libvips loader for a file ("jpegload", "pngload", ...) by its name in the
// local encoding; empty when none loads it. The formats of loaderOfHead are known by their first
// bytes; any other file is offered to each loader in turn, as libvips does when it opens a file
// by name, and most loaders open the file to look: a JPEG, which comes late, was opened some
// thirty times for every decoding.
std::string loaderOf(const QByteArray& name);

// The file through its loader with the loader's defaults, the header read and the pixels left
// for when they are asked for; the caller unreferences it. Null when it does not open.
VipsImageHandle* open(const QString& path);

// Whether a picture opened by libvips declares at least one and at most kMaxPixels pixels in one
// frame (its width times its page height), read from its header.
bool withinPixelLimit(VipsImageHandle* image);
// The same for the picture file at `path`, read from its header alone; false when it does not
// open as a picture.
bool withinPixelLimit(const QString& path);

// An 8-bit sRGB copy of `image` (taking ownership: it is unreferenced); none when the pixels
// cannot be had.
std::optional<QImage> toQImage(VipsImageHandle* image);

// A vips copy of an 8-bit picture (RGB, or RGBA when it has alpha) that the caller
// unreferences; null when it cannot be made.
VipsImageHandle* fromQImage(const QImage& image);

// The picture's EXIF orientation as libvips reads it from the header (1 when it has none).
int orientation(VipsImageHandle* image);

// The PNG at `path`, or none when it is missing or does not decode.
std::optional<QImage> loadPng(const QString& path);

// Writes `image` as a PNG at compression level 1; true on success.
bool savePng(const QImage& image, const QString& path);

// A vips thumbnail of the file (shrink-on-load, turned upright) fitting px x px; none on failure
// and for a picture above kMaxPixels.
std::optional<QImage> thumbnailFile(const QString& path, int px);

// The same from encoded bytes in memory.
std::optional<QImage> thumbnailBuffer(const QByteArray& bytes, int px);

}  // namespace VipsBridge
