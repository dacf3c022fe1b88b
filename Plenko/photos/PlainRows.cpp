/*
 * Decodes simple JPEG and WebP files straight to RGB rows and hands back the rest for another
 * reader. read picks the decoder by the loader's name; each decoder checks the header first, then
 * asks `size`, then reports `scaled`, then feeds `row`. A JPEG streams line by line, a WebP is
 * decoded whole before its first row. libjpeg's errors come back by longjmp into decode, which is
 * why the file handle is held by readJpeg outside it.
 */
#include "PlainRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
// After cstdio, which it needs.
#include <jpeglib.h>
#include <webp/decode.h>

#include <QFile>
#include <vector>

namespace PlainRows {

namespace {

// At three bytes a pixel the buffer in readWebp stays at or below 120 MB.
constexpr qint64 kMostWebpPixels = 40'000'000;

// `manager` must stay the first member: libjpeg hands back a pointer to it, and escape casts that
// to the whole struct.
struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
};

// libjpeg requires that error_exit does not return, so this jumps to the setjmp in decode.
void escape(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->escape, 1);
}

// Warnings (a file that ends early, say) are not errors: libjpeg goes on as libvips lets it.
void quiet(j_common_ptr, int) {}

// The orientation in the first EXIF block (1 when there is none or it cannot be read).
int orientationOf(jpeg_saved_marker_ptr marker) {
    for (; marker; marker = marker->next) {
        // 14 bytes are the six of the EXIF mark and the eight of the TIFF header, so the reads of
        // the header below stay inside the block.
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 14 ||
            std::memcmp(marker->data, "Exif\0\0", 6) != 0)
            continue;
        const unsigned char* tiff = marker->data + 6;
        const size_t n = marker->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
        // A read past the end gives 0 instead of touching memory outside the block.
        const auto u16 = [&](size_t at) -> unsigned {
            if (at + 2 > n) return 0;
            return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
        };
        const auto u32 = [&](size_t at) -> size_t {
            return little ? u16(at) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | u16(at + 2);
        };
        const size_t ifd = u32(4);
        if (ifd + 2 > n) return 1;
        const unsigned entries = u16(ifd);
        for (unsigned i = 0; i < entries; ++i) {
            // Entries of 12 bytes follow a two-byte count: with the directory at 8, entry 2 starts
            // at 8 + 2 + 24 = 34.
            const size_t entry = ifd + 2 + size_t(i) * 12;
            if (entry + 12 > n) break;
            if (u16(entry) == 0x0112) return int(u16(entry + 8));
        }
        return 1;
    }
    return 1;
}

bool hasProfile(jpeg_saved_marker_ptr marker) {
    for (; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 2 && marker->data_length >= 12 &&
            std::memcmp(marker->data, "ICC_PROFILE\0", 12) == 0)
            return true;
    return false;
}

// The decoding itself, apart from any object with a destructor: libjpeg leaves by longjmp.
Read decode(std::FILE* file, int maxPixel, const std::function<bool(qint64, qint64)>& size,
            const std::function<void(int, int)>& scaled,
            const std::function<void(const unsigned char*)>& row) {
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = escape;
    errors.manager.emit_message = quiet;
    // setjmp gives 0 at first and 1 when escape jumps back, possibly after some rows were already
    // handed over.
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        return Read::failed;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    // Markers are kept only if asked for before the header is read; otherwise the orientation and
    // profile checks would find an empty list.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(&cinfo, TRUE);
    const int orientation = orientationOf(cinfo.marker_list);
    if (cinfo.num_components != 3 || hasProfile(cinfo.marker_list) ||
        (orientation >= 2 && orientation <= 8)) {
        jpeg_destroy_decompress(&cinfo);
        return Read::other;
    }
    if (!size(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return Read::refused;
    }
    const unsigned longer = std::max(cinfo.image_width, cinfo.image_height);
    // With a longer side of 4000 and maxPixel 512, 1/8 gives 500, which is too small, and 1/4
    // gives 1000, so the loop stops at 4.
    unsigned shrink = maxPixel > 0 ? 8 : 1;
    while (shrink > 1 && (longer + shrink - 1) / shrink < unsigned(maxPixel)) shrink /= 2;  // rounded up
    cinfo.scale_num = 1;
    cinfo.scale_denom = shrink;
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    // The output size is known only once decompression has started.
    scaled(int(cinfo.output_width), int(cinfo.output_height));
    // The line belongs to libjpeg's image pool and goes with jpeg_destroy_decompress, also after a
    // jump.
    JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                 cinfo.output_width * 3, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        if (jpeg_read_scanlines(&cinfo, line, 1) != 1) {
            jpeg_destroy_decompress(&cinfo);
            return Read::failed;
        }
        row(line[0]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return Read::done;
}

Read readJpeg(const QByteArray& name, int maxPixel, const std::function<bool(qint64, qint64)>& size,
              const std::function<void(int, int)>& scaled,
              const std::function<void(const unsigned char*)>& row) {
    std::FILE* file = std::fopen(name.constData(), "rb");
    if (!file) return Read::failed;
    const Read outcome = decode(file, maxPixel, size, scaled, row);
    std::fclose(file);
    return outcome;
}

Read readWebp(const QByteArray& name, const std::function<bool(qint64, qint64)>& size,
              const std::function<void(int, int)>& scaled,
              const std::function<void(const unsigned char*)>& row) {
    QFile file(QFile::decodeName(name));
    if (!file.open(QIODevice::ReadOnly)) return Read::failed;
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size_t(bytes.size()), &features) != VP8_STATUS_OK) return Read::failed;
    // The extended format's flags: an ICC profile (0x20) or EXIF (0x08), which may turn the picture.
    const bool extended = bytes.size() >= 21 && std::memcmp(data + 12, "VP8X", 4) == 0;
    // Byte 20 holds the flags: 12 bytes of RIFF header, then the chunk's name and length at four
    // bytes each.
    if (features.has_alpha || features.has_animation || (extended && (data[20] & 0x28) != 0))
        return Read::other;
    const int w = features.width, h = features.height;
    // libwebp decodes the picture whole: a very large one is left to libvips, which can keep it
    // on disk.
    if (qint64(w) * h > kMostWebpPixels) return Read::other;
    if (w < 1 || h < 1 || !size(w, h)) return Read::refused;
    std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
    if (!WebPDecodeRGBInto(data, size_t(bytes.size()), rgb.data(), rgb.size(), w * 3)) return Read::failed;
    scaled(w, h);
    // The offset is worked out in size_t, so it cannot overflow an int on a large picture.
    for (int y = 0; y < h; ++y) row(rgb.data() + size_t(y) * w * 3);
    return Read::done;
}

}  // namespace

Read read(const QByteArray& name, const char* loader, int maxPixel,
          const std::function<bool(qint64 w, qint64 h)>& size,
          const std::function<void(int w, int h)>& scaled,
          const std::function<void(const unsigned char*)>& row) {
    if (std::strcmp(loader, "jpegload") == 0) return readJpeg(name, maxPixel, size, scaled, row);
    if (std::strcmp(loader, "webpload") == 0) return readWebp(name, size, scaled, row);
    return Read::other;
}

}  // namespace PlainRows
