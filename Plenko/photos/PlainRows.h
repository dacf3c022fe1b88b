// A plain JPEG or WebP decoded through libjpeg or libwebp itself, row by row on the calling
// thread, for the photo fingerprints. libvips decodes the same rows with the same libraries and
// settings, but each of its decodings also builds a dozen objects behind global locks (and a
// WebP is copied whole twice), which on eight threads cost a small JPEG three times its
// decoding. Anything the fingerprints would convert (an ICC profile, an EXIF orientation that
// turns the picture, gray, CMYK, alpha, animation) is left to libvips.
#pragma once

#include <QByteArray>
#include <functional>

namespace PlainRows {

enum class Read {
    done,     // every row was handed over
    failed,   // not a JPEG that libjpeg can read, or a row could not be had
    other,    // a JPEG the fingerprints read through libvips instead
    refused,  // `size` declined the picture
};

// Decodes the file at `name` (a file name in the local encoding) that the libvips loader
// `loader` reads ("jpegload" and "webpload" are read here, any other gives `other`) to 8-bit
// RGB: a JPEG at the coarsest of libjpeg's scales (1/8, 1/4, 1/2) whose longer side still
// covers maxPixel (in full when maxPixel is 0), a WebP in full. `size` hears the full width and
// height before anything is decoded and may decline (false); `row` then gets each decoded row
// from the top (width x 3 bytes), with the decoded width and height given first to `scaled`.
Read read(const QByteArray& name, const char* loader, int maxPixel,
          const std::function<bool(qint64 w, qint64 h)>& size,
          const std::function<void(int w, int h)>& scaled,
          const std::function<void(const unsigned char*)>& row);

}  // namespace PlainRows
