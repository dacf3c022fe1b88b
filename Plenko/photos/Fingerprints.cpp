#include "Fingerprints.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "Blocking.h"
#include "FrameGrabber.h"
#include "Sha256.h"
#include "VipsBridge.h"

namespace {

struct Unref {
    template <class T>
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
using Owned = std::unique_ptr<VipsImage, Unref>;

// Replaces `image` with the outcome of one vips operation; false (and the vips error cleared)
// when it fails.
template <class Op>
bool step(Owned& image, Op op) {
    VipsImage* out = nullptr;
    if (op(image.get(), &out) != 0 || !out) {
        vips_error_clear();
        return false;
    }
    image.reset(out);
    return true;
}

Owned fromQImage(const QImage& source) {
    return Owned(VipsBridge::fromQImage(source));
}

// `image` flattened on black and stretched to exactly w x h (linear).
bool flattenAndResize(Owned& image, int w, int h) {
    if (vips_image_hasalpha(image.get()) &&
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_flatten(in, out, nullptr); }))
        return false;
    const double hscale = double(w) / vips_image_get_width(image.get());
    const double vscale = double(h) / vips_image_get_height(image.get());
    if (!step(image, [&](VipsImage* in, VipsImage** out) {
            return vips_resize(in, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        }))
        return false;
    return vips_image_get_width(image.get()) == w && vips_image_get_height(image.get()) == h;
}

// The pixels of a small image as one buffer (freed with g_free by the owner).
struct Pixels {
    void* data = nullptr;
    size_t size = 0;
    ~Pixels() { g_free(data); }
};

// Below this norm (CIELAB units over 768 values) the print counts as all zeros.
constexpr double kFlatNorm = 1e-6;

FrameGrabber& realGrabber() {
    static FFmpegFrameGrabber grabber;
    return grabber;
}

}  // namespace

namespace Fingerprints {

QCoro::Task<std::optional<QImage>> cgImage(FileItem file, int maxPixel, FrameGrabber* grabber) {
    if (file.kind == QStringLiteral("video")) {
        // Every call is made in its own statement and then awaited: g++ 12 destroys twice the
        // temporaries (arguments included) of a co_await expression.
        FrameGrabber& frames = grabber ? *grabber : realGrabber();
        QCoro::Task<FrameGrabber::Probe> probing = frames.probe(file.path);
        const FrameGrabber::Probe probe = co_await std::move(probing);
        if (!probe.playable) co_return std::nullopt;
        QCoro::Task<std::optional<QImage>> grabbing =
            frames.frame(file.path, probe.duration >= 1.0 ? 1.0 : 0.0, maxPixel);
        co_return co_await std::move(grabbing);
    }
    const QString path = file.path;
    QCoro::Task<std::optional<QImage>> decoding =
        Blocking::run([path, maxPixel] { return imageThumbnail(path, maxPixel); });
    co_return co_await std::move(decoding);
}

std::optional<QImage> imageThumbnail(const QString& path, int maxPixel) {
    return VipsBridge::thumbnailFile(path, maxPixel);
}

std::optional<QImage> printThumbnail(const QString& path) {
    // vips' own thumbnail keeps twice the target for sharpness, and so decodes a 1600-px JPEG in
    // full for 512 px.
    constexpr int maxPixel = kPrintSide;
    VipsBridge::start();
    const QByteArray name = QFile::encodeName(path);
    const char* loader = vips_foreign_find_load(name.constData());
    if (!loader || std::strncmp(loader, "VipsForeignLoadJpeg", 19) != 0) {
        vips_error_clear();
        return VipsBridge::thumbnailFile(path, maxPixel);
    }
    Owned header(vips_image_new_from_file(name.constData(), nullptr));
    if (!header) {
        vips_error_clear();
        return std::nullopt;
    }
    const int longer = std::max(vips_image_get_width(header.get()), vips_image_get_height(header.get()));
    header.reset();
    int shrink = 8;
    while (shrink > 1 && (longer + shrink - 1) / shrink < maxPixel) shrink /= 2;  // libjpeg rounds up
    if (shrink == 1) return VipsBridge::thumbnailFile(path, maxPixel);
    Owned image(vips_image_new_from_file(name.constData(), "shrink", shrink, nullptr));
    VipsImage* out = nullptr;
    if (!image || vips_thumbnail_image(image.get(), &out, maxPixel, "height", maxPixel, "size",
                                       VIPS_SIZE_DOWN, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::optional<QImage> thumbnail = VipsBridge::toQImage(out);
    if (!thumbnail) vips_error_clear();
    return thumbnail;
}

QCoro::Task<std::optional<QImage>> printImage(FileItem file, FrameGrabber* grabber) {
    if (file.kind == QStringLiteral("video")) {
        QCoro::Task<std::optional<QImage>> grabbing = cgImage(file, kPrintSide, grabber);
        co_return co_await std::move(grabbing);
    }
    const QString path = file.path;
    QCoro::Task<std::optional<QImage>> decoding = Blocking::run([path] { return printThumbnail(path); });
    co_return co_await std::move(decoding);
}

std::optional<quint64> dHash(const QImage& picture) {
    Owned image = fromQImage(picture);
    if (!image || !flattenAndResize(image, 9, 8)) return std::nullopt;
    if (!step(image, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_B_W, nullptr);
        }))
        return std::nullopt;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
        return std::nullopt;
    Pixels px;
    px.data = vips_image_write_to_memory(image.get(), &px.size);
    if (!px.data || px.size != 72) return std::nullopt;
    const auto* gray = static_cast<const unsigned char*>(px.data);
    quint64 hash = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) hash = (hash << 1) | (gray[r * 9 + c] > gray[r * 9 + c + 1] ? 1 : 0);
    return hash;
}

