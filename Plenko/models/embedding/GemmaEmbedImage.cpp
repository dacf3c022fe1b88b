// The image path of the embedding engine: pictures decoded and prepared with libvips (sRGB, alpha on
// white, scaled to whole pooling squares within the soft-token budget), batches of prepared
// pictures through the vision tower, their soft tokens in place of the placeholders of short token
// rows, and the pooled vectors.
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vips/vips8>

#include "CoreError.h"
#include "GemmaEmbedEngine.h"
#include "PixelLimit.h"
#include "RegularFile.h"
#include "Runtime.h"
#include "VipsStart.h"

namespace {

// Upper bound on a batch's largest patch count times its number of pictures, applied in
// imageBatchSizes(). A single picture above it still gets a batch of its own.
constexpr int64_t kBatchPatches = 10080;

bool vipsReady() {
    return startVips();
}

// a · b, or nothing when it leaves the 64-bit range.
std::optional<int64_t> times(int64_t a, int64_t b) {
    // The builtin stores the wrapped product in r and returns true on overflow, so r is handed out
    // only when it is exact.
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// Callers dereference their optionals straight after the check that calls this, so it must never
// return.
[[noreturn]] void tooLarge() {
    throw CoreError(QStringLiteral("Image is too large for the vision tower"));
}

}  // namespace

vips::VImage GemmaEmbedEngine::loadImage(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Opening a FIFO or a device by name may wait for ever; neither is a picture.
    if (const std::optional<QString> refused = RegularFile::refusal(path)) throw CoreError(*refused);
    if (!vipsReady()) throw CoreError(QStringLiteral("Couldn't open ") + name);
    vips::VImage image;
    try {
        // The header alone: the pixels are decoded when they are first asked for.
        image = vips::VImage::new_from_file(QFile::encodeName(path).constData());
    } catch (const vips::VError&) {
        vips_error_clear();
        throw CoreError(QStringLiteral("Couldn't open ") + name);
    }
    // When several pages are stacked in one tall image, image.height() covers them all; the limit
    // is meant for a single page, hence the page height.
    const int width = image.width(), height = vips_image_get_page_height(image.get_image());
    if (!PixelLimit::within(width, height)) throw CoreError(PixelLimit::tooLarge(width, height));
    return image;
}

// Scales the picture to fill the pixel budget, then rounds each side down to whole squares of k ·
// p pixels. With k = 3, p = 16 and 280 soft tokens the budget is 280 · 9 · 256 = 645,120 pixels
// and the square 48. A 1000 × 500 picture gets scale 1.136, so 1135.9 × 567.9, cut to 23 and 11
// squares: 1104 × 528, or 253 squares of the 280.
std::pair<int64_t, int64_t> GemmaEmbedEngine::targetSize(int64_t w, int64_t h,
                                                         const GemmaVisionConfig& vision,
                                                         int64_t softTokens) {
    if (w < 1 || h < 1) throw CoreError(QStringLiteral("Image has no pixels"));
    const int64_t k = vision.poolKernel, p = vision.patch;
    if (softTokens < 1) throw CoreError(QStringLiteral("Image is too small to embed"));
    const auto maxPatches = times(softTokens, k * k);
    const auto maxPixels = maxPatches ? times(*maxPatches, p * p) : std::nullopt;
    const auto unit = times(k, p);
    if (!maxPixels || !unit) tooLarge();
    // Chosen so that w · h · scale² equals the budget; small pictures are therefore enlarged, not
    // just large ones reduced.
    const double scale =
        std::sqrt(static_cast<double>(*maxPixels) / (static_cast<double>(w) * static_cast<double>(h)));
    // Rounds down to a multiple of the unit. The bound comes before the cast because converting a
    // double beyond the int64 range is undefined, and its negated form also turns away NaN.
    const auto whole = [&](double v) -> int64_t {
        const double units = std::floor(v / static_cast<double>(*unit));
        if (!(units < 9.0e15)) tooLarge();
        const auto r = times(static_cast<int64_t>(units), *unit);
        if (!r) tooLarge();
        return *r;
    };
    int64_t H = whole(scale * static_cast<double>(h)), W = whole(scale * static_cast<double>(w));
    if (H == 0 && W == 0) throw CoreError(QStringLiteral("Image is too small to embed"));
    // Long side of a picture so thin that its short side rounded to nothing: one square per whole
    // multiple of the aspect ratio, at most softTokens. With the numbers above, 10000 × 20 has
    // ratio 500, so the side is min(280, 500) · 48 = 13,440 and the other side 48.
    const auto strip = [&](int64_t ratio) {
        const auto a = times(softTokens, *unit), b = times(ratio, *unit);
        if (!a || !b) tooLarge();
        return std::min(*a, *b);
    };
    if (H == 0) {
        H = *unit;
        W = strip(w / h);
    } else if (W == 0) {
        W = *unit;
        H = strip(h / w);
    }
    // The sides came from floating-point arithmetic, so the budget is checked once more in
    // integers.
    const auto area = times(W, H);
    if (!area || *area > *maxPixels || W < 1 || H < 1)
        throw CoreError(QStringLiteral("Image is too narrow to embed"));
    return {W, H};
}

GemmaEmbedEngine::PreparedImage GemmaEmbedEngine::pixels(const vips::VImage& image,
                                                         const GemmaVisionConfig& vision,
                                                         int64_t softTokens) {
    const auto [W, H] = targetSize(image.width(), image.height(), vision, softTokens);
    const int64_t p = vision.patch;
    // A long strip can meet the pixel budget and still have more patches along one side than
    // positionSize allows.
    if (W / p > vision.positionSize || H / p > vision.positionSize) tooLarge();
    if (!vipsReady()) throw CoreError(QStringLiteral("Couldn't prepare the image"));
    vips::VImage img;
    try {
        img = image;
        // The import uses the embedded profile and leaves the picture in a device-independent
        // space; the colourspace call after it brings that to sRGB.
        if (img.get_typeof(VIPS_META_ICC_NAME) != 0)
            img = img.icc_import(vips::VImage::option()->set("embedded", true));
        img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
        // Flattening follows the conversion to 8-bit sRGB, so 255 in each band really is white. It
        // also removes the alpha band, which the band counts below rely on.
        if (img.has_alpha())
            img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        if (img.bands() > 3) img = img.extract_band(0, vips::VImage::option()->set("n", 3));
        if (img.bands() == 1) img = img.bandjoin({img, img});
        // The two scales differ slightly because each side was rounded to whole squares on its
        // own.
        img = img.resize(static_cast<double>(W) / img.width(),
                         vips::VImage::option()
                             ->set("vscale", static_cast<double>(H) / img.height())
                             ->set("kernel", VIPS_KERNEL_LANCZOS3));
        // Makes the size exact if the resize rounded differently: surplus pixels are cut, and
        // missing ones repeat the edge.
        if (img.width() != W || img.height() != H)
            img = img.embed(0, 0, static_cast<int>(W), static_cast<int>(H),
                            vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw CoreError(QStringLiteral("Couldn't prepare the image"));
    }
    size_t size = 0;
    void* bytes = nullptr;
    try {
        // libvips works lazily, so decoding and resizing run here and a damaged file may fail only
        // now. A failure leaves bytes null for the check below.
        bytes = img.write_to_memory(&size);
    } catch (const vips::VError&) {
        vips_error_clear();
    }
    if (!bytes || size != static_cast<size_t>(W * H * 3)) {
        g_free(bytes);
        throw CoreError(QStringLiteral("Couldn't read the image pixels"));
    }
    PreparedImage out;
    out.rgb.resize(size);
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) out.rgb[i] = static_cast<float>(b[i]) / 255.0f;
    g_free(bytes);
    out.gridH = H / p;
    out.gridW = W / p;
    return out;
}

// Batches are runs of neighbours, never reordered, so results line up with the input. Five
// pictures of 2,520 patches give {4, 1}: 4 · 2,520 is exactly 10,080 and still fits, a fifth would
// make 12,600.
std::vector<int64_t> GemmaEmbedEngine::imageBatchSizes(const std::vector<int64_t>& patchCounts) {
    std::vector<int64_t> sizes;
    for (size_t g = 0; g < patchCounts.size();) {
        int64_t largest = patchCounts[g], m = 1;
        while (g + m < patchCounts.size()) {
            const int64_t next = std::max(largest, patchCounts[g + m]);
            if (next * (m + 1) > kBatchPatches) break;
            largest = next;
            ++m;
        }
        sizes.push_back(m);
        g += static_cast<size_t>(m);
    }
    return sizes;
}

std::vector<std::vector<float>> GemmaEmbedEngine::embedImages(const std::vector<vips::VImage>& images,
                                                              int64_t dim, int64_t softTokens) {
    std::vector<PreparedImage> prepared;
    for (const auto& image : images) {
        if (!m_cfg.vision) throw CoreError(QStringLiteral("Embedding model was loaded without vision"));
        prepared.push_back(pixels(image, *m_cfg.vision, softTokens));
    }
    return embedPrepared(prepared, dim);
}

std::vector<std::vector<float>> GemmaEmbedEngine::embedPrepared(const std::vector<PreparedImage>& prepared,
                                                                int64_t dim) {
    if (dim < 1 || dim > m_cfg.text.embeddingDim)
        throw CoreError(QStringLiteral("Embedding size %1 is out of range").arg(dim));
    if (!m_cfg.vision) throw CoreError(QStringLiteral("Embedding model was loaded without vision"));
    std::vector<int64_t> counts;
    for (const auto& im : prepared) counts.push_back(im.gridH * im.gridW);
    std::vector<std::vector<float>> out;
    size_t g = 0;
    for (int64_t m : imageBatchSizes(counts)) {
        std::vector<PreparedImage> batch(
            prepared.begin() + static_cast<ptrdiff_t>(g),
            prepared.begin() + static_cast<ptrdiff_t>(g + static_cast<size_t>(m)));
        // Taken anew for each batch, so other callers get a turn in between; that is why m_model
        // is tested again every time.
        std::lock_guard lock(m_lock);
        if (!m_model) throw CoreError(QStringLiteral("Embedding model is unloaded"));
        for (auto& v : embedBatch(batch, dim)) out.push_back(std::move(v));
        g += static_cast<size_t>(m);
    }
    return out;
}

// Needs m_lock held, a loaded model and m_cfg.vision set; embedPrepared() sees to all three.
std::vector<std::vector<float>> GemmaEmbedEngine::embedBatch(const std::vector<PreparedImage>& batch,
                                                             int64_t dim) {
    const int64_t p = m_cfg.vision->patch, cols = 3 * p * p;
    std::vector<GemmaPatchItem> items;
    for (const auto& im : batch) {
        const int64_t width = im.gridW * p;
        // The copies below index rgb by the grid alone, so its size has to match first.
        if (static_cast<int64_t>(im.rgb.size()) != im.gridH * p * width * 3)
            throw CoreError(QStringLiteral("Embedding vision patches do not fill a %1 × %2 grid")
                                .arg(im.gridH)
                                .arg(im.gridW));
        GemmaPatchItem item{ml::Tensor({im.gridH * im.gridW, cols}), im.gridH, im.gridW};
        for (int64_t gy = 0; gy < im.gridH; ++gy)
            for (int64_t gx = 0; gx < im.gridW; ++gx) {
                // One row per patch, patches in reading order, each holding its p lines of
                // interleaved RGB. With p = 16 and gridW = 69, the patch at gy = 1, gx = 2 is row
                // 71, and its first line starts at float (16 · 1104 + 32) · 3 = 53,088.
                float* dst = item.patches.row(gy * im.gridW + gx);
                for (int64_t y = 0; y < p; ++y)
                    std::copy_n(im.rgb.data() + ((gy * p + y) * width + gx * p) * 3, p * 3, dst + y * p * 3);
            }
        items.push_back(std::move(item));
    }
    auto features = m_model->imageFeatures(*m_runtime, items);
    if (!features) throw CoreError(QStringLiteral("Embedding model was loaded without vision"));
    int64_t longest = 0, total = 0;
    for (const auto& f : *features) {
        longest = std::max(longest, f.rows());
        total += f.rows();
    }
    // The 4 extra places are the two markers before and the two after the placeholders. Pictures
    // with 253 and 100 soft tokens give L = 257; the second row uses 104 places and the other 153
    // stay padId with mask 0.
    const int64_t B = static_cast<int64_t>(batch.size()), L = longest + 4, Wt = m_cfg.text.hidden;
    std::vector<int32_t> ids(static_cast<size_t>(B * L), static_cast<int32_t>(m_cfg.text.padId));
    std::vector<int32_t> mask(ids.size(), 0);
    // Soft tokens of the whole batch without padding, in the same order as the placeholders in
    // ids: one row here for each placeholder there.
    ml::Tensor all({total, Wt});
    int64_t at = 0;
    for (int64_t r = 0; r < B; ++r) {
        const ml::Tensor& f = (*features)[static_cast<size_t>(r)];
        const int64_t n = f.rows();
        std::copy(f.values().begin(), f.values().end(), all.row(at));
        at += n;
        int32_t* row = ids.data() + r * L;
        row[0] = static_cast<int32_t>(m_cfg.text.bosId);
        row[1] = static_cast<int32_t>(m_cfg.boiTokenId);
        std::fill_n(row + 2, n, static_cast<int32_t>(m_cfg.imageTokenId));
        row[n + 2] = static_cast<int32_t>(m_cfg.eoiTokenId);
        row[n + 3] = static_cast<int32_t>(m_cfg.text.eosId);
        std::fill_n(mask.begin() + r * L, n + 4, 1);
    }
    return finish(
        m_model->forward(*m_runtime, ids, mask, B, L, static_cast<int32_t>(m_cfg.imageTokenId), &all), dim);
}
