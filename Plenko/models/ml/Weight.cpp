/*
 * Keeps a parameter array as a tagged pointer plus a shared owner, and turns it into floats when
 * rows are asked for. The factories check the shape where they can, take or share ownership, and
 * set the type tag that decode_rows later branches on. Quantised weights also carry scales and
 * biases that were decoded to floats when the weight was built, so reading a row takes only
 * pointer arithmetic and the bit unpacking at the top. dot_rows is the shortcut for quantised
 * rows: it multiplies by a vector without first writing out the scaled values.
 */
#include "Weight.h"

#include <immintrin.h>

#include <bit>
#include <cstring>
#include <string>

#include "Error.h"
#include "Half.h"

namespace ml {

namespace {

// The unsigned integers of one packed row as floats. A width that divides 32 never straddles
// two words; 3, 5 and 6 bits read a 64-bit window.
template <int B>
void unpack_row(const uint32_t* words, int64_t cols, float* out) {
    constexpr uint32_t mask = (1u << B) - 1u;
    // Whole words are written, so cols must be a multiple of 32 / B or the inner loop runs past
    // `out`. Weight::affine guarantees this by demanding that cols·bits be a multiple of 32. With
    // B = 4 a word holds 8 values, and value 3 comes from bits 12 to 15.
    if constexpr (32 % B == 0) {
        constexpr int per = 32 / B;
        for (int64_t j = 0; j < cols; j += per) {
            const uint32_t word = words[j / per];
            for (int k = 0; k < per; ++k) out[j + k] = static_cast<float>((word >> (k * B)) & mask);
        }
    } else {
        for (int64_t j = 0; j < cols; ++j) {
            const uint64_t bit = static_cast<uint64_t>(j) * B;
            const uint64_t at = bit >> 5;
            const unsigned off = static_cast<unsigned>(bit & 31u);
            uint64_t v = words[at] >> off;
            // Only a value that crosses into the next word reads it. With B = 5, value 6 starts at
            // bit 30: two bits come from word 0 and three from word 1, shifted up by 2. The last
            // value of a row ends exactly on a word boundary, so the test also keeps the read
            // inside the row.
            if (off + B > 32) v |= static_cast<uint64_t>(words[at + 1]) << (32 - off);
            out[j] = static_cast<float>(v & mask);
        }
    }
}

// Turns the run-time width into a template argument, so shifts and masks are constants in the
// loops. The default case stands for 8 bits, because Weight::affine admits no width other than
// those listed here and 8.
void unpack(int bits, const uint32_t* words, int64_t cols, float* out) {
    switch (bits) {
        case 2:
            return unpack_row<2>(words, cols, out);
        case 3:
            return unpack_row<3>(words, cols, out);
        case 4:
            return unpack_row<4>(words, cols, out);
        case 5:
            return unpack_row<5>(words, cols, out);
        case 6:
            return unpack_row<6>(words, cols, out);
        default:
            return unpack_row<8>(words, cols, out);
    }
}

// One row of 8-bit affine values: scale·q + bias per group, eight at a time.
__attribute__((target("avx2,fma"))) void decode_u8_avx2(const uint8_t* q, const float* s, const float* b,
                                                        int64_t groups, int64_t g, float* o) {
    for (int64_t k = 0; k < groups; ++k) {
        const __m256 sk = _mm256_set1_ps(s[k]), bk = _mm256_set1_ps(b[k]);
        const uint8_t* qk = q + k * g;
        float* ok = o + k * g;
        int64_t j = 0;
        // Takes full eights within one group, since scale and bias change at the group's end. A
        // group of 20 takes two vector steps and leaves four values to the scalar loop. Each load
        // reads exactly 8 bytes, so it does not reach beyond the group.
        for (; j + 8 <= g; j += 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(qk + j));
            const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
            _mm256_storeu_ps(ok + j, _mm256_fmadd_ps(sk, v, bk));
        }
        for (; j < g; ++j) ok[j] = s[k] * static_cast<float>(qk[j]) + b[k];
    }
}

std::vector<float> decoded(const Weight& w) {
    std::vector<float> v(w.size());
    if (!v.empty()) w.decode_rows(0, w.rows(), v.data());
    return v;
}

}  // namespace

