#include "Fingerprints.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "AccessTime.h"
#include "Blocking.h"
#include "FrameGrabber.h"
#include "PlainRows.h"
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

// The pixels of a small image as one buffer, computed on the calling thread (a sink would hand
// the work to a vips worker thread and wait for it); none when the image does not compute.
std::optional<std::vector<unsigned char>> pixelsOf(VipsImage* image) {
    const int w = vips_image_get_width(image), h = vips_image_get_height(image);
    const size_t row = VIPS_IMAGE_SIZEOF_LINE(image);
    std::unique_ptr<VipsRegion, Unref> region(vips_region_new(image));
    VipsRect all{0, 0, w, h};
    if (!region || vips_region_prepare(region.get(), &all) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::vector<unsigned char> out(row * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(out.data() + row * size_t(y), VIPS_REGION_ADDR(region.get(), 0, y), row);
    return out;
}

// A decoded picture turned into what the fingerprints read: the ICC profile or colour space to
// sRGB, 8 bits, and either 3 bands or 4 with the alpha premultiplied (the colour then equals the
// picture flattened on black). False when it does not convert.
bool toSrgbPixels(Owned& image) {
    const bool profiled = vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) != 0;
    // 8-bit sRGB already (most pictures) would only be copied by the conversion.
    const bool srgb8 = !profiled && vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR &&
                       vips_image_guess_interpretation(image.get()) == VIPS_INTERPRETATION_sRGB;
    const bool ok =
        srgb8 || (profiled ? step(image,
                                  [](VipsImage* in, VipsImage** out) {
                                      return vips_icc_transform(in, out, "srgb", "embedded", TRUE, "depth", 8,
                                                                nullptr);
                                  })
                           : step(image, [](VipsImage* in, VipsImage** out) {
                                 return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
                             }));
    if (!ok) return false;
    if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
        return false;
    if (vips_image_get_bands(image.get()) > 4 && !step(image, [](VipsImage* in, VipsImage** out) {
            return vips_extract_band(in, out, 0, "n", 4, nullptr);
        }))
        return false;
    const int bands = vips_image_get_bands(image.get());
    if (bands == 3) return true;
    if (bands != 4) return false;
    return step(image, [](VipsImage* in, VipsImage** out) { return vips_premultiply(in, out, nullptr); }) &&
           step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }) &&
           vips_image_get_bands(image.get()) == 4;
}

// Reads the rows of an image from toSrgbPixels from the top, a band of rows at a time, on the
// calling thread, handing each row (width x bands bytes) to `row`. False when a band fails.
template <class Row>
bool eachRow(VipsImage* image, Row row) {
    const int w = vips_image_get_width(image), h = vips_image_get_height(image);
    std::unique_ptr<VipsRegion, Unref> region(vips_region_new(image));
    if (!region) return false;
    // Bands of 16 rows made the WebP loader several times slower; from 64 on it is as fast as
    // a read of the whole picture.
    constexpr int band = 64;
    for (int top = 0; top < h; top += band) {
        VipsRect rect{0, top, w, std::min(band, h - top)};
        if (vips_region_prepare(region.get(), &rect) != 0) {
            vips_error_clear();
            return false;
        }
        for (int y = top; y < top + rect.height; ++y)
            row(reinterpret_cast<const unsigned char*>(VIPS_REGION_ADDR(region.get(), 0, y)));
    }
    return true;
}

// An area-averaging reduction fed a picture's rows from the top: every output pixel is the mean
// of the input area it covers (fractions of pixels at its edges counted by their share), so the
// thumbnail is the picture's own average at that size. Rows of 3 bands, or of 4 whose fourth is
// skipped. Each input row is added whole into the one or two output rows it falls in (a loop
// the compiler vectorises); a finished output row is then reduced across once.
class AreaShrink {
  public:
    // To exactly ow x oh.
    AreaShrink(int w, int h, int ow, int oh, int bands)
        : m_w(w), m_h(h), m_ow(ow), m_oh(oh), m_bands(bands), m_out(ow, oh, QImage::Format_RGB888) {
        m_sx = double(w) / ow;
        m_sy = double(h) / oh;
        spans(w, m_sx, ow, m_column, m_share);
        spans(h, m_sy, oh, m_rowOf, m_rowShare);
        m_current.assign(size_t(w) * bands, 0.0f);
        m_next.assign(size_t(w) * bands, 0.0f);
        m_line.assign(size_t(ow + 1) * 3, 0.0f);
    }

