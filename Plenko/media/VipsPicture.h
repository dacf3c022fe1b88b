// A picture file decoded as a small vips image, for the photo analysis and the embedding runs
// that read pictures themselves.
#pragma once

#include <QString>
#include <optional>
#include <vips/vips8>

namespace VipsPicture {

// A regular file decoded as a thumbnail of at most `maxPixels` on its longest side, turned
// upright; none for anything else (a FIFO is never opened) or a file no trusted loader
// reads. Blocking.
std::optional<vips::VImage> decode(const QString& path, int maxPixels);

}  // namespace VipsPicture
