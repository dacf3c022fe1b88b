// The one bound on what any decoder in the application fills for one picture of the user's:
// the thumbnail makers, photo analysis, the meaning index, the embedding model's own loader
// and the shrink encoders all refuse a picture from its header when one frame declares more.
// A file of a few kilobytes can declare a canvas of billions of pixels (a GIF of 28963 x 46184
// in 3.8 KB, or of 65535 x 65535 with hundreds of frames), which a decoder would fill in
// memory, some 5 GB for the first one.
#pragma once

#include <QString>
#include <QtGlobal>

namespace PixelLimit {

inline constexpr qint64 kMaxPixels = 250'000'000;

// Whether a frame of width x height declares at least one and at most kMaxPixels pixels.
inline bool within(qint64 width, qint64 height) {
    return width >= 1 && height >= 1 && width <= kMaxPixels && height <= kMaxPixels / width;
}

// What a refusal says: "Picture too large: W × H pixels".
inline QString tooLarge(qint64 width, qint64 height) {
    return QStringLiteral("Picture too large: %1 × %2 pixels").arg(width).arg(height);
}

}  // namespace PixelLimit