    // With its longer side maxPixel (a picture no larger keeps its size), the aspect kept.
    static AreaShrink fitting(int w, int h, int maxPixel, int bands) {
        const int longer = std::max(w, h);
        const double scale = longer > maxPixel ? double(maxPixel) / longer : 1.0;
        return AreaShrink(w, h, std::max(1, int(std::lround(w * scale))),
                          std::max(1, int(std::lround(h * scale))), bands);
    }

    void add(const unsigned char* row) {
        if (m_y >= m_h) return;
        const int r = m_rowOf[m_y];
        while (m_row < r) finishRow();
        const float a = m_rowShare[m_y];
        const size_t n = m_current.size();
        float* current = m_current.data();
        for (size_t i = 0; i < n; ++i) current[i] += a * row[i];
        if (a < 1.0f) {
            const float b = 1.0f - a;
            float* next = m_next.data();
            for (size_t i = 0; i < n; ++i) next[i] += b * row[i];
        }
        ++m_y;
    }

    // The picture, once every row has been added.
    QImage image() {
        while (m_row < m_oh) finishRow();
        return m_out;
    }

  private:
    // For each input position, the output cell it starts in and the share of it that falls
    // there (the rest falls in the next cell: a cell is at least one input pixel wide).
    static void spans(int n, double step, int cells, std::vector<int>& cell, std::vector<float>& share) {
        cell.resize(size_t(n));
        share.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            const int c = std::min(cells - 1, int(i / step));
            cell[i] = c;
            share[i] = float(std::clamp((c + 1) * step - i, 0.0, 1.0));
        }
    }

    void finishRow() {
        std::fill(m_line.begin(), m_line.end(), 0.0f);
        float* line = m_line.data();
        const float* sums = m_current.data();
        for (int x = 0; x < m_w; ++x) {
            const float* px = sums + size_t(x) * m_bands;
            float* to = line + size_t(m_column[x]) * 3;
            const float a = m_share[x], b = 1.0f - a;
            to[0] += a * px[0];
            to[1] += a * px[1];
            to[2] += a * px[2];
            to[3] += b * px[0];
            to[4] += b * px[1];
            to[5] += b * px[2];
        }
        const float scale = float(1.0 / (m_sx * m_sy));
        uchar* out = m_out.scanLine(m_row);
        for (int i = 0; i < m_ow * 3; ++i) out[i] = uchar(std::min(255.0f, line[i] * scale + 0.5f));
        std::swap(m_current, m_next);
        std::fill(m_next.begin(), m_next.end(), 0.0f);
        ++m_row;
    }

    int m_w, m_h, m_ow, m_oh, m_bands;
    int m_y = 0;    // input rows added
    int m_row = 0;  // output rows finished
    double m_sx = 1, m_sy = 1;
    std::vector<int> m_column, m_rowOf;
    std::vector<float> m_share, m_rowShare;
    std::vector<float> m_current, m_next;  // sums of the output row being filled and the next
    std::vector<float> m_line;
    QImage m_out;
};

