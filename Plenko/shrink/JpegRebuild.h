// The JPEG that a JPEG XL file re-packed from a JPEG rebuilds, byte for byte, as djxl would
// write it, decoded in this process with libjxl: no child, no temporary file, and none of the
// pixel work djxl does beside the rebuild (which took twice the time of the rebuild alone).
#pragma once

#include <QByteArray>
#include <QString>

namespace JpegRebuild {

struct Result {
    enum class Kind {
        jpeg,       // `bytes` is the rebuilt JPEG
        noJpeg,     // a valid file without the data to rebuild a JPEG (made from pixels)
        unreadable  // missing, not JPEG XL, or broken
    };
    Kind kind = Kind::unreadable;
    QByteArray bytes;
};

// Blocking: the whole file is read and decoded.
Result fromFile(const QString& jxl);

}  // namespace JpegRebuild
