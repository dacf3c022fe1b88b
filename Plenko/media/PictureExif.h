// exiv2 for the picture formats it reads soundly, and for nothing else. Its parsers of video
// and other containers (QuickTime, Matroska, RIFF, ASF) read broken files out of bounds or
// looped on them with memory growing without end, inside the application; audio and video
// facts come from ffprobe and TagLib instead.
#pragma once

#include <QString>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

namespace PictureExif {

// exiv2's image of the file at `path`, its metadata not yet read, when its first bytes name a
// JPEG, TIFF (DNG, NEF and the other TIFF-based RAWs), PNG, WebP, CR2, CRW, MRW, ORF, RAF or RW2
// file; null for any other file. Throws what Exiv2::ImageFactory::open throws.
Exiv2::Image::AutoPtr open(const QString& path);

}  // namespace PictureExif