// The linear light of each 8-bit sRGB value.
const std::array<double, 256>& srgbLinear() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            t[size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

// The gray of an 8-bit sRGB colour: its luminance in linear light, encoded as sRGB again.
unsigned char srgbGray(const unsigned char* rgb) {
    const std::array<double, 256>& linear = srgbLinear();
    const double y = 0.2126729 * linear[rgb[0]] + 0.7151522 * linear[rgb[1]] + 0.0721750 * linear[rgb[2]];
    const double v = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
    return (unsigned char)std::clamp(std::lround(v * 255.0), 0L, 255L);
}

// CIELAB (D65 white) of an 8-bit sRGB colour.
void srgbToLab(const unsigned char* rgb, float* lab) {
    const std::array<double, 256>& linear = srgbLinear();
    const double r = linear[rgb[0]], g = linear[rgb[1]], b = linear[rgb[2]];
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
    const auto f = [](double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    };
    lab[0] = float(116.0 * f(y) - 16.0);
    lab[1] = float(500.0 * (f(x) - f(y)));
    lab[2] = float(200.0 * (f(y) - f(z)));
}

bool isJpeg(const std::string& loader) {
    return loader == "jpegload";
}

// A file through its loader (a JPEG at `shrink`); null when it does not open.
Owned load(const QByteArray& name, const std::string& loader, VipsAccess access, int shrink = 1) {
    VipsImage* out = nullptr;
    const int status = shrink > 1 ? vips_call(loader.c_str(), name.constData(), &out, "access", access,
                                              "shrink", shrink, "fail_on", VIPS_FAIL_ON_NONE, nullptr)
                                  : vips_call(loader.c_str(), name.constData(), &out, "access", access,
                                              "fail_on", VIPS_FAIL_ON_NONE, nullptr);
    if (status != 0 || !out) {
        vips_error_clear();
        if (out) g_object_unref(out);
        return nullptr;
    }
    return Owned(out);
}

// An image file opened for reading its rows from the top (a JPEG at `shrink`), turned upright
// (which needs the picture whole, so a turned one is opened for random access). Null when it
// does not open or turn. libwebp decodes a picture whole anyway, and the WebP loader read
// band by band decoded some pictures twice over, so a WebP is opened for random access.
Owned openUpright(const QByteArray& name, const std::string& loader, int shrink = 1) {
    const VipsAccess access = loader == "webpload" ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
    Owned image = load(name, loader, access, shrink);
    if (!image) return nullptr;
    const int orientation = VipsBridge::orientation(image.get());
    if (orientation <= 1 || orientation > 8) return image;
    image = load(name, loader, VIPS_ACCESS_RANDOM, shrink);
    if (!image ||
        !step(image, [](VipsImage* in, VipsImage** out) { return vips_autorot(in, out, nullptr); })) {
        vips_error_clear();
        return nullptr;
    }
    return image;
}

// The coarsest of libjpeg's scales (1/8, 1/4, 1/2) at which a JPEG of this size still covers
// maxPixel on its longer side; 1 when none does.
int jpegShrink(const QByteArray& name, int maxPixel) {
    Owned header = load(name, "jpegload", VIPS_ACCESS_SEQUENTIAL);
    if (!header) return 1;
    const int longer = std::max(vips_image_get_width(header.get()), vips_image_get_height(header.get()));
    int shrink = 8;
    while (shrink > 1 && (longer + shrink - 1) / shrink < maxPixel) shrink /= 2;  // libjpeg rounds up
    return shrink;
}

// The pixel digest fed a picture's rows of 3 or 4 bands from the top: SHA-256 of the width and
// height (int64 LE each), then each row as RGBA (opaque alpha added to 3 bands).
class RowsDigest {
  public:
    RowsDigest(qint64 w, qint64 h, int bands) : m_bands(bands), m_w(int(w)) {
        if (bands == 3) m_rgba.assign(size_t(w) * 4, 255);
        const qint64 size[2] = {qToLittleEndian(w), qToLittleEndian(h)};
        m_sha.add(size, sizeof size);
    }
    void add(const unsigned char* row) {
        if (m_bands == 3) {
            unsigned char* out = m_rgba.data();
            for (int x = 0; x < m_w; ++x) std::memcpy(out + size_t(x) * 4, row + size_t(x) * 3, 3);
            row = out;
        }
        m_sha.add(row, size_t(m_w) * 4);
    }
    std::optional<QByteArray> result() { return m_sha.result(); }

  private:
    int m_bands, m_w;
    std::vector<unsigned char> m_rgba;
    Sha256 m_sha;
};

// What the hashing pass reads from a fully decoded picture's rows: its 64-px and 512-px
// thumbnails and, up to kMaxDigestPixels, its pixel digest.
class HashingRows {
  public:
    HashingRows(qint64 w, qint64 h, int bands)
        : m_small(AreaShrink::fitting(int(w), int(h), Fingerprints::kHashSide, bands)),
          m_large(AreaShrink::fitting(int(w), int(h), Fingerprints::kPrintSide, bands)) {
        if (w * h <= Fingerprints::kMaxDigestPixels) m_digest.emplace(w, h, bands);
    }
    void add(const unsigned char* row) {
        m_small.add(row);
        m_large.add(row);
        if (m_digest) m_digest->add(row);
    }
    Fingerprints::Decoded result() {
        const QImage large = m_large.image();
        Fingerprints::Decoded out{Fingerprints::dHash(m_small.image()), Fingerprints::featurePrint(large),
                                  m_digest ? m_digest->result() : std::nullopt, std::nullopt};
        if (out.print && Fingerprints::needsDetail(*out.print, *out.print))
            out.detail = Fingerprints::detailPrint(large);
        return out;
    }

  private:
    AreaShrink m_small, m_large;
    std::optional<RowsDigest> m_digest;
};

// A picture flattened on black (premultiplied colour is just that) and averaged by area to
// exactly w x h, as 8-bit RGB; the picture must be at least that large.
QImage averaged(const QImage& picture, int w, int h) {
    const bool alpha = picture.hasAlphaChannel();
    const QImage flat =
        picture.convertToFormat(alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888);
    AreaShrink cells(flat.width(), flat.height(), w, h, alpha ? 4 : 3);
    for (int y = 0; y < flat.height(); ++y) cells.add(flat.constScanLine(y));
    return cells.image();
}

// Below this norm (CIELAB units over 768 values) the print counts as all zeros.
constexpr double kFlatNorm = 1e-6;

// The gray of an 8-bit RGB picture (sRGB-encoded values weighted as luminance), row by row.
std::vector<float> grayOf(const QImage& rgb) {
    const int w = rgb.width(), h = rgb.height();
    std::vector<float> gray(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const uchar* px = rgb.constScanLine(y);
        for (int x = 0; x < w; ++x, px += 3)
            gray[size_t(y) * w + x] = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
    }
    return gray;
}

// The mean of each value's (2r + 1) x (2r + 1) neighbourhood, the edge values repeated outward.
std::vector<float> boxMean(const std::vector<float>& in, int w, int h, int r) {
    std::vector<float> across(in.size()), out(in.size());
    const float scale = 1.0f / float(2 * r + 1);
    for (int y = 0; y < h; ++y) {
        const float* row = in.data() + size_t(y) * w;
        float sum = 0;
        for (int k = -r; k <= r; ++k) sum += row[std::clamp(k, 0, w - 1)];
        for (int x = 0; x < w; ++x) {
            across[size_t(y) * w + x] = sum * scale;
            sum += row[std::min(x + r + 1, w - 1)] - row[std::max(x - r, 0)];
        }
    }
    for (int x = 0; x < w; ++x) {
        float sum = 0;
        for (int k = -r; k <= r; ++k) sum += across[size_t(std::clamp(k, 0, h - 1)) * w + x];
        for (int y = 0; y < h; ++y) {
            out[size_t(y) * w + x] = sum * scale;
            sum += across[size_t(std::min(y + r + 1, h - 1)) * w + x] -
                   across[size_t(std::max(y - r, 0)) * w + x];
        }
    }
    return out;
}

double variance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0, squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - b[i];
        sum += d;
        squares += d * d;
    }
    const double n = double(std::max<size_t>(a.size(), 1));
    return squares / n - (sum / n) * (sum / n);
}

