// What the similar-photo search compares, from the cheapest to the dearest: a 64-bit difference
// hash of a 9x8 gray thumbnail, a 768-value print of a 16x16 CIELAB thumbnail (a unit vector,
// compared by Euclidean distance), for pictures whose detail the print cannot see a 192x192
// print of that detail, and a SHA-256 digest of the fully decoded 8-bit sRGB pixels.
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
#include "VipsBridge.h"

class FrameGrabber;

namespace Fingerprints {

// What a print can tell apart. The print averages a picture to 16x16 cells, which holds what a
// photo shows (shapes larger than a cell), but two screenshots of one gradient with other lines
// of text, or two pages of text, average to the same cells. `fine`: most of the picture's detail
// is finer than a few pixels of its 512-px thumbnail (text, thin lines, a window's controls).
// `flat`: next to no detail at all (one colour, a smooth gradient). `plain`: shapes, but over a
// picture nearly all smooth (a screen's bars and a little text over a wallpaper, a clear sky),
// whose colours are then most of what it shows.
enum class Detail : quint8 { shapes = 0, fine = 1, flat = 2, plain = 3 };

// kPrintLength values, L2 norm 1: the cells' L minus its mean, then a and b halved; with what
// the print says of the picture's detail, and the mean and length the values lost (so the cells
// themselves can be had back).
struct FeaturePrint : std::vector<float> {
    using std::vector<float>::vector;
    Detail detail = Detail::shapes;
    float lightness = 0;  // the cells' mean L
    float norm = 0;       // the length the values were divided by
    bool operator==(const FeaturePrint&) const = default;
};

// The detail of a picture, for pictures whose prints cannot tell them apart: its gray averaged
// to kDetailSide x kDetailSide, minus the mean of each cell's 7x7 neighbourhood, as signed
// bytes (scaled to the largest value).
using DetailPrint = std::vector<qint8>;

inline constexpr int kPrintLength = 768;
inline constexpr int kDetailSide = 192;
// Two pictures whose prints match stand as alike only when, should either picture's detail be
// finer than its print, their detail prints correlate at least this much, or, when both are
// flat, their cells differ on average by at most this CIELAB distance. Copies saved again, at
// another size or quality, correlate above 0.9; other text over the same background, or other
// pages of text, below 0.75.
inline constexpr float kMinDetailCorrelation = 0.8f;
inline constexpr float kMaxFlatDifference = 2.0f;
// Two pictures whose cells differ by more than this (see cellDifference) show other colours: a
// low-detail pair (one whose print cannot see all its detail, or flat) then never stands, and a
// plain one only when its detail does not line up (a burst's moves; the same detail in the
// same place under other colours is another picture, a screen over another wallpaper). Copies
// and a photo's frames moments apart stay within 3 or so; other gradients under one screen
// differ by 7 and more.
inline constexpr float kMaxCellDifference = 5.0f;
inline constexpr double kPlainShare = 0.85;
inline constexpr int kHashSide = 64;    // thumbnail size of the difference hash
inline constexpr int kPrintSide = 512;  // thumbnail size of the feature print
// Pictures above this many pixels get no hash, print or pixel digest: none is decoded.
inline constexpr qint64 kMaxDigestPixels = VipsBridge::kMaxPixels;

// The picture the hash and the print are made from: an image's thumbnail of at most maxPixel
// on its longer side, or a video's frame at 1 s (0 s for a clip shorter than that) through
// `grabber` (the real ffmpeg one when null). A file of kind "video" is a video; any other kind,
// or none, an image.
QCoro::Task<std::optional<QImage>> cgImage(FileItem file, int maxPixel, FrameGrabber* grabber = nullptr);

// An image file's thumbnail on the calling thread: decoded upright (a JPEG at the coarsest of
// libjpeg's scales that still covers maxPixel), in 8-bit sRGB flattened on black, and averaged
// by area to at most maxPixel on its longer side. The rows are read a band at a time, so no
// full-size picture is held unless its orientation turns it. None for a picture whose header
// declares more than kMaxDigestPixels. Blocking.
std::optional<QImage> imageThumbnail(const QString& path, int maxPixel);

// What one decoding of an image file gives: its difference hash and, for any format but JPEG
// (which the hash decodes at an eighth of its size), also the print, the detail print (when
// the print's detail is `fine` or `flat`) and the pixel digest, read from the same rows as the
// hash, so the file is decoded once. Each as its own maker would give it (nothing at all above
// kMaxDigestPixels). Blocking.
struct Decoded {
    std::optional<quint64> hash;
    std::optional<FeaturePrint> print;
    std::optional<QByteArray> digest;
    std::optional<DetailPrint> detail;
};
Decoded hashImage(const QString& path);

// The difference hash of a picture: flattened on black, averaged by area to exactly 9x8 (a
// picture smaller than that stretched up linearly), gray (the luminance in linear light, as
// sRGB); bit 63 - (8r + c) is set when gray(r, c) > gray(r, c + 1). A flat picture hashes to
// 0. Blocking.
std::optional<quint64> dHash(const QImage& picture);

// The print of a picture: averaged to exactly 16x16, CIELAB, L minus its mean, a and b halved,
// L2-normalised; none for a picture whose vector is all zeros. Its detail is read from the
// picture's gray: `flat` when the variance left by a 3x3 mean and the variance between the 3x3
// and the 9x9 means add up to less than 1 (in 8-bit levels squared), `fine` when the first is
// at least 0.55 times the second (text and lines; a photo's edges and shading give 0.3 to 0.5)
// and at least half the picture is smooth (within 1 level of both means: a background, where a
// texture such as foliage covers it all), else `plain` when at least kPlainShare of the picture
// is smooth, `shapes` otherwise. Blocking.
std::optional<FeaturePrint> featurePrint(const QImage& picture);

// The detail print of a picture (the same picture its print is made from); none for a null
// picture. Blocking.
std::optional<DetailPrint> detailPrint(const QImage& picture);

// Euclidean distance in single precision; infinity when the lengths differ.
float distance(const FeaturePrint& a, const FeaturePrint& b);

// Whether two prints within the cut-off still have to agree in what they cannot see: either
// picture's detail is `fine` or `flat`. Two flat pictures are then compared by flatDifference,
// any other two by their detail prints.
bool needsDetail(const FeaturePrint& a, const FeaturePrint& b);

// What else two prints within the cut-off need to stand as alike, given how many bits their
// difference hashes differ in: nothing; detail prints that agree (kMinDetailCorrelation or
// more); detail prints that do not (a plain picture and another in colours further apart than
// kMaxCellDifference whose hashes differ in at most kMaxAlignedBits, so that only the detail
// prints can say whether the view moved, as a burst's does); or they never stand. Two photos
// of shapes need nothing more: one in other colours is an edit of the other.
enum class Needs { nothing, sameDetail, movedDetail, never };
inline constexpr int kMaxAlignedBits = 2;
Needs pairNeeds(const FeaturePrint& a, const FeaturePrint& b, int hashBits);

// The mean CIELAB distance between the 16x16 cells of two prints; infinity when the lengths
// differ.
float flatDifference(const FeaturePrint& a, const FeaturePrint& b);

// The mean CIELAB distance between the cells of two prints once the lightness of one is fitted
// to the other's by a gain and an offset and its chroma by a gain (what an exposure change does;
// each gain within 0.75 to 1.33), the smaller of the two ways; infinity when the lengths differ.
float cellDifference(const FeaturePrint& a, const FeaturePrint& b);

// The correlation of two detail prints (1 for the same detail, about 0 for unrelated detail);
// 0 when the lengths differ or either has no detail.
float detailCorrelation(const DetailPrint& a, const DetailPrint& b);

// The cached text of a print: base64 of "PFP3", the length as uint16 LE, the values as float32
// LE, then the detail as one byte and the mean L and the length as float32 LE. `decodePrint`
// gives none for any other form (the earlier "PFP1" and "PFP2" included), another length, an unknown
// detail or a non-finite value.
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