std::optional<FeaturePrint> featurePrint(const QImage& picture) {
    Owned image = fromQImage(picture);
    if (!image || !flattenAndResize(image, 16, 16)) return std::nullopt;
    if (!step(image, [](VipsImage* in, VipsImage** out) {
            return vips_colourspace(in, out, VIPS_INTERPRETATION_LAB, nullptr);
        }))
        return std::nullopt;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_FLOAT || vips_image_get_bands(image.get()) != 3)
        return std::nullopt;
    Pixels px;
    px.data = vips_image_write_to_memory(image.get(), &px.size);
    constexpr int cells = 16 * 16;
    if (!px.data || px.size != size_t(cells) * 3 * sizeof(float)) return std::nullopt;
    const auto* lab = static_cast<const float*>(px.data);
    FeaturePrint print(kPrintLength);
    float mean = 0;
    for (int i = 0; i < cells; ++i) mean += lab[i * 3];
    mean /= cells;
    for (int i = 0; i < cells; ++i) {
        print[i] = lab[i * 3] - mean;
        print[cells + i] = lab[i * 3 + 1] * 0.5f;
        print[2 * cells + i] = lab[i * 3 + 2] * 0.5f;
    }
    double norm = 0;
    for (float v : print) norm += double(v) * v;
    norm = std::sqrt(norm);
    // A black picture (or one of rounding noise only) has no direction.
    if (!(norm > kFlatNorm) || !std::isfinite(norm)) return std::nullopt;
    for (float& v : print) v = float(v / norm);
    return print;
}

float distance(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.size() != b.size()) return std::numeric_limits<float>::infinity();
    float sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