// How much of a picture's detail its 16x16 print can see (see Fingerprints::featurePrint).
Fingerprints::Detail detailOf(const QImage& rgb) {
    const int w = rgb.width(), h = rgb.height();
    if (w < 3 || h < 3) return Fingerprints::Detail::shapes;
    const std::vector<float> gray = grayOf(rgb);
    const std::vector<float> near = boxMean(gray, w, h, 1), wide = boxMean(gray, w, h, 4);
    const double finest = variance(gray, near), finer = variance(near, wide);
    if (finest + finer < 1.0) return Fingerprints::Detail::flat;
    size_t smooth = 0;
    for (size_t i = 0; i < gray.size(); ++i)
        if (std::abs(gray[i] - near[i]) < 1.0f && std::abs(near[i] - wide[i]) < 1.0f) ++smooth;
    // Fine detail over a smooth background (text, lines, controls) rather than a texture all
    // over (foliage, water), which the print's cells already tell apart.
    if (finest >= 0.55 * finer && 2 * smooth >= gray.size()) return Fingerprints::Detail::fine;
    return double(smooth) >= Fingerprints::kPlainShare * double(gray.size()) ? Fingerprints::Detail::plain
                                                                             : Fingerprints::Detail::shapes;
}

// The picture as 8-bit RGB flattened on black at exactly w x h: averaged by area, or stretched
// up smoothly where it is smaller.
QImage cells(const QImage& picture, int w, int h) {
    if (picture.width() >= w && picture.height() >= h) return averaged(picture, w, h);
    const QImage scaled = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return averaged(scaled, w, h);
}

