// Media files the media tests make for themselves: JPEGs with and without an EXIF thumbnail
// and orientation, a linear DNG with an optional 8-bit preview, GIFs with chosen frame delays,
// APNGs, one-page PDFs, an MP3 with pictures, and short clips made with ffmpeg. Each writer
// returns whether the file was written.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

namespace fixtures {

// A w x h image: a left-to-right ramp of `color` over dark grey, so that scaling and turning
// show.
QImage ramp(int w, int h, QColor color);

// A photo-like picture: shapes over a gradient with some noise, different for every seed.
QImage scene(int seed, int w = 640, int h = 480);

// The image encoded as a JPEG or PNG file at `path`.
bool writeImage(const QString& path, const QImage& image, const char* format = "JPEG");

// The image as a HEIC file (libvips with libheif).
bool writeHeic(const QString& path, const QImage& image);

// The image written by libvips in the format its suffix names, with vips save options such as
// "[lossless]" for WebP.
bool writeWithVips(const QString& path, const QImage& image, const char* options = "");

// The image as JPEG bytes.
QByteArray jpegBytes(const QImage& image);

// Adds EXIF to a JPEG: an IFD1 thumbnail (when not null), an orientation (when not 0) and the
// given "Exif.*" ASCII, SHORT or RATIONAL-triple fields.
struct ExifField {
    const char* key;
    QString text;  // ASCII value; empty: the rationals below
    QList<std::pair<int, int>> rationals;
};
bool addExif(const QString& path, const QImage& thumbnail, int orientation,
             const QList<ExifField>& fields = {});

// A little-endian linear DNG of w x h 16-bit RGB ramps (red across, green down, blue 30000)
// with one image directory of 19 entries; with previewPx > 0, a second directory holds an
// 8-bit RGB preview of that width (and the same aspect) filled with `previewColor`.
bool writeDng(const QString& path, int w, int h, int previewPx = 0, QColor previewColor = Qt::green);

// A GIF89a of 1 x 1 frames; frame i has colour index i % 2 and, when delays[i] is set, a
// graphic control extension with that delay in hundredths of a second. The frames sit at the
// far corner of the declared canvas, so a decoder must fill all of it (a file of a few dozen
// bytes can so declare 65535 x 65535 pixels).
bool writeGif(const QString& path, const QList<std::optional<int>>& delaysCs, QSize canvas = QSize(1, 1));

// An animated GIF of the given frames (all the same size), each shown `delayMs`.
bool writeAnimatedGif(const QString& path, const QList<QImage>& frames, int delayMs);

// A PNG of the given frames (all the same size); with more than one frame, an APNG with each
// frame shown delayNum/delayDen seconds.
bool writeApng(const QString& path, const QList<QImage>& frames, int delayNum = 8, int delayDen = 100);

// A one-page PDF of 200 x 100 points with a red rectangle filling its left half.
bool writePdf(const QString& path);

// A one-page PDF showing `image` at one point per pixel, its samples stored uncompressed, as a
// scanner may leave them (a document the shrinker can make smaller).
bool writeImagePdf(const QString& path, const QImage& image);

// A clip of `seconds` at 160 x 96 made with ffmpeg's test source.
bool writeClip(const QString& path, double seconds);

// A short MP3 (ffmpeg) with ID3v2 pictures of these encoded bytes, in order.
bool writeMp3(const QString& path, const QList<QByteArray>& pictures);

}  // namespace fixtures
