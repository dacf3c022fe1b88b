// Animated PNG files: the frame count and delays from the file's chunks ("acTL", "fcTL"), and
// single frames decoded, blended and disposed by libavcodec's APNG decoder.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <optional>

namespace AnimatedPng {

struct Info {
    int frames = 1;                       // 1 for a still PNG
    QList<std::optional<double>> delays;  // seconds per frame, as stored (none: den and num absent)
};

// The chunks of a PNG file; none when the file is not a PNG.
std::optional<Info> read(const QString& path);

// Frame `index` as the viewer shows it; none when it cannot be decoded.
std::optional<QImage> frame(const QString& path, int index);

}  // namespace AnimatedPng