// The CIELAB cells of a print, had back from its values, mean and length.
std::array<float, 256 * 3> labCells(const Fingerprints::FeaturePrint& p) {
    std::array<float, 256 * 3> lab{};
    for (int i = 0; i < 256; ++i) {
        lab[size_t(i) * 3] = p[i] * p.norm + p.lightness;
        lab[size_t(i) * 3 + 1] = p[256 + i] * p.norm * 2;
        lab[size_t(i) * 3 + 2] = p[512 + i] * p.norm * 2;
    }
    return lab;
}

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
    VipsBridge::start();
    const AccessTime::Keeper kept(path);
    const QByteArray name = QFile::encodeName(path);
    const std::string loader = VipsBridge::loaderOf(name);
    if (loader.empty()) return std::nullopt;
    std::optional<AreaShrink> plain;
    const PlainRows::Read read = PlainRows::read(
        name, loader.c_str(), maxPixel, [](qint64 w, qint64 h) { return w * h <= kMaxDigestPixels; },
        [&](int w, int h) { plain.emplace(AreaShrink::fitting(w, h, maxPixel, 3)); },
        [&](const unsigned char* row) { plain->add(row); });
    if (read == PlainRows::Read::done) return plain->image();
    if (read != PlainRows::Read::other) return std::nullopt;
    const int scale = isJpeg(loader) ? jpegShrink(name, maxPixel) : 1;
    Owned image = openUpright(name, loader, scale);
    // A JPEG opened at a scale gives its size at that scale.
    if (!image ||
        qint64(vips_image_get_width(image.get())) * scale * vips_image_get_page_height(image.get()) * scale >
            kMaxDigestPixels)
        return std::nullopt;
    if (!toSrgbPixels(image)) return std::nullopt;
    const int bands = vips_image_get_bands(image.get());
    AreaShrink shrink = AreaShrink::fitting(vips_image_get_width(image.get()),
                                            vips_image_get_height(image.get()), maxPixel, bands);
    if (!eachRow(image.get(), [&](const unsigned char* row) { shrink.add(row); })) return std::nullopt;
    return shrink.image();
}

