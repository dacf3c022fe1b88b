/*
 * Reads, decodes, compares and writes pictures through libvips, with LibRaw for camera RAW files.
 * header() finds out which library opens a file and gives its size, pages and orientation;
 * decode() chooses its path by that header and returns an upright picture in memory, which
 * prepareMetadata() and save() can then work on. The digests and decodesAt() read pixels again, so
 * that a written file can be compared with what was encoded. libvips collects its error texts in a
 * shared buffer, which is what the vips_error_clear() calls on failure are for.
 */
#include "ImagePixels.h"

#include <libraw/libraw.h>
#include <vips/vips.h>

#include <QFile>
#include <QMimeDatabase>
#include <QStringList>
#include <algorithm>
#include <cstring>

#include "AccessTime.h"
#include "CoreError.h"
#include "DecodeLimits.h"
#include "Sha256.h"
#include "VipsBridge.h"
#include "VipsStart.h"

namespace ImagePixels {

// Drops one reference, not necessarily the last: libvips operations keep references to their
// inputs, so a Picture may go while a result computed from it is still in use.
void Unref::operator()(_VipsImage* image) const {
    if (image) g_object_unref(image);
}

namespace {

const QString kCantRead = QStringLiteral("Can't read image");
const QString kCantDecode = QStringLiteral("Can't decode image");

bool started() {
    return startVips();
}

QByteArray path8(const QString& path) {
    return QFile::encodeName(path);
}

// Whether libvips has a loader for the file that is safe for files from elsewhere: the loader
// of a format Plenko's own encoders write, known by the file's first bytes (Debian's libvips
// flags its JPEG XL loader untrusted, and JPEG XL is the default output), or else the loader
// libvips would choose when it is not one it flags as untrusted (ImageMagick, MATLAB, FITS, ...).
bool hasSafeLoader(const QString& path) {
    if (!VipsBridge::loaderOfHead(AccessTime::head(path8(path), 12)).empty()) return true;
    const char* name = vips_foreign_find_load(path8(path).constData());
    if (!name) {
        vips_error_clear();
        return false;
    }
    // The flag sits in the operation's class, not in an instance. Taking a reference also loads a
    // class that has not been used yet, so the flags can be read without opening the file.
    const GType type = vips_type_find("VipsOperation", name);
    if (!type) return false;
    auto* cls = static_cast<VipsOperationClass*>(g_type_class_ref(type));
    const bool untrusted = (cls->flags & VIPS_OPERATION_UNTRUSTED) != 0;
    g_type_class_unref(cls);
    return !untrusted;
}

// Whether the name is that of a camera RAW file (the MIME database's raw image types).
bool isRawName(const QString& path) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.inherits(QStringLiteral("image/x-dcraw"));
}

struct RawCloser {
    void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};
using Raw = std::unique_ptr<libraw_data_t, RawCloser>;

// Null when LibRaw does not accept the file: header() then tries something else or gives up, while
// developRaw() throws. The handle is owned from the start, so the early returns close it.
Raw openRaw(const QString& path) {
    Raw raw(libraw_init(0));
    if (!raw) return nullptr;
    raw->params.max_raw_memory_mb = DecodeLimits::kRawMemoryMB;
    if (libraw_open_file(raw.get(), path8(path).constData()) != LIBRAW_SUCCESS) return nullptr;
    return raw;
}

// A RAW file developed with the camera's white balance into 8-bit sRGB, turned as the camera
// says.
Picture developRaw(const QString& path) {
    Raw raw = openRaw(path);
    if (!raw) throw CoreError(kCantRead);
    // These settings take effect in libraw_dcraw_process(), so they must be set before it runs.
    raw->params.use_camera_wb = 1;
    raw->params.output_bps = 8;
    raw->params.output_color = 1;  // sRGB
    if (libraw_unpack(raw.get()) != LIBRAW_SUCCESS || libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        throw CoreError(kCantDecode);
    int error = 0;
    libraw_processed_image_t* image = libraw_dcraw_make_mem_image(raw.get(), &error);
    if (!image) throw CoreError(kCantDecode);
    Picture out;
    // Other layouts leave `out` empty and end in the throw below, after LibRaw's image has been
    // freed. The pixels are copied for the same reason: they must outlive that image.
    if (image->type == LIBRAW_IMAGE_BITMAP && image->bits == 8 &&
        (image->colors == 3 || image->colors == 1)) {
        out.reset(vips_image_new_from_memory_copy(image->data, image->data_size, image->width, image->height,
                                                  image->colors, VIPS_FORMAT_UCHAR));
        if (out) out->Type = image->colors == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    }
    libraw_dcraw_clear_mem(image);
    if (!out) throw CoreError(kCantDecode);
    return out;
}

// Takes over the reference in `lazy` and computes its pixels into memory. libvips puts off most
// work until pixels are asked for, so a broken file may fail only here. A source opened for
// sequential access can be read just once from top to bottom, while the result can be read in any
// order. Null comes back as null, so callers need one check at the end.
Picture inMemory(VipsImage* lazy) {
    Picture owned(lazy);
    if (!owned) return nullptr;
    return Picture(vips_image_copy_memory(owned.get()));
}

// The alpha value that counts as fully opaque: 65535 for 16-bit samples, 255 for 8-bit ones and
// 1.0 for other formats.
double maxOf(VipsBandFormat format) {
    return format == VIPS_FORMAT_USHORT ? 65535.0 : format == VIPS_FORMAT_UCHAR ? 255.0 : 1.0;
}

// The picture in the layout the digest compares: an alpha band that is opaque everywhere
// dropped, grey widened to three bands.
Picture canonical(VipsImage* in) {
    g_object_ref(in);
    Picture image(in);
    const int bands = vips_image_get_bands(image.get());
    // An opaque RGBA picture goes from 4 bands to 3. Opaque grey with alpha goes from 2 to 1 and,
    // below, to 3; with some transparency it stays at 2 here and becomes 4. The same picture
    // stored with different bands thus gets the same digest.
    if (bands == 2 || bands == 4) {
        VipsImage* alpha = nullptr;
        double least = 0;
        if (vips_extract_band(image.get(), &alpha, bands - 1, nullptr) != 0) return nullptr;
        const Picture alphaOwned(alpha);
        if (vips_min(alpha, &least, nullptr) != 0) return nullptr;
        if (least >= maxOf(vips_image_get_format(image.get()))) {
            VipsImage* t = nullptr;
            if (vips_extract_band(image.get(), &t, 0, "n", bands - 1, nullptr) != 0) return nullptr;
            image.reset(t);
        }
    }
    const int now = vips_image_get_bands(image.get());
    if (now == 1 || now == 2) {
        VipsImage* grey = nullptr;
        if (vips_extract_band(image.get(), &grey, 0, nullptr) != 0) return nullptr;
        const Picture greyOwned(grey);
        VipsImage* parts[4] = {grey, grey, grey, nullptr};
        int n = 3;
        Picture alphaOwned;
        if (now == 2) {
            VipsImage* alpha = nullptr;
            if (vips_extract_band(image.get(), &alpha, 1, nullptr) != 0) return nullptr;
            alphaOwned.reset(alpha);
            parts[3] = alpha;
            n = 4;
        }
        VipsImage* t = nullptr;
        if (vips_bandjoin(parts, &t, n, nullptr) != 0) return nullptr;
        image.reset(t);
    }
    return image;
}

void* fieldNames(VipsImage*, const char* name, GValue*, void* list) {
    static_cast<QStringList*>(list)->append(QString::fromUtf8(name));
    return nullptr;
}

// Decodes the file whole, row after row, with libvips' `failOn`; whether it got through.
bool decodesUnder(const QString& path, VipsFailOn failOn) {
    VipsImage* opened = nullptr;
    // A JPEG's data is read whole at any scale; at an eighth its inverse transform is cheap.
    if (VipsBridge::loaderOfHead(AccessTime::head(path8(path), 12)) == "jpegload") {
        if (vips_jpegload(path8(path).constData(), &opened, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                          failOn, "shrink", 8, nullptr) != 0)
            opened = nullptr;
    } else {
        opened = vips_image_new_from_file(path8(path).constData(), "access", VIPS_ACCESS_SEQUENTIAL,
                                          "fail_on", failOn, nullptr);
    }
    const Picture image(opened);
    double mean = 0;
    // The mean itself is not used. Asking for it makes libvips compute the whole picture, which
    // brings out errors that opening the file does not.
    const bool ok = image && vips_avg(image.get(), &mean, nullptr) == 0;
    if (!ok) vips_error_clear();
    return ok;
}

}  // namespace

// True only for a file that fails a strict decode but passes a lenient one; a file that fails both
// gives false. The second decode runs only after the first has failed, so an intact file costs
// one. Throws for a picture over the pixel limit.
bool damaged(const QString& path, const Header& header) {
    if (header.raw || !started()) return false;
    checkPixelLimit(header);
    const AccessTime::Keeper kept(path);
    return !decodesUnder(path, VIPS_FAIL_ON_ERROR) && decodesUnder(path, VIPS_FAIL_ON_NONE);
}

// Tries LibRaw first for names of RAW files, then the libvips loader known from the first bytes,
// then the one libvips finds itself if hasSafeLoader() accepts it. A file with no accepted loader
// goes to LibRaw whatever its name. Throws when none of these opens it.
Header header(const QString& path) {
    if (!started()) throw CoreError(kCantRead);
    const AccessTime::Keeper kept(path);
    const auto fromRaw = [&path]() -> std::optional<Header> {
        const Raw raw = openRaw(path);
        if (!raw) return std::nullopt;
        // LibRaw's flip 5 and 6 are the quarter turns, which it applies when developing.
        const int flip = raw->sizes.flip;
        // The turn is given in EXIF numbers, as for other files: flip 5 becomes 8 and flip 6 stays
        // 6.
        return Header{raw->sizes.width, raw->sizes.height, 1, true, flip == 5 ? 8 : flip == 6 ? 6 : 1};
    };
    // Many RAW formats are TIFF files whose first image is a small preview: those go to LibRaw.
    if (isRawName(path))
        if (const std::optional<Header> h = fromRaw()) return *h;
    // The loader known from the first bytes opens the file at once; libvips would otherwise ask
    // each of its loaders in turn whether the file is theirs, opening it a dozen times.
    const std::string known = VipsBridge::loaderOfHead(AccessTime::head(path8(path), 12));
    if (known.empty() && !hasSafeLoader(path)) {
        if (const std::optional<Header> h = fromRaw()) return *h;
        throw CoreError(kCantRead);
    }
    VipsImage* opened = nullptr;
    if (known.empty()) {
        opened = vips_image_new_from_file(path8(path).constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    } else if (vips_call(known.c_str(), path8(path).constData(), &opened, "access", VIPS_ACCESS_SEQUENTIAL,
                         nullptr) != 0 &&
               opened) {
        g_object_unref(opened);
        opened = nullptr;
    }
    const Picture image(opened);
    if (!image) {
        vips_error_clear();
        throw CoreError(kCantRead);
    }
    Header h;
    h.width = vips_image_get_width(image.get());
    h.height = vips_image_get_height(image.get());
    if (vips_image_get_typeof(image.get(), "n-pages")) vips_image_get_int(image.get(), "n-pages", &h.pages);
    h.orientation = VipsBridge::orientation(image.get());
    return h;
}

void checkPixelLimit(const Header& header) {
    // The product is taken in 64 bits: 50000 × 50000 is 2,500,000,000, past the 32-bit maximum of
    // 2,147,483,647. A picture exactly at the limit passes.
    if (qint64(header.width) * header.height > VipsBridge::kMaxPixels)
        throw CoreError(
            QStringLiteral("Picture too large: %1 × %2 pixels").arg(header.width).arg(header.height));
}

// `header` must describe the same file, because it selects the RAW path and the scaling. The
// result is never null and never enlarged: with side 2560 a 6000 × 4000 picture is fitted to about
// 2560 × 1707, with side 0 or 8000 it keeps its size.
Picture decode(const QString& path, const Header& header, int side) {
    checkPixelLimit(header);
    const AccessTime::Keeper kept(path);
    const int longest = std::max(header.width, header.height);
    // A size the header does not give never turns into a one-pixel picture: it decodes whole.
    const int target = side > 0 && side < longest ? std::max(side, 1) : VIPS_MAX_COORD;
    Picture out;
    if (header.raw) {
        Picture developed = developRaw(path);
        // Compares with the developed size, not the header's, since that is the picture being
        // scaled.
        if (target <
            std::max(vips_image_get_width(developed.get()), vips_image_get_height(developed.get()))) {
            VipsImage* t = nullptr;
            if (vips_thumbnail_image(developed.get(), &t, target, "height", target, "size", VIPS_SIZE_DOWN,
                                     nullptr) != 0)
                t = nullptr;
            out = inMemory(t);
        } else {
            out = std::move(developed);
        }
    } else if (target == VIPS_MAX_COORD) {
        // At its own size the picture is only turned: its pixels stay exactly as stored (depth,
        // bands, colour), which is what a lossless result is checked against.
        const Picture loaded(vips_image_new_from_file(path8(path).constData(), "access",
                                                      VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                                      nullptr));
        VipsImage* t = nullptr;
        if (!loaded || vips_autorot(loaded.get(), &t, nullptr) != 0) t = nullptr;
        out = inMemory(t);
    } else {
        VipsImage* t = nullptr;
        // vips_thumbnail() turns the picture upright by itself, so no autorot follows. Given the
        // file and not a loaded picture, it can let the loader shrink while decoding.
        if (vips_thumbnail(path8(path).constData(), &t, target, "height", target, "size", VIPS_SIZE_DOWN,
                           "fail_on", VIPS_FAIL_ON_ERROR, nullptr) != 0)
            t = nullptr;
        out = inMemory(t);
    }
    if (!out) {
        vips_error_clear();
        throw CoreError(kCantDecode);
    }
    return out;
}

// Expects pixels that are already upright. With metadata kept, the orientation must become 1, or
// viewers would turn the picture again. Otherwise the EXIF, XMP and IPTC fields and the
// orientation go, while others such as a colour profile stay, since the colours depend on it.
void prepareMetadata(VipsImage* picture, bool keep) {
    if (keep) {
        vips_image_set_int(picture, "orientation", 1);
        return;
    }
    QStringList names;
    // The names are collected first, because removing a field during vips_image_map() would change
    // the list it is walking.
    vips_image_map(picture, fieldNames, &names);
    for (const QString& name : names)
        if (name == QLatin1String("exif-data") || name == QLatin1String("xmp-data") ||
            name == QLatin1String("iptc-data") || name == QLatin1String("orientation") ||
            name.startsWith(QLatin1String("exif-")))
            vips_image_remove(picture, name.toUtf8().constData());
}

// The format comes from `saver`, not from the extension of `path`. PNG is lossless and does not
// use `quality`.
void save(VipsImage* picture, const QString& path, Saver saver, int quality) {
    const char* nick = nullptr;
    QString ext;
    switch (saver) {
        case Saver::png:
            nick = "pngsave", ext = QStringLiteral("png");
            break;
        case Saver::jpeg:
            nick = "jpegsave", ext = QStringLiteral("jpg");
            break;
        case Saver::heic:
            nick = "heifsave", ext = QStringLiteral("heic");
            break;
        case Saver::avif:
            nick = "heifsave", ext = QStringLiteral("avif");
            break;
    }
    // HEIC and AVIF share one operation, so this finds a missing saver but not a missing HEVC or
    // AV1 encoder; that ends as a failed save below.
    if (!started() || !vips_type_find("VipsOperation", nick))
        throw CoreError(QStringLiteral("This computer can't write ") + ext);
    const QByteArray file = path8(path);
    int failed = 0;
    switch (saver) {
        case Saver::png:
            failed = vips_pngsave(picture, file.constData(), "compression", 9, nullptr);
            break;
        case Saver::jpeg:
            failed = vips_jpegsave(picture, file.constData(), "Q", quality, "optimize_coding", TRUE, nullptr);
            break;
        case Saver::heic:
            failed = vips_heifsave(picture, file.constData(), "Q", quality, "compression",
                                   VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
            break;
        case Saver::avif:
            failed = vips_heifsave(picture, file.constData(), "Q", quality, "compression",
                                   VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr);
            break;
    }
    if (failed != 0) {
        vips_error_clear();
        throw CoreError(QStringLiteral("Encoding failed"));
    }
}

// Stands for the size, band count, sample format and pixels after canonical(); metadata plays no
// part. None when there is no picture or its pixels can't be read.
std::optional<QByteArray> digest(VipsImage* picture) {
    if (!picture) return std::nullopt;
    const Picture image = canonical(picture);
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    const int width = vips_image_get_width(image.get());
    const int height = vips_image_get_height(image.get());
    Sha256 hash;
    // Hashed ahead of the pixels, so that a 2 × 8 and a 4 × 4 picture with the same bytes get
    // different digests.
    const qint32 facts[4] = {width, height, vips_image_get_bands(image.get()),
                             qint32(vips_image_get_format(image.get()))};
    hash.add(facts, sizeof facts);
    // Row after row, in strips: the picture is never copied whole a second time.
    VipsRegion* region = vips_region_new(image.get());
    if (!region) {
        vips_error_clear();
        return std::nullopt;
    }
    const size_t line = size_t(VIPS_IMAGE_SIZEOF_LINE(image.get()));
    constexpr int kStripRows = 128;
    bool read = true;
    for (int top = 0; read && top < height; top += kStripRows) {
        VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
        read = vips_region_prepare(region, &strip) == 0;
        // Rows are added one at a time because in a region they may lie further apart than `line`
        // bytes.
        for (int y = top; read && y < top + strip.height; ++y) hash.add(VIPS_REGION_ADDR(region, 0, y), line);
    }
    g_object_unref(region);
    if (!read) {
        vips_error_clear();
        return std::nullopt;
    }
    return hash.result();
}

// Takes the pixels as stored, without turning them, so it can match the digest of a decode()
// result only if the file was written upright.
std::optional<QByteArray> digestOfFile(const QString& path) {
    if (!started()) return std::nullopt;
    const AccessTime::Keeper kept(path);
    const Picture image = inMemory(vips_image_new_from_file(path8(path).constData(), nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    return digest(image.get());
}

int width(VipsImage* picture) {
    return vips_image_get_width(picture);
}

int height(VipsImage* picture) {
    return vips_image_get_height(picture);
}

bool decodesAt(const QString& path, int width, int height) {
    if (!started()) return false;
    const AccessTime::Keeper kept(path);
    const Picture image(
        vips_image_new_from_file(path8(path).constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    double mean = 0;
    // The size is compared first, so a wrong one costs no full decode. It is the size as loaded,
    // with no orientation applied here.
    const bool ok = image && vips_image_get_width(image.get()) == width &&
                    vips_image_get_height(image.get()) == height &&
                    vips_avg(image.get(), &mean, nullptr) == 0;
    if (!ok) vips_error_clear();
    return ok;
}

QByteArray exifData(VipsImage* picture) {
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(picture, "exif-data") ||
        vips_image_get_blob(picture, "exif-data", &data, &length) != 0)
        return QByteArray();
    // The block still belongs to the picture, so the bytes are copied and may outlive it.
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

void setExifData(VipsImage* picture, const QByteArray& exif) {
    vips_image_set_blob_copy(picture, "exif-data", exif.constData(), size_t(exif.size()));
}

// Has libvips write the block into a JPEG; the 8 × 8 black picture only carries it. Empty when
// `exif` is empty or a step fails.
QByteArray jpegWithExif(const QByteArray& exif) {
    if (!started() || exif.isEmpty()) return QByteArray();
    VipsImage* black = nullptr;
    if (vips_black(&black, 8, 8, "bands", 3, nullptr) != 0) return QByteArray();
    Picture small = inMemory(black);
    VipsImage* t = nullptr;
    if (!small || vips_cast_uchar(small.get(), &t, nullptr) != 0) return QByteArray();
    small = inMemory(t);
    if (!small) return QByteArray();
    vips_image_set_blob_copy(small.get(), "exif-data", exif.constData(), size_t(exif.size()));
    vips_image_set_int(small.get(), "orientation", 1);
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(small.get(), &buffer, &length, nullptr) != 0) {
        vips_error_clear();
        return QByteArray();
    }
    QByteArray out(static_cast<const char*>(buffer), qsizetype(length));
    g_free(buffer);
    return out;
}

}  // namespace ImagePixels
