// The thumbnail makers of ThumbStore: still images (embedded thumbnails through exiv2, libheif
// and LibRaw, else libvips' shrink-on-load decode), videos (a FrameGrabber, then ffmpeg), audio
// artwork (TagLib) and the frames of animated images (libvips for GIF and WebP, libavcodec for
// APNG). None of them reports an error: a failure is no picture, and the caller tries the next.
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <vips/vips.h>

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTransform>
#include <QtConcurrent>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <memory>

#include "AccessTime.h"
#include "AnimatedPng.h"
#include "DecodeLimits.h"
#include "FFmpegGate.h"
#include "FrameGrabber.h"
#include "MediaKind.h"
#include "PictureExif.h"
#include "PrivateTemp.h"
#include "Subprocess.h"
#include "ThumbPool.h"
#include "ThumbStore.h"
#include "Tools.h"
#include "VipsBridge.h"

namespace {

// Turns a picture stored with EXIF orientation `o` (1 to 8) upright.
QImage upright(const QImage& image, int o) {
    QTransform t;
    switch (o) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            t.rotate(180);
            break;
        case 4:
            return image.mirrored(false, true);
        case 5:
            t.rotate(90);
            return image.transformed(t).mirrored(true, false);
        case 6:
            t.rotate(90);
            break;
        case 7:
            t.rotate(270);
            return image.transformed(t).mirrored(true, false);
        case 8:
            t.rotate(270);
            break;
        default:
            return image;
    }
    return image.transformed(t);
}