QString encodePrint(const FeaturePrint& print) {
    QByteArray bytes("PFP1");
    const quint16 n = qToLittleEndian(quint16(print.size()));
    bytes.append(reinterpret_cast<const char*>(&n), 2);
    for (float v : print) {
        const quint32 bits = qToLittleEndian(std::bit_cast<quint32>(v));
        bytes.append(reinterpret_cast<const char*>(&bits), 4);
    }
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<FeaturePrint> decodePrint(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = *decoded;
    if (bytes.size() != 6 + kPrintLength * 4 || !bytes.startsWith("PFP1")) return std::nullopt;
    if (qFromLittleEndian<quint16>(bytes.constData() + 4) != kPrintLength) return std::nullopt;
    FeaturePrint print(kPrintLength);
    for (int i = 0; i < kPrintLength; ++i) {
        const float v = std::bit_cast<float>(qFromLittleEndian<quint32>(bytes.constData() + 6 + i * 4));
        if (!std::isfinite(v)) return std::nullopt;
        print[i] = v;
    }
    return print;
}

std::optional<QByteArray> pixelHash(const QString& path) {
    VipsBridge::start();
    const QByteArray name = QFile::encodeName(path);
    Owned image(vips_image_new_from_file(name.constData(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    const qint64 w0 = vips_image_get_width(image.get());
    const qint64 h0 = vips_image_get_height(image.get());
    if (w0 < 1 || h0 < 1 || w0 * h0 > kMaxDigestPixels) return std::nullopt;

    // Turning the picture needs it whole; an upright one is read a band at a time.
    const int orientation = VipsBridge::orientation(image.get());
    if (orientation > 1 && orientation <= 8) {
        image.reset(vips_image_new_from_file(name.constData(), "access", VIPS_ACCESS_RANDOM, nullptr));
        if (!image ||
            !step(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); })) {
            vips_error_clear();
            return std::nullopt;
        }
    }
    const bool profiled = vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0;
    const bool ok =
        profiled ? step(image,
                        [](VipsImage* in, VipsImage** out) {
                            return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8, nullptr);
                        })
                 : step(image, [](VipsImage* in, VipsImage** out) {
                       return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
                   });
    if (!ok) return std::nullopt;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
        return std::nullopt;
    const int bands = vips_image_get_bands(image.get());
    if (bands > 4 && !step(image, [](VipsImage* in, VipsImage** out) {
            return vips_extract_band(in, out, 0, "n", 4, nullptr);
        }))
        return std::nullopt;
    if (vips_image_get_bands(image.get()) == 3) {
        if (!step(image, [](VipsImage* in, VipsImage** out) { return vips_addalpha(in, out, nullptr); }))
            return std::nullopt;
    } else if (!step(image,
                     [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }) ||
               !step(image,
                     [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
        return std::nullopt;
    }
    if (vips_image_get_bands(image.get()) != 4) return std::nullopt;

    const int w = vips_image_get_width(image.get());
    const int h = vips_image_get_height(image.get());
    Sha256 sha;
    if (!sha) return std::nullopt;
    const qint64 size[2] = {qToLittleEndian(qint64(w)), qToLittleEndian(qint64(h))};
    sha.add(size, sizeof size);
    std::unique_ptr<VipsRegion, Unref> region(vips_region_new(image.get()));
    if (!region) return std::nullopt;
    constexpr int band = 16;
    for (int top = 0; top < h; top += band) {
        VipsRect rect{0, top, w, std::min(band, h - top)};
        if (vips_region_prepare(region.get(), &rect) != 0) {
            vips_error_clear();
            return std::nullopt;
        }
        for (int y = top; y < top + rect.height; ++y)
            sha.add(VIPS_REGION_ADDR(region.get(), 0, y), size_t(w) * 4);
    }
    return sha.result();
}

std::optional<std::pair<qint64, qint64>> pixelSize(const QString& path) {
    VipsBridge::start();
    Owned image(vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr));
    if (!image) {
        vips_error_clear();
        return std::nullopt;
    }
    const qint64 w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
    const int orientation = VipsBridge::orientation(image.get());
    return orientation >= 5 && orientation <= 8 ? std::pair(h, w) : std::pair(w, h);
}

std::function<std::optional<QByteArray>(QString)> rememberedPixelHash() {
    struct Memo {
        struct Entry {
            qint64 size;
            qint64 mtimeNs;
            std::optional<QByteArray> digest;
        };
        QMutex lock;
        QHash<QString, Entry> entries;
    };
    auto memo = std::make_shared<Memo>();
    return [memo](const QString& path) -> std::optional<QByteArray> {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return pixelHash(path);
        const qint64 mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        {
            QMutexLocker held(&memo->lock);
            const auto it = memo->entries.constFind(path);
            if (it != memo->entries.constEnd() && it->size == st.st_size && it->mtimeNs == mtimeNs)
                return it->digest;
        }
        std::optional<QByteArray> digest = pixelHash(path);
        QMutexLocker held(&memo->lock);
        memo->entries.insert(path, Memo::Entry{qint64(st.st_size), mtimeNs, digest});
        return digest;
    };
}

namespace {

bool featureless(quint64 hash) {
    return hash == 0 || hash == ~quint64(0);
}

// Every (i, j), i < j, within maxHamming bits whose hash at i is featureless or not, as asked.
QList<std::pair<int, int>> pairsStartingAt(const QList<quint64>& hashes, int maxHamming, bool atFeatureless) {
    QList<std::pair<int, int>> pairs;
    const int n = int(hashes.size());
    for (int i = 0; i < n; ++i) {
        const quint64 a = hashes[i];
        if (featureless(a) != atFeatureless) continue;
        for (int j = i + 1; j < n; ++j)
            if (std::popcount(a ^ hashes[j]) <= maxHamming) pairs.append({i, j});
    }
    return pairs;
}

}  // namespace

QList<std::pair<int, int>> candidatePairs(const QList<quint64>& hashes, int maxHamming) {
    return pairsStartingAt(hashes, maxHamming, false);
}

QList<std::pair<int, int>> featurelessPairs(const QList<quint64>& hashes, int maxHamming) {
    return pairsStartingAt(hashes, maxHamming, true);
}

}  // namespace Fingerprints