Decoded hashImage(const QString& path) {
    VipsBridge::start();
    const AccessTime::Keeper kept(path);
    const QByteArray name = QFile::encodeName(path);
    const std::string loader = VipsBridge::loaderOf(name);
    if (loader.empty()) return {};
    if (isJpeg(loader)) {
        const std::optional<QImage> thumbnail = imageThumbnail(path, kHashSide);
        return Decoded{thumbnail ? dHash(*thumbnail) : std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt};
    }
    // Any other format decodes in full for the hash, so the print's picture and the pixel digest
    // are read from the same rows.
    {
        std::optional<HashingRows> rows;
        const PlainRows::Read read = PlainRows::read(
            name, loader.c_str(), 0, [](qint64 w, qint64 h) { return w * h <= kMaxDigestPixels; },
            [&](int w, int h) { rows.emplace(w, h, 3); }, [&](const unsigned char* row) { rows->add(row); });
        if (read == PlainRows::Read::done) return rows->result();
        if (read != PlainRows::Read::other) return {};
    }
    Owned image = openUpright(name, loader);
    if (!image) return {};
    const qint64 w = vips_image_get_width(image.get()), h = vips_image_get_height(image.get());
    if (w < 1 || h < 1 || w * h > kMaxDigestPixels || !toSrgbPixels(image)) return {};
    HashingRows rows(w, h, vips_image_get_bands(image.get()));
    if (!eachRow(image.get(), [&](const unsigned char* row) { rows.add(row); })) return {};
    return rows.result();
}

std::optional<quint64> dHash(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    unsigned char gray[72];
    if (picture.width() >= 9 && picture.height() >= 8) {
        const QImage grid = averaged(picture, 9, 8);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 9; ++c) gray[r * 9 + c] = srgbGray(grid.constScanLine(r) + c * 3);
    } else {
        // Smaller than the grid: stretched up by libvips.
        Owned image = fromQImage(picture);
        if (!image || !flattenAndResize(image, 9, 8)) return std::nullopt;
        if (!step(image, [](VipsImage* in, VipsImage** out) {
                return vips_colourspace(in, out, VIPS_INTERPRETATION_B_W, nullptr);
            }))
            return std::nullopt;
        if (vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR &&
            !step(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); }))
            return std::nullopt;
        const std::optional<std::vector<unsigned char>> px = pixelsOf(image.get());
        if (!px || px->size() != 72) return std::nullopt;
        std::memcpy(gray, px->data(), 72);
    }
    quint64 hash = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) hash = (hash << 1) | (gray[r * 9 + c] > gray[r * 9 + c + 1] ? 1 : 0);
    return hash;
}

std::optional<FeaturePrint> featurePrint(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    const QImage average = averaged(picture, 16, 16);
    constexpr int cells = 16 * 16;
    std::array<float, cells * 3> lab;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            srgbToLab(average.constScanLine(y) + x * 3, &lab[size_t(y * 16 + x) * 3]);
    FeaturePrint print(kPrintLength);
    print.detail = detailOf(averaged(picture, picture.width(), picture.height()));
    float mean = 0;
    for (int i = 0; i < cells; ++i) mean += lab[i * 3];
    mean /= cells;
    print.lightness = mean;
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
    print.norm = float(norm);
    return print;
}

std::optional<DetailPrint> detailPrint(const QImage& picture) {
    if (picture.isNull()) return std::nullopt;
    constexpr int side = kDetailSide;
    const std::vector<float> gray = grayOf(cells(picture, side, side));
    const std::vector<float> around = boxMean(gray, side, side, 3);
    std::vector<float> detail(gray.size());
    double sum = 0;
    for (size_t i = 0; i < gray.size(); ++i) {
        detail[i] = gray[i] - around[i];
        sum += detail[i];
    }
    const double mean = sum / double(gray.size());
    double largest = 0;
    for (float d : detail) largest = std::max(largest, std::abs(double(d) - mean));
    DetailPrint out(gray.size(), 0);
    if (largest < 1e-3) return out;
    // Scaled to the largest value, so a line of text over a gradient keeps its strokes whole and
    // the gradient's rounding noise falls to 0.
    const double scale = 127.0 / largest;
    for (size_t i = 0; i < gray.size(); ++i)
        out[i] = qint8(std::clamp(std::lround((detail[i] - mean) * scale), -127L, 127L));
    return out;
}

