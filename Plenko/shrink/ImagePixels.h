// The libvips side of the image encoder: opening pictures safely, decoding them once at the
// size the encoder needs (RAW camera files through LibRaw), writing them in the formats libvips
// saves itself, and the pixel digests the lossless checks compare. Every function is blocking
// and may run on any thread; failures are CoreError texts the user reads.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

struct _VipsImage;

namespace ImagePixels {

struct Unref {
    void operator()(_VipsImage* image) const;
};
// An owned libvips picture.
using Picture = std::unique_ptr<_VipsImage, Unref>;

// The facts read from a picture's header without decoding it.
struct Header {
    int width = 0;
    int height = 0;
    int pages = 1;        // "n-pages": frames of an animation, pages of a document
    bool raw = false;     // no safe libvips loader took it; LibRaw will decode it
    int orientation = 1;  // the EXIF orientation, 1 to 8; 5 to 8 turn the picture by 90°
};

// The header of the picture at `path`. Throws "Can't read image" when neither a libvips loader
// that is safe for files from elsewhere nor LibRaw opens it.
Header header(const QString& path);

// Throws "Picture too large: W × H pixels" when the header declares more pixels in one frame
// than any picture is decoded at (VipsBridge::kMaxPixels): a file of a few kilobytes can declare
// a canvas that would fill gigabytes once decoded.
void checkPixelLimit(const Header& header);

// Whether the picture's data is damaged: its decoder stops at a premature end or broken data,
// while a decode that fills in what it could not read gets through. False for a picture that
// decodes whole, and for one that does not decode at all. Decodes the file row after row (a
// JPEG at an eighth of its size, its data read whole all the same), so that its memory stays
// small whatever the header declares; a file cut short fails as soon as its data ends.
bool damaged(const QString& path, const Header& header);

// The picture decoded upright, in memory, its longer side at most `side` (0: its own size,
// never enlarged); colours as the file holds them, never filled in where the data is broken.
// Throws as checkPixelLimit() before anything is decoded, else "Can't decode image" when it
// fails.
Picture decode(const QString& path, const Header& header, int side);

// Drops EXIF, XMP and IPTC (and the fields libvips derives from them) but keeps the colour
// profile; with `keep` only marks the picture upright.
void prepareMetadata(_VipsImage* picture, bool keep);

enum class Saver { png, jpeg, heic, avif };
// Writes the picture with the saver (JPEG with optimised Huffman tables at `quality`, PNG at
// compression 9, HEIC or AVIF at `quality`). Throws "This computer can't
// write " + extension when libvips lacks the saver, "Encoding failed" when it fails.
void save(_VipsImage* picture, const QString& path, Saver saver, int quality);

// The SHA-256 of the pixels: width, height, band format and every band, with an alpha band that
// is opaque everywhere dropped and grey widened to RGB, so two files holding the same picture in
// different layouts compare equal.
std::optional<QByteArray> digest(_VipsImage* picture);
// The same for the file at `path`, decoded completely; none when it does not decode.
std::optional<QByteArray> digestOfFile(const QString& path);

int width(_VipsImage* picture);
int height(_VipsImage* picture);

// Whether the file at `path` decodes completely at width × height.
bool decodesAt(const QString& path, int width, int height);

// libvips' "exif-data" of the picture, empty when it has none.
QByteArray exifData(_VipsImage* picture);
// Sets the picture's "exif-data" (a block beginning "Exif\0\0").
void setExifData(_VipsImage* picture, const QByteArray& exif);
// An 8 × 8 JPEG made in memory carrying `exif` with the orientation set to 1; empty on failure.
QByteArray jpegWithExif(const QByteArray& exif);

}  // namespace ImagePixels