Weight Weight::from_f32(Shape shape, std::vector<float> values) {
    if (values.size() != element_count(shape))
        throw Error(std::to_string(values.size()) + " values do not fill shape " + shape_text(shape));
    // The vector moves to shared storage before its address is taken. Copies of the weight share
    // that storage, and m_owner keeps m_data valid for as long as one of them lives.
    auto owned = std::make_shared<const std::vector<float>>(std::move(values));
    Weight w;
    w.m_dtype = DType::F32;
    w.m_shape = std::move(shape);
    w.m_size = owned->size();
    w.m_data = owned->data();
    w.m_owner = owned;
    return w;
}

Weight Weight::from_f16(Shape shape, std::vector<uint16_t> halves) {
    if (halves.size() != element_count(shape))
        throw Error(std::to_string(halves.size()) + " values do not fill shape " + shape_text(shape));
    auto owned = std::make_shared<const std::vector<uint16_t>>(std::move(halves));
    return view_f16(std::move(shape), owned->data(), owned);
}

Weight Weight::view_f16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner) {
    Weight w;
    w.m_dtype = DType::F16;
    // The size must be taken before the shape is moved away on the next line. The length of `data`
    // cannot be checked here, so the caller answers for it holding that many halves.
    w.m_size = element_count(shape);
    w.m_shape = std::move(shape);
    w.m_data = data;
    w.m_owner = std::move(owner);
    return w;
}

Weight Weight::view_bf16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner) {
    Weight w = view_f16(std::move(shape), data, std::move(owner));
    w.m_dtype = DType::BF16;
    return w;
}

Weight Weight::affine(Shape shape, const uint32_t* words, std::shared_ptr<const void> owner, int bits,
                      int64_t group, const Weight& scales, const Weight& biases) {
    const bool known = bits == 2 || bits == 3 || bits == 4 || bits == 5 || bits == 6 || bits == 8;
    // The order of the tests matters: group and the number of axes are checked before the
    // divisions and shape[1] rely on them. Rows must fill whole words: 64 columns of 3 bits make
    // 192 bits or 6 words, while 48 columns make 144 bits and are refused.
    if (!known || group <= 0 || shape.size() != 2 || shape[1] % group != 0 || (shape[1] * bits) % 32 != 0)
        throw Error("no " + std::to_string(bits) + "-bit quantisation in groups of " + std::to_string(group) +
                    " fits shape " + shape_text(shape));
    // One scale and one bias per group per row: shape [128, 512] in groups of 64 needs 1024 of
    // each. Just the number of entries is compared, not how their shape divides it.
    const size_t groups = element_count(shape) / static_cast<size_t>(group);
    if (scales.size() != groups || biases.size() != groups || scales.dtype() == DType::Affine ||
        biases.dtype() == DType::Affine)
        throw Error("quantised shape " + shape_text(shape) + " needs " + std::to_string(groups) +
                    " scales and biases, not " + shape_text(scales.shape()) + " and " +
                    shape_text(biases.shape()));
    auto q = std::make_shared<Quant>();
    q->bits = bits;
    q->group = group;
    q->scales = decoded(scales);
    q->biases = decoded(biases);
    // view_f16 fills in shape, size and owner; the tag and the pointer are then replaced, because
    // the data are 32-bit words and not halves.
    Weight w = view_f16(std::move(shape), nullptr, std::move(owner));
    w.m_dtype = DType::Affine;
    w.m_data = words;
    w.m_quant = std::move(q);
    return w;
}