bool needsDetail(const FeaturePrint& a, const FeaturePrint& b) {
    const auto low = [](Detail d) { return d == Detail::fine || d == Detail::flat; };
    return low(a.detail) || low(b.detail);
}

float flatDifference(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.size() != size_t(kPrintLength) || b.size() != size_t(kPrintLength))
        return std::numeric_limits<float>::infinity();
    const auto la = labCells(a), lb = labCells(b);
    double sum = 0;
    for (size_t i = 0; i < 256; ++i) {
        const double dl = la[i * 3] - lb[i * 3], da = la[i * 3 + 1] - lb[i * 3 + 1],
                     db = la[i * 3 + 2] - lb[i * 3 + 2];
        sum += std::sqrt(dl * dl + da * da + db * db);
    }
    return float(sum / 256);
}

namespace {

// The least-squares gain that maps the values x onto y (no gain for values all about 0), held
// to what a change of exposure can do.
double fittedGain(double xy, double xx) {
    return xx > 1e-3 ? std::clamp(xy / xx, 0.75, 1.33) : 1.0;
}

// The mean CIELAB distance between two sets of cells once an exposure change is allowed for:
// the lightness of `from` mapped onto that of `to` by a gain and an offset, its chroma by a gain
// (which leaves every hue as it was).
double fittedDifference(const std::array<float, 256 * 3>& from, const std::array<float, 256 * 3>& to) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0, cxx = 0, cxy = 0;
    for (size_t i = 0; i < 256; ++i) {
        const double x = from[i * 3], y = to[i * 3];
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        cxx += double(from[i * 3 + 1]) * from[i * 3 + 1] + double(from[i * 3 + 2]) * from[i * 3 + 2];
        cxy += double(from[i * 3 + 1]) * to[i * 3 + 1] + double(from[i * 3 + 2]) * to[i * 3 + 2];
    }
    const double gain = fittedGain(sxy - sx * sy / 256, sxx - sx * sx / 256);
    const double offset = (sy - gain * sx) / 256, chroma = fittedGain(cxy, cxx);
    double sum = 0;
    for (size_t i = 0; i < 256; ++i) {
        const double dl = gain * from[i * 3] + offset - to[i * 3],
                     da = chroma * from[i * 3 + 1] - to[i * 3 + 1],
                     db = chroma * from[i * 3 + 2] - to[i * 3 + 2];
        sum += std::sqrt(dl * dl + da * da + db * db);
    }
    return sum / 256;
}

}  // namespace

float cellDifference(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.size() != size_t(kPrintLength) || b.size() != size_t(kPrintLength))
        return std::numeric_limits<float>::infinity();
    const auto la = labCells(a), lb = labCells(b);
    return float(std::min(fittedDifference(la, lb), fittedDifference(lb, la)));
}

Needs pairNeeds(const FeaturePrint& a, const FeaturePrint& b, int hashBits) {
    if (a.detail == Detail::flat && b.detail == Detail::flat)
        return flatDifference(a, b) <= kMaxFlatDifference ? Needs::nothing : Needs::never;
    const bool sameColours = cellDifference(a, b) <= kMaxCellDifference;
    if (needsDetail(a, b)) return sameColours ? Needs::sameDetail : Needs::never;
    if (a.detail != Detail::plain && b.detail != Detail::plain) return Needs::nothing;
    return sameColours || hashBits > kMaxAlignedBits ? Needs::nothing : Needs::movedDetail;
}

float detailCorrelation(const DetailPrint& a, const DetailPrint& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    qint64 ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += qint64(a[i]) * b[i];
        aa += qint64(a[i]) * a[i];
        bb += qint64(b[i]) * b[i];
    }
    if (aa == 0 || bb == 0) return 0;
    return float(double(ab) / std::sqrt(double(aa) * double(bb)));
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

