/*
 * Moves pictures between files or encoded bytes, libvips images and QImage. File reads go from a
 * loader name through open() to a lazy vips image. The thumbnail functions check the declared size
 * first, then let vips shrink, and toQImage() at last pulls the pixels through. Raw vips pointers
 * carry a reference: toQImage() consumes the one it is given, while open() and fromQImage() hand
 * one to the caller. Failures come back as null, none or false, and the callers clear the vips
 * error buffer, which would otherwise keep collecting messages.
 */
#include "VipsBridge.h"

#include <vips/vips.h>

#include <QFile>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "AccessTime.h"
#include "VipsStart.h"

namespace {

// Drops one GObject reference, so an Owned must hold a reference of its own and never a borrowed
// pointer.
struct Unref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using Owned = std::unique_ptr<VipsImage, Unref>;

}  // namespace

namespace VipsBridge {

bool start() {
    return startVips();
}

// Each test checks the length before it touches the bytes, so short or empty input falls through
// to the empty result. The comparisons use memcmp with a fixed length because some signatures
// contain zero bytes, where a string comparison would stop.
std::string loaderOfHead(const QByteArray& bytes) {
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return "jpegload";
    if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return "pngload";
    // Bytes 4 to 7 hold the RIFF chunk size, which differs from file to file, so they are skipped.
    if (n >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        return "webpload";
    // JPEG XL: a bare codestream, or the container's signature box.
    if (n >= 2 && head[0] == 0xff && head[1] == 0x0a) return "jxlload";
    if (n >= 12 && std::memcmp(head, "\0\0\0\x0cJXL \r\n\x87\n", 12) == 0) return "jxlload";
    // HEIF and AVIF: an ISO media file whose major brand is one of theirs.
    if (n >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0) {
        // The major brand sits in bytes 8 to 11, after the box size and "ftyp". Compatible brands
        // further on are not looked at, so a file that names one only there goes to the search in
        // loaderOf().
        static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                             "heis", "mif1", "msf1", "avif", "avis"};
        for (const char* brand : brands)
            if (std::memcmp(head + 8, brand, 4) == 0) return "heifload";
    }
    return {};
}

std::string loaderOf(const QByteArray& name) {
    // The first bytes are read without moving the file's access time.
    if (std::string known = loaderOfHead(AccessTime::head(name, 12)); !known.empty()) return known;
    // The search gives a class name, but vips_call() in open() needs the operation's nickname,
    // hence the way through the GType.
    const char* found = vips_foreign_find_load(name.constData());
    const char* nickname = found ? vips_nickname_find(g_type_from_name(found)) : nullptr;
    if (!nickname) {
        vips_error_clear();
        return {};
    }
    return nickname;
}

VipsImageHandle* open(const QString& path) {
    start();
    const QByteArray name = QFile::encodeName(path);
    const std::string loader = loaderOf(name);
    VipsImage* out = nullptr;
    // The empty name is tested first, so vips_call() never runs without a loader. The loader reads
    // the header here; damage in the pixel data may show only when toQImage() asks for them.
    if (loader.empty() || vips_call(loader.c_str(), name.constData(), &out, nullptr) != 0) {
        vips_error_clear();
        if (out) g_object_unref(out);
        return nullptr;
    }
    return out;
}

bool withinPixelLimit(VipsImageHandle* image) {
    // The page height counts one frame of a stacked animation: ten frames of 100 x 200 are an
    // image 2000 high, but 100 x 200 is what is tested.
    return PixelLimit::within(vips_image_get_width(image), vips_image_get_page_height(image));
}

bool withinPixelLimit(const QString& path) {
    const Owned header(open(path));
    return header && withinPixelLimit(header.get());
}

std::optional<QImage> toQImage(VipsImageHandle* raw) {
    // Owned from the first line, so the early returns below release the image too.
    Owned image(raw);
    if (!image) return std::nullopt;
    VipsImage* t = nullptr;
    // Into sRGB 8-bit with 3 or 4 bands.
    if (vips_colourspace(image.get(), &t, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return std::nullopt;
    // Dropping the previous step is fine although nothing is computed yet: the new image keeps its
    // own reference to its input.
    image.reset(t);
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(image.get(), &t, nullptr) != 0) return std::nullopt;
        image.reset(t);
    }
    const int bands = vips_image_get_bands(image.get());
    if (bands != 3 && bands != 4) {
        // Six bands, for example, keep their first four, so that the result fits one of the two
        // QImage formats below.
        if (vips_extract_band(image.get(), &t, 0, "n", bands > 4 ? 4 : 3, nullptr) != 0) return std::nullopt;
        image.reset(t);
    }
    size_t size = 0;
    // This runs the whole pipeline, so late decoding errors surface here as null.
    void* pixels = vips_image_write_to_memory(image.get(), &size);
    if (!pixels) return std::nullopt;
    const int w = vips_image_get_width(image.get());
    const int h = vips_image_get_height(image.get());
    const int n = vips_image_get_bands(image.get());
    QImage out(w, h, n == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // Copied row by row because QImage aligns its rows to 4 bytes while vips packs them: 5 RGB
    // pixels take 15 bytes in vips and 16 in QImage.
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), static_cast<const uchar*>(pixels) + size_t(y) * w * n, size_t(w) * n);
    g_free(pixels);
    return out;
}

