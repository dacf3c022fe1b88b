// What the similar-photo search compares, from the cheapest to the dearest: a 64-bit difference
// hash of a 9x8 gray thumbnail, a 768-value print of a 16x16 CIELAB thumbnail (a unit vector,
// compared by Euclidean distance) and a SHA-256 digest of the fully decoded 8-bit sRGB pixels.
// Every maker answers none for a file it cannot read; none of them throws.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "FileItem.h"

class FrameGrabber;

namespace Fingerprints {

using FeaturePrint = std::vector<float>;  // kPrintLength values, L2 norm 1

inline constexpr int kPrintLength = 768;
inline constexpr int kHashSide = 64;    // thumbnail size of the difference hash
inline constexpr int kPrintSide = 512;  // thumbnail size of the feature print
// Pictures above this many pixels get no pixel digest (decoding them would take too long).
inline constexpr qint64 kMaxDigestPixels = 250'000'000;

// The picture the hash and the print are made from: an image's thumbnail of at most maxPixel
// on its longer side, or a video's frame at 1 s (0 s for a clip shorter than that) through
// `grabber` (the real ffmpeg one when null). A file of kind "video" is a video; any other kind,
// or none, an image.
QCoro::Task<std::optional<QImage>> cgImage(FileItem file, int maxPixel, FrameGrabber* grabber = nullptr);

// An image file's thumbnail on the calling thread: decoded upright (a JPEG at the coarsest of
// libjpeg's scales that still covers maxPixel), in 8-bit sRGB flattened on black, and averaged
// by area to at most maxPixel on its longer side. The rows are read a band at a time, so no
// full-size picture is held unless its orientation turns it. Blocking.
std::optional<QImage> imageThumbnail(const QString& path, int maxPixel);

// What one decoding of an image file gives: its difference hash and, for any format but JPEG
// (which the hash decodes at an eighth of its size), also the print and the pixel digest, read
// from the same rows as the hash, so the file is decoded once. Each as its own maker would give
// it (the digest none above kMaxDigestPixels). Blocking.
struct Decoded {
    std::optional<quint64> hash;
    std::optional<FeaturePrint> print;
    std::optional<QByteArray> digest;
};
Decoded hashImage(const QString& path);

// The difference hash of a picture: flattened on black, averaged by area to exactly 9x8 (a
// picture smaller than that stretched up linearly), gray (the luminance in linear light, as
// sRGB); bit 63 - (8r + c) is set when gray(r, c) > gray(r, c + 1). A flat picture hashes to
// 0. Blocking.
std::optional<quint64> dHash(const QImage& picture);

// The print of a picture: averaged to exactly 16x16, CIELAB, L minus its mean, a and b halved,
// L2-normalised; none for a picture whose vector is all zeros. Blocking.
std::optional<FeaturePrint> featurePrint(const QImage& picture);

// Euclidean distance in single precision; infinity when the lengths differ.
float distance(const FeaturePrint& a, const FeaturePrint& b);

// The cached text of a print: base64 of "PFP1", the length as uint16 LE, then the values as
// float32 LE. `decodePrint` gives none for any other form, another length or a non-finite value.
QString encodePrint(const FeaturePrint& print);
std::optional<FeaturePrint> decodePrint(const QString& text);

// SHA-256 of the width and height (int64 LE each) and then the rows of the picture decoded in
// full (turned upright, ICC profile or colour space to sRGB, 8-bit RGBA with opaque alpha where
// there was none, premultiplied), read a band of rows at a time. None when the header lacks a
// size, the picture is above kMaxDigestPixels or does not decode. Blocking.
std::optional<QByteArray> pixelHash(const QString& path);

// The width and height pixelHash digests (the header's, turned upright), read from the header
// alone; none when the file does not open as a picture. Blocking.
std::optional<std::pair<qint64, qint64>> pixelSize(const QString& path);

// pixelHash, remembered by path for as long as the file keeps its size and modification time
// (a full decode is the dearest step of a search, and each search repeats it for every
// group's same-sized members). Each call makes a new memory; the function is safe on any thread.
std::function<std::optional<QByteArray>(QString)> rememberedPixelHash();

// Every (i, j), i < j, whose hashes differ in at most maxHamming bits, ordered by i then j. A
// hash of 0 or all ones at i starts no pair (a flat or featureless picture) but may end one.
QList<std::pair<int, int>> candidatePairs(const QList<quint64>& hashes, int maxHamming);

// The pairs candidatePairs leaves out: every (i, j), i < j, whose hash at i is 0 or all ones and
// within maxHamming bits of the hash at j, in the same order. Such a hash says nothing about
// what a picture shows, so these pairs can stand only as equal pixels (two copies of one flat
// picture or of one strong gradient would otherwise never be found).
QList<std::pair<int, int>> featurelessPairs(const QList<quint64>& hashes, int maxHamming);

}  // namespace Fingerprints
