#include "PictureExif.h"

#include <QFile>
#include <algorithm>
#include <array>

namespace PictureExif {

Exiv2::Image::AutoPtr open(const QString& path) {
    namespace T = Exiv2::ImageType;
    static constexpr std::array kSound{T::jpeg, T::exv, T::tiff, T::png, T::webp, T::cr2,
                                       T::crw,  T::mrw, T::orf,  T::raf, T::rw2};
    const std::string name = QFile::encodeName(path).toStdString();
    // getType only compares each format's first bytes.
    const int type = Exiv2::ImageFactory::getType(name);
    if (std::find(kSound.begin(), kSound.end(), type) == kSound.end()) return Exiv2::Image::AutoPtr();
    return Exiv2::ImageFactory::open(name);
}

}  // namespace PictureExif