int orientation(VipsImageHandle* image) {
    int value = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION))
        vips_image_get_int(image, VIPS_META_ORIENTATION, &value);
    return value;
}

std::optional<QImage> loadPng(const QString& path) {
    start();
    if (!QFile::exists(path)) return std::nullopt;
    // Sequential access suits the single pass from top to bottom in toQImage(). With fail_on set,
    // a damaged or cut-off cache file becomes an error instead of a partly filled picture.
    VipsImage* image =
        vips_image_new_from_file(QFile::encodeName(path).constData(), "access", VIPS_ACCESS_SEQUENTIAL,
                                 "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    auto out = toQImage(image);
    if (!out) vips_error_clear();
    return out;
}

VipsImageHandle* fromQImage(const QImage& source) {
    start();
    if (source.isNull()) return nullptr;
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const int bands = alpha ? 4 : 3;
    // vips wants rows without padding.
    QByteArray packed(qsizetype(image.width()) * image.height() * bands, Qt::Uninitialized);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(packed.data() + qsizetype(y) * image.width() * bands, image.constScanLine(y),
                    size_t(image.width()) * bands);
    // The copying variant is needed because `packed` is gone once this function returns, while the
    // vips image lives on with the caller.
    VipsImage* v = vips_image_new_from_memory_copy(packed.constData(), size_t(packed.size()), image.width(),
                                                   image.height(), bands, VIPS_FORMAT_UCHAR);
    if (!v) vips_error_clear();
    return v;
}

bool savePng(const QImage& source, const QString& path) {
    Owned v(fromQImage(source));
    if (!v) return false;
    const bool ok = vips_pngsave(v.get(), QFile::encodeName(path).constData(), "compression", 1, "strip",
                                 TRUE, nullptr) == 0;
    if (!ok) vips_error_clear();
    return ok;
}

std::optional<QImage> thumbnailFile(const QString& path, int px) {
    start();
    // Made before the size check and alive until the return, so it spans both reads of the file:
    // the header and the thumbnail.
    const AccessTime::Keeper kept(path);
    if (!withinPixelLimit(path)) return std::nullopt;
    VipsImage* out = nullptr;
    // Width and height together make a box, and VIPS_SIZE_DOWN forbids enlarging: with px 100, a
    // 400 x 200 picture becomes 100 x 50 and a 50 x 40 one keeps its size.
    if (vips_thumbnail(QFile::encodeName(path).constData(), &out, px, "height", px, "size", VIPS_SIZE_DOWN,
                       nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    auto image = toQImage(out);
    if (!image) vips_error_clear();
    return image;
}

std::optional<QImage> thumbnailBuffer(const QByteArray& bytes, int px) {
    start();
    if (bytes.isEmpty()) return std::nullopt;
    // vips does not copy the buffer, so `bytes` must outlive this image; it does, since the header
    // is released on return.
    const Owned header(vips_image_new_from_buffer(bytes.constData(), size_t(bytes.size()), "", nullptr));
    if (!header || !withinPixelLimit(header.get())) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(bytes.constData()), size_t(bytes.size()), &out, px, "height",
                              px, "size", VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    auto image = toQImage(out);
    if (!image) vips_error_clear();
    return image;
}

}  // namespace VipsBridge