// The EXIF thumbnail (IFD1) of a still image, turned upright by the image's orientation.
std::optional<QImage> exifThumbnail(const QString& path) {
    try {
        const PictureExif::FileLog named(path);
        auto image = PictureExif::open(path);
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        if (exif.empty()) return std::nullopt;
        Exiv2::ExifThumbC thumb(exif);
        const Exiv2::DataBuf buf = thumb.copy();
        if (buf.size_ <= 0) return std::nullopt;
        const QByteArray bytes(reinterpret_cast<const char*>(buf.pData_), int(buf.size_));
        QImage decoded;
        if (!decoded.loadFromData(bytes)) {
            auto v = VipsBridge::thumbnailBuffer(bytes, 4096);
            if (!v) return std::nullopt;
            decoded = *v;
        }
        int orientation = 1;
        const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif.end() && it->count() > 0) orientation = int(it->toLong());
        return upright(decoded, orientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The first thumbnail of a HEIF file's primary image, as libheif decodes it (transforms applied).
// A file above the size bound, an image with a side above libheif's limit or a primary image
// above the pixel limit gives none.
std::optional<QImage> heifThumbnail(const QString& path) {
    if (QFileInfo(path).size() > DecodeLimits::kHeifMaxFileBytes) return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    heif_context_set_maximum_image_size_limit(ctx, DecodeLimits::kHeifMaxSide);
    std::optional<QImage> out;
    heif_image_handle* primary = nullptr;
    heif_image_handle* thumb = nullptr;
    heif_image* img = nullptr;
    if (heif_context_read_from_file(ctx, QFile::encodeName(path).constData(), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &primary).code == heif_error_Ok &&
        qint64(heif_image_handle_get_width(primary)) * heif_image_handle_get_height(primary) <=
            VipsBridge::kMaxPixels &&
        heif_image_handle_get_number_of_thumbnails(primary) > 0) {
        heif_item_id id = 0;
        heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1);
        if (heif_image_handle_get_thumbnail(primary, id, &thumb).code == heif_error_Ok &&
            qint64(heif_image_handle_get_width(thumb)) * heif_image_handle_get_height(thumb) <=
                VipsBridge::kMaxPixels &&
            heif_decode_image(thumb, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
                heif_error_Ok) {
            int stride = 0;
            const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
            const int w = heif_image_get_width(img, heif_channel_interleaved);
            const int h = heif_image_get_height(img, heif_channel_interleaved);
            if (data && w > 0 && h > 0) out = QImage(data, w, h, stride, QImage::Format_RGBA8888).copy();
        }
    }
    if (img) heif_image_release(img);
    if (thumb) heif_image_handle_release(thumb);
    if (primary) heif_image_handle_release(primary);
    heif_context_free(ctx);
    return out;
}

struct RawCloser {
    void operator()(libraw_data_t* raw) const { libraw_close(raw); }
};
using Raw = std::unique_ptr<libraw_data_t, RawCloser>;

Raw openRaw(const QString& path) {
    Raw raw(libraw_init(0));
    if (!raw) return nullptr;
    raw->params.max_raw_memory_mb = DecodeLimits::kRawMemoryMB;
    if (libraw_open_file(raw.get(), QFile::encodeName(path).constData()) != LIBRAW_SUCCESS) return nullptr;
    return raw;
}

std::optional<QImage> fromProcessed(libraw_processed_image_t* p) {
    if (!p) return std::nullopt;
    std::optional<QImage> out;
    if (p->type == LIBRAW_IMAGE_JPEG) {
        QImage image;
        if (image.loadFromData(p->data, int(p->data_size))) out = image;
    } else if (p->type == LIBRAW_IMAGE_BITMAP && p->bits == 8 && (p->colors == 3 || p->colors == 1)) {
        QImage image(p->width, p->height, p->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        for (int y = 0; y < p->height; ++y)
            std::memcpy(image.scanLine(y), p->data + size_t(y) * p->width * p->colors,
                        size_t(p->width) * p->colors);
        out = image;
    }
    libraw_dcraw_clear_mem(p);
    return out;
}

// A RAW file's embedded preview as stored.
std::optional<QImage> rawPreview(const QString& path) {
    Raw raw = openRaw(path);
    if (!raw || libraw_unpack_thumb(raw.get()) != LIBRAW_SUCCESS) return std::nullopt;
    int err = 0;
    return fromProcessed(libraw_dcraw_make_mem_thumb(raw.get(), &err));
}

// A RAW file's image data decoded, at half size when that still covers px (draft mode).
std::optional<QImage> rawDecode(const QString& path, int px) {
    Raw raw = openRaw(path);
    if (!raw || qint64(raw->sizes.width) * raw->sizes.height > VipsBridge::kMaxPixels) return std::nullopt;
    const int longest = std::max(raw->sizes.width, raw->sizes.height);
    raw->params.half_size = longest / 2 >= px ? 1 : 0;
    raw->params.use_camera_wb = 1;
    raw->params.output_bps = 8;
    if (libraw_unpack(raw.get()) != LIBRAW_SUCCESS || libraw_dcraw_process(raw.get()) != LIBRAW_SUCCESS)
        return std::nullopt;
    int err = 0;
    auto image = fromProcessed(libraw_dcraw_make_mem_image(raw.get(), &err));
    if (!image) return std::nullopt;
    return ThumbStore::fit(*image, px);
}

bool isHeif(const QString& path) {
    static const QSet<QString> exts{QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("heics"),
                                    QStringLiteral("avif")};
    return exts.contains(MediaKind::extension(path));
}

// The embedded thumbnail of a still image, when it has one.
std::optional<QImage> embeddedThumbnail(const QString& path) {
    if (MediaKind::isRaw(path)) return rawPreview(path);
    if (isHeif(path)) return heifThumbnail(path);
    return exifThumbnail(path);
}

// A still through ffmpeg at 0.5 s, then at 0 s; the temporary PNG is removed on every way out.
// Nothing runs once `cancelled` is true: a request that waited for its slot while the view
// scrolled past gives the slot straight back.
QCoro::Task<std::optional<QImage>> ffmpegStill(QString path, int px, ThumbStore::Cancelled cancelled) {
    if (!Tools::find(QStringLiteral("ffmpeg"))) co_return std::nullopt;
    FFmpegGate::Slot slot = co_await FFmpegGate::shared().enter();
    if (cancelled && cancelled()) co_return std::nullopt;
    auto out = std::make_shared<PrivateTemp::File>(QStringLiteral("corvane-"), QStringLiteral(".png"));
    if (!out->isValid()) co_return std::nullopt;
    static const char* const kSeeks[] = {"0.5", "0"};
    for (const char* seek : kSeeks) {
        if (cancelled && cancelled()) co_return std::nullopt;
        const QStringList args = ffmpegStillArguments(path, QString::fromLatin1(seek), px, out->path());
        auto run = onThumbPool([args] { return ThumbStore::runFFmpeg(args, {}, 8); });
        if (!co_await run.result()) continue;
        const QString file = out->path();
        auto decode = onThumbPool([file, px] { return ThumbStore::imageIOThumbnail(file, px); });
        if (std::optional<QImage> picture = co_await decode.result()) co_return picture;
    }
    co_return std::nullopt;
}

}  // namespace

QImage ThumbStore::fit(const QImage& image, int px) {
    const int longest = std::max(image.width(), image.height());
    if (px >= longest || longest == 0) return image;
    const double scale = double(px) / longest;
    const int w = std::max(1, int(std::round(scale * image.width())));
    const int h = std::max(1, int(std::round(scale * image.height())));
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> ThumbStore::imageIOThumbnail(const QString& path, int px) {
    if (px < 1 || !QFileInfo(path).isFile()) return std::nullopt;
    // exiv2, LibRaw and libvips open the file by name.
    const AccessTime::Keeper kept(path);
    const bool raw = MediaKind::isRaw(path);
    // First pass: the embedded thumbnail, else one made from the image.
    std::optional<QImage> first = embeddedThumbnail(path);
    bool decoded = false;
    if (!first && !raw) {
        first = VipsBridge::thumbnailFile(path, px);
        decoded = true;
    }
    if (first && !first->isNull()) {
        const int longest = std::max(first->width(), first->height());
        if (longest > px) return fit(*first, px);
        // An ordinary image's embedded thumbnail is taken even when small; a RAW file's preview
        // must have at least min(px, 96) pixels.
        if (longest > 1 && (!raw || longest >= std::min(px, 96))) return first;
    }
    // Second pass: always from the image data.
    if (raw) {
        if (auto image = rawDecode(path, px)) return image;
    } else if (!decoded) {
        if (auto image = VipsBridge::thumbnailFile(path, px)) return image;
    } else if (first && !first->isNull()) {
        return first;
    }
    // A RAW file that would not decode: its preview when it is at least 32 pixels wide.
    if (raw) {
        if (auto preview = rawPreview(path); preview && preview->width() >= 32) return fit(*preview, px);
    }
    return std::nullopt;
}

QList<double> ThumbStore::stillTimes(double duration) {
    QList<double> candidates{0, 0.25, 1.0};
    if (duration > 0.4) candidates.append(std::min(0.15 * duration, 2.0));
    QList<double> out;
    QSet<qint64> tried;
    for (double t : candidates) {
        // Never past 40 milliseconds before the end.
        if (duration > 0.05) {
            const double last = std::max(duration - 0.04, 0.0);
            if (last < t) t = last;
        }
        const qint64 ms = qint64(t * 1000);
        if (tried.contains(ms)) continue;
        tried.insert(ms);
        out.append(t);
    }
    return out;
}

QCoro::Task<std::optional<QImage>> ThumbStore::videoStill(QString path, int px, FrameGrabber* grabber,
                                                          Cancelled cancelled) {
    FFmpegFrameGrabber real(cancelled);
    FrameGrabber& source = grabber ? *grabber : real;
    const auto unwanted = [&cancelled] { return cancelled && cancelled(); };
    if (unwanted()) co_return std::nullopt;
    const FrameGrabber::Probe probe = co_await source.probe(path);
    if (probe.playable) {
        for (const double t : stillTimes(probe.duration)) {
            if (unwanted()) co_return std::nullopt;
            if (auto frame = co_await source.frame(path, t, px)) co_return frame;
        }
    }
    if (unwanted()) co_return std::nullopt;
    std::optional<QImage> fallback = co_await ffmpegStill(path, px, cancelled);
    co_return fallback;
}

QCoro::Task<std::optional<QImage>> ThumbStore::previewImage(QString path, int px, Cancelled cancelled) {
    const AccessTime::Keeper kept(path);
    if (MediaKind::isVideo(path))
        if (auto still = co_await videoStill(path, px, nullptr, cancelled)) co_return still;
    // Only pictures go to the image decoders: their fallback loaders would read any other file
    // whole, and that read moves the file's access time, which stands for its last use. An
    // audio file's picture is its artwork, read by TagLib.
    if (MediaKind::isPicture(path)) {
        auto still = onThumbPool([path, px] { return imageIOThumbnail(path, px); });
        std::optional<QImage> image = co_await still.result();
        co_return image;
    }
    if (!MediaKind::isAudio(path)) co_return std::nullopt;
    auto artwork = onThumbPool([path, px] { return audioArtwork(path, px); });
    std::optional<QImage> art = co_await artwork.result();
    co_return art;
}

double ThumbStore::frameDelay(std::optional<double> stored) {
    if (stored && *stored >= 0.02) return std::min(*stored, 5.0);
    return 0.1;
}

namespace {

bool isApngPath(const QString& path) {
    const QString ext = MediaKind::extension(path);
    return ext == QLatin1String("png") || ext == QLatin1String("apng");
}

}  // namespace

int ThumbStore::animatedFrameCount(const QString& path) {
    const AccessTime::Keeper kept(path);
    if (isApngPath(path)) {
        if (const auto info = AnimatedPng::read(path)) return info->frames;
    }
    VipsBridge::start();
    VipsImage* image = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!image) {
        vips_error_clear();
        return 0;
    }
    int pages = 1;
    if (vips_image_get_typeof(image, "n-pages")) vips_image_get_int(image, "n-pages", &pages);
    g_object_unref(image);
    return std::max(1, pages);
}

std::optional<ThumbStore::Frame> ThumbStore::animatedFrame(const QString& path, int index, int px) {
    const AccessTime::Keeper kept(path);
    px = std::max(px, 1);
    if (isApngPath(path)) {
        const auto info = AnimatedPng::read(path);
        if (info) {
            if (info->frames <= 1 || index < 0 || index >= info->frames) return std::nullopt;
            auto image = AnimatedPng::frame(path, index);
            if (!image) return std::nullopt;
            return Frame{fit(*image, px), frameDelay(info->delays.value(index)), info->frames};
        }
    }
    VipsBridge::start();
    VipsImage* all = vips_image_new_from_file(QFile::encodeName(path).constData(), "n", -1, nullptr);
    if (!all) {
        vips_error_clear();
        return std::nullopt;
    }
    std::unique_ptr<VipsImage, decltype(&g_object_unref)> owned(all, g_object_unref);
    int pages = 1;
    if (vips_image_get_typeof(all, "n-pages")) vips_image_get_int(all, "n-pages", &pages);
    if (pages <= 1 || index < 0 || index >= pages || !VipsBridge::withinPixelLimit(all)) return std::nullopt;
    const int pageHeight = vips_image_get_page_height(all);
    std::optional<double> stored;
    int* delays = nullptr;
    int n = 0;
    if (vips_image_get_typeof(all, "delay") && vips_image_get_array_int(all, "delay", &delays, &n) == 0 &&
        index < n)
        stored = delays[index] / 1000.0;
    VipsImage* page = nullptr;
    if (vips_crop(all, &page, 0, index * pageHeight, vips_image_get_width(all), pageHeight, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    VipsImage* small = nullptr;
    const int ok = vips_thumbnail_image(page, &small, px, "height", px, "size", VIPS_SIZE_DOWN, nullptr);
    g_object_unref(page);
    if (ok != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    auto image = VipsBridge::toQImage(small);
    if (!image) return std::nullopt;
    return Frame{*image, frameDelay(stored), pages};
}

bool ThumbStore::runFFmpeg(const QStringList& arguments, const Cancelled& cancelled, double seconds) {
    const auto tool = Tools::find(QStringLiteral("ffmpeg"));
    if (!tool) return false;
    Subprocess::Options options;
    options.seconds = seconds;
    options.cancelled = cancelled;
    return Subprocess::run(*tool, arguments, options).succeeded();
}
