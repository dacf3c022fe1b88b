// Bounds on what the decoders that run inside the application may read or allocate for one of
// the user's files. A file of a few kilobytes can declare gigabytes; past these bounds a file
// gets no picture from that decoder (and, in the end, its icon), never the memory it asks for.
#pragma once

#include <QtGlobal>

namespace DecodeLimits {

// LibRaw's ceiling for one RAW file's sample buffers (its own default is 2048 MB): a frame at
// the pixel limit (VipsBridge::kMaxPixels) of 16-bit samples, with room for a second plane.
inline constexpr unsigned kRawMemoryMB = 1024;

// libheif refuses a file in which any image declares a side this long or longer: a square
// picture at the pixel limit fits below it.
inline constexpr int kHeifMaxSide = 16384;

// The largest HEIF file whose embedded thumbnail libheif reads (it holds the file's metadata
// boxes in memory); a larger file is left to the libvips decode with its own checks.
inline constexpr qint64 kHeifMaxFileBytes = 256LL * 1024 * 1024;

// The largest audio file TagLib reads for artwork. TagLib reads a cover atom, an ID3 chunk or a
// tag whole, and the sizes of MP4 atoms and RIFF chunks come from the file: a sparse file could
// make it hold gigabytes.
inline constexpr qint64 kTagMaxFileBytes = 512LL * 1024 * 1024;

}  // namespace DecodeLimits