namespace {

void appendFloat(QByteArray& bytes, float v) {
    const quint32 bits = qToLittleEndian(std::bit_cast<quint32>(v));
    bytes.append(reinterpret_cast<const char*>(&bits), 4);
}

float floatAt(const QByteArray& bytes, qsizetype at) {
    return std::bit_cast<float>(qFromLittleEndian<quint32>(bytes.constData() + at));
}

}  // namespace

QString encodePrint(const FeaturePrint& print) {
    QByteArray bytes("PFP3");
    const quint16 n = qToLittleEndian(quint16(print.size()));
    bytes.append(reinterpret_cast<const char*>(&n), 2);
    for (float v : print) appendFloat(bytes, v);
    bytes.append(char(print.detail));
    appendFloat(bytes, print.lightness);
    appendFloat(bytes, print.norm);
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<FeaturePrint> decodePrint(const QString& text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const QByteArray& bytes = *decoded;
    constexpr qsizetype tail = 6 + kPrintLength * 4;
    if (bytes.size() != tail + 9 || !bytes.startsWith("PFP3")) return std::nullopt;
    if (qFromLittleEndian<quint16>(bytes.constData() + 4) != kPrintLength) return std::nullopt;
    FeaturePrint print(kPrintLength);
    for (int i = 0; i < kPrintLength; ++i) {
        const float v = floatAt(bytes, 6 + i * 4);
        if (!std::isfinite(v)) return std::nullopt;
        print[i] = v;
    }
    const quint8 detail = quint8(bytes[tail]);
    if (detail > quint8(Detail::plain)) return std::nullopt;
    print.detail = Detail(detail);
    print.lightness = floatAt(bytes, tail + 1);
    print.norm = floatAt(bytes, tail + 5);
    if (!std::isfinite(print.lightness) || !std::isfinite(print.norm)) return std::nullopt;
    return print;
}

std::optional<QByteArray> pixelHash(const QString& path) {
    VipsBridge::start();
    const AccessTime::Keeper kept(path);
    // Opening reads only the header, so the size is checked before anything is decoded.
    const QByteArray name = QFile::encodeName(path);
    const std::string loader = VipsBridge::loaderOf(name);
    if (loader.empty()) return std::nullopt;
    {
        std::optional<RowsDigest> digest;
        const PlainRows::Read read = PlainRows::read(
            name, loader.c_str(), 0,
            [](qint64 w, qint64 h) { return w >= 1 && h >= 1 && w * h <= kMaxDigestPixels; },
            [&](int w, int h) { digest.emplace(w, h, 3); },
            [&](const unsigned char* row) { digest->add(row); });
        if (read == PlainRows::Read::done) return digest->result();
        if (read != PlainRows::Read::other) return std::nullopt;
    }
    Owned image = openUpright(name, loader);
    if (!image) return std::nullopt;
    const qint64 w0 = vips_image_get_width(image.get()), h0 = vips_image_get_height(image.get());
    if (w0 < 1 || h0 < 1 || w0 * h0 > kMaxDigestPixels || !toSrgbPixels(image)) return std::nullopt;
    RowsDigest digest(vips_image_get_width(image.get()), vips_image_get_height(image.get()),
                      vips_image_get_bands(image.get()));
    if (!eachRow(image.get(), [&](const unsigned char* row) { digest.add(row); })) return std::nullopt;
    return digest.result();
}

std::optional<std::pair<qint64, qint64>> pixelSize(const QString& path) {
    VipsBridge::start();
    const AccessTime::Keeper kept(path);
    const QByteArray name = QFile::encodeName(path);
    const std::string loader = VipsBridge::loaderOf(name);
    Owned image = loader.empty() ? nullptr : load(name, loader, VIPS_ACCESS_SEQUENTIAL);
    if (!image) return std::nullopt;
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