void Weight::dot_rows(int64_t first, int64_t count, const float* x, float* out) const {
    if (m_dtype != DType::Affine || first < 0 || count < 0 || first + count > rows())
        throw Error("rows " + std::to_string(first) + "+" + std::to_string(count) +
                    " are not quantised rows of " + shape_text(m_shape));
    // The stride counts 32-bit words: 512 columns of 4 bits take 64 words. The division is exact
    // because affine refused other shapes.
    const int64_t c = cols(), g = m_quant->group, groups = c / g, stride = c * m_quant->bits / 32;
    // Scratch kept per thread, so repeated calls reuse the memory and concurrent calls do not
    // share it. The group sums must be zeroed each time as they are added to, whereas unpack
    // overwrites q in full.
    thread_local std::vector<float> q, xs;
    q.resize(static_cast<size_t>(c));
    xs.assign(static_cast<size_t>(groups), 0.0f);
    // The sums of x per group do not depend on the row, so they are computed once and serve all
    // rows of the call. This is what lets the bias be applied with one multiplication per group.
    for (int64_t k = 0; k < groups; ++k)
        for (int64_t j = 0; j < g; ++j) xs[k] += x[k * g + j];
    const auto* words = static_cast<const uint32_t*>(m_data);
    for (int64_t r = 0; r < count; ++r) {
        const int64_t row = first + r;
        unpack(m_quant->bits, words + row * stride, c, q.data());
        const float* s = m_quant->scales.data() + row * groups;
        const float* b = m_quant->biases.data() + row * groups;
        float acc = 0;
        for (int64_t k = 0; k < groups; ++k) {
            float d = 0;
            for (int64_t j = 0; j < g; ++j) d += q[k * g + j] * x[k * g + j];
            acc += s[k] * d + b[k] * xs[k];
        }
        out[r] = acc;
    }
}

void Weight::decode_rows(int64_t first, int64_t count, float* out) const {
    if (first < 0 || count < 0 || first + count > rows())
        throw Error("rows " + std::to_string(first) + "+" + std::to_string(count) + " outside weight " +
                    shape_text(m_shape));
    size_t offset = static_cast<size_t>(first * cols());
    size_t n = static_cast<size_t>(count * cols());
    if (m_dtype == DType::F32)
        std::memcpy(out, f32() + offset, n * sizeof(float));
    else if (m_dtype == DType::F16)
        f16_to_f32(f16() + offset, out, n);
    else if (m_dtype == DType::Affine) {
        const int64_t c = cols(), g = m_quant->group, groups = c / g, stride = c * m_quant->bits / 32;
        const auto* words = static_cast<const uint32_t*>(m_data);
        for (int64_t r = 0; r < count; ++r) {
            const int64_t row = first + r;
            float* o = out + r * c;
            const float* s = m_quant->scales.data() + row * groups;
            const float* b = m_quant->biases.data() + row * groups;
            if (m_quant->bits == 8) {
                // Eight bits are the row's bytes in order (the words are little-endian): one pass.
                static_assert(std::endian::native == std::endian::little);
                const auto* q = reinterpret_cast<const uint8_t*>(words + row * stride);
                if (has_avx2_fma()) {
                    decode_u8_avx2(q, s, b, groups, g, o);
                    continue;
                }
                for (int64_t k = 0; k < groups; ++k)
                    for (int64_t j = 0; j < g; ++j)
                        o[k * g + j] = s[k] * static_cast<float>(q[k * g + j]) + b[k];
                continue;
            }
            // The integers are unpacked straight into the output and scaled in place, so no
            // scratch row is needed.
            unpack(m_quant->bits, words + row * stride, c, o);
            for (int64_t k = 0; k < groups; ++k)
                for (int64_t j = 0; j < g; ++j) o[k * g + j] = s[k] * o[k * g + j] + b[k];
        }
    } else
        bf16_to_f32(bf16() + offset, out, n);
}

Tensor Weight::to_tensor() const {
    Tensor t(m_shape);
    // An empty weight gives an empty tensor without a decode.
    if (m_size) decode_rows(0, rows(), t.data());
    return t;
}

}  // namespace ml
