#include "Ops.h"

#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Error.h"
#include "Half.h"

namespace ml {

namespace {

// A short linear layer's task: at most kTileRows output rows of the weight decoded at once,
// times kBlockRows input rows.
constexpr int64_t kTileRows = 128;
constexpr int64_t kBlockRows = 512;
// A long input's tiles: up to this many bytes of floats, and rows.
constexpr int64_t kTileBytes = 4 << 20;
constexpr int64_t kMaxTileRows = 1024;
constexpr int64_t kQueryRows = 256;  // queries of one attention task

void check_bias(const Weight& bias, int64_t out, const char* what) {
    if (!bias.empty() && static_cast<int64_t>(bias.size()) != out)
        throw Error(std::string(what) + " bias " + shape_text(bias.shape()) + " does not match " +
                    std::to_string(out) + " outputs");
}

void check_fit(const Tensor& x, const Weight& w) {
    if (x.cols() != w.cols() || w.shape().size() != 2)
        throw Error("linear: input " + shape_text(x.shape()) + " does not fit weight " +
                    shape_text(w.shape()));
}

std::vector<float>& scratch(size_t n) {
    thread_local std::vector<float> buffer;
    if (buffer.size() < n) buffer.resize(n);
    return buffer;
}

// Inputs of at most this many rows (a query's tokens, some 20 to 50 with the query prompt) take
// each weight row decoded into a small buffer and dotted with every input row: the decoded floats
// stay in the first-level cache, where decoding whole tiles for a matrix product wrote four bytes a
// value out to memory and read them back, and OpenBLAS packed the input anew for every tile.
constexpr int64_t kShortRows = 64;

using DotFn = float (*)(const float*, const float*, int64_t);

float dot_plain(const float* a, const float* b, int64_t n) {
    float acc[8] = {};
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int t = 0; t < 8; ++t) acc[t] += a[i + t] * b[i + t];
    float r = 0;
    for (float v : acc) r += v;
    for (; i < n; ++i) r += a[i] * b[i];
    return r;
}

__attribute__((target("avx2,fma"))) float dot_avx2(const float* a, const float* b, int64_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    const __m256 s = _mm256_add_ps(s0, s1);
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
    float r = _mm_cvtss_f32(h);
    for (; i < n; ++i) r += a[i] * b[i];
    return r;
}

__attribute__((target("avx2"))) inline float hsum(__m256 s) {
    __m128 h = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    h = _mm_add_ps(h, _mm_movehl_ps(h, h));
    h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
    return _mm_cvtss_f32(h);
}

// Four weight rows (w, `n` apart) against two input rows (x, `n` apart) at once, so each value
// loaded serves several products: out[2i + j] = w_i · x_j.
__attribute__((target("avx2,fma"))) void dots_4x2(const float* w, const float* x, int64_t n, float* out) {
    __m256 a[8];
    for (__m256& v : a) v = _mm256_setzero_ps();
    int64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 x0 = _mm256_loadu_ps(x + k), x1 = _mm256_loadu_ps(x + n + k);
        for (int i = 0; i < 4; ++i) {
            const __m256 wi = _mm256_loadu_ps(w + i * n + k);
            a[2 * i] = _mm256_fmadd_ps(wi, x0, a[2 * i]);
            a[2 * i + 1] = _mm256_fmadd_ps(wi, x1, a[2 * i + 1]);
        }
    }
    for (int i = 0; i < 8; ++i) {
        float r = hsum(a[i]);
        const float* wi = w + (i / 2) * n;
        const float* xj = x + (i % 2) * n;
        for (int64_t t = k; t < n; ++t) r += wi[t] * xj[t];
        out[i] = r;
    }
}

// W weight rows (w, `n` apart) against R input rows (x, `n` apart) with 512-bit vectors:
// out[i·R + j] = w_i · x_j. The last part of a row is read with a mask. Every loop over the
// accumulators is unrolled so that they stay in registers.
// GCC 12's AVX-512 headers start some intrinsics from an undefined vector, which -Wuninitialized
// reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
template <int W, int R>
__attribute__((target("avx512f"), always_inline)) inline void step_WxR_avx512(const float* w, const float* x,
                                                                              int64_t n, int64_t k,
                                                                              __mmask16 m, __m512* a) {
    __m512 xv[R];
#pragma GCC unroll 8
    for (int j = 0; j < R; ++j) xv[j] = _mm512_maskz_loadu_ps(m, x + j * n + k);
#pragma GCC unroll 8
    for (int i = 0; i < W; ++i) {
        __m512 wi = _mm512_maskz_loadu_ps(m, w + i * n + k);
        // Held in a register: GCC would otherwise read it again from memory for every input row.
        asm("" : "+v"(wi));
#pragma GCC unroll 8
        for (int j = 0; j < R; ++j) a[i * R + j] = _mm512_fmadd_ps(wi, xv[j], a[i * R + j]);
    }
}

template <int W, int R>
__attribute__((target("avx512f"))) void dots_WxR_avx512(const float* w, const float* x, int64_t n,
                                                        float* out) {
    __m512 a[W * R];
#pragma GCC unroll 32
    for (__m512& v : a) v = _mm512_setzero_ps();
    int64_t k = 0;
    for (; k + 16 <= n; k += 16) step_WxR_avx512<W, R>(w, x, n, k, 0xFFFF, a);
    if (k < n) step_WxR_avx512<W, R>(w, x, n, k, static_cast<__mmask16>((1u << (n - k)) - 1u), a);
#pragma GCC unroll 32
    for (int i = 0; i < W * R; ++i) {
        // Halves, then quarters folded together; the last four lanes summed as SSE.
        __m512 v = _mm512_add_ps(a[i], _mm512_shuffle_f32x4(a[i], a[i], 0x4E));
        v = _mm512_add_ps(v, _mm512_shuffle_f32x4(v, v, 0xB1));
        __m128 h = _mm512_castps512_ps128(v);
        h = _mm_add_ps(h, _mm_movehl_ps(h, h));
        h = _mm_add_ss(h, _mm_shuffle_ps(h, h, 1));
        out[i] = _mm_cvtss_f32(h);
    }
}
#pragma GCC diagnostic pop

DotFn short_dot() {
    static const DotFn dot = [] {
        __builtin_cpu_init();
        return has_avx2_fma() ? dot_avx2 : dot_plain;
    }();
    return dot;
}

// Weight rows a short input's task decodes and dots at once: eight with AVX-512 (against three
// input rows at a time, so that each input value read from the second-level cache serves eight
// products), else four.
int64_t short_group() {
    return has_avx512f() ? 8 : 4;
}

// Outputs [first, last) of x·wᵀ + b for a short x, into y (rows `stride` apart). Each group of
// weight rows is decoded into a small buffer and dotted with every input row.
void short_rows(const Tensor& x, const Weight& w, const float* b, int64_t first, int64_t last, float* y,
                int64_t stride) {
    const int64_t in = w.cols(), m = x.rows();
    if (m == 1 && w.dtype() == DType::Affine) {
        // One row: each output is read straight from the packed integers.
        w.dot_rows(first, last - first, x.data(), y + first);
        if (b)
            for (int64_t c = first; c < last; ++c) y[c] += b[c];
        return;
    }
    const DotFn dot = short_dot();
    const bool wide = has_avx512f(), blocks = has_avx2_fma();
    const int64_t group = short_group();
    float* buffer = w.f32() ? nullptr : scratch(static_cast<size_t>(group * in)).data();
    for (int64_t n = first; n < last; n += group) {
        const int64_t nb = std::min<int64_t>(group, last - n);
        const float* rows = buffer ? buffer : w.f32() + n * in;
        if (buffer) w.decode_rows(n, nb, buffer);
        auto put = [&](int64_t r, int64_t i, float v) { y[r * stride + n + i] = v + (b ? b[n + i] : 0.0f); };
        // d[i·R + j] is weight row i against input row r + j.
        auto puts = [&](int64_t r, int64_t R, int64_t W, const float* d) {
            for (int64_t i = 0; i < W * R; ++i) put(r + i % R, i / R, d[i]);
        };
        if (wide && nb == 8) {
            float d[24];
            int64_t r = 0;
            for (; r + 3 <= m; r += 3) {
                dots_WxR_avx512<8, 3>(rows, x.data() + r * in, in, d);
                puts(r, 3, 8, d);
            }
            if (m - r == 2) dots_WxR_avx512<8, 2>(rows, x.data() + r * in, in, d);
            if (m - r == 1) dots_WxR_avx512<8, 1>(rows, x.data() + r * in, in, d);
            puts(r, m - r, 8, d);
            continue;
        }
        if (wide) {
            // The last rows of a range that is not a whole group: one weight row at a time.
            for (int64_t i = 0; i < nb; ++i)
                for (int64_t r = 0; r < m; r += 4) {
                    float d[4];
                    const int64_t R = std::min<int64_t>(4, m - r);
                    if (R == 4)
                        dots_WxR_avx512<1, 4>(rows + i * in, x.data() + r * in, in, d);
                    else
                        for (int64_t t = 0; t < R; ++t)
                            dots_WxR_avx512<1, 1>(rows + i * in, x.data() + (r + t) * in, in, d + t);
                    for (int64_t t = 0; t < R; ++t) put(r + t, i, d[t]);
                }
            continue;
        }
        int64_t r = 0;
        if (blocks && nb == 4)
            for (; r + 2 <= m; r += 2) {
                float d[8];
                dots_4x2(rows, x.data() + r * in, in, d);
                puts(r, 2, 4, d);
            }
        for (; r < m; ++r)
            for (int64_t i = 0; i < nb; ++i) put(r, i, dot(x.data() + r * in, rows + i * in, in));
    }
}

}  // namespace

Tensor linear(Runtime& rt, const Tensor& x, const Weight& w, const Weight& bias) {
    check_fit(x, w);
    const int64_t in = w.cols(), out = w.rows(), m = x.rows();
    check_bias(bias, out, "linear:");
    Shape shape = x.shape();
    shape.back() = out;
    Tensor y(shape);
    if (m == 0 || out == 0) return y;
    const Tensor bt = bias.empty() ? Tensor() : bias.to_tensor();
    const float* b = bias.empty() ? nullptr : bt.data();
    if (m <= kShortRows) {
        // Tasks are whole groups of weight rows, at least two a piece.
        const int64_t group = short_group();
        rt.parallel_for((out + group - 1) / group, 2, [&](int64_t first, int64_t last) {
            short_rows(x, w, b, first * group, std::min(out, last * group), y.data(), out);
        });
        return y;
    }
    // A task is a tile of output rows over a run of input rows; OpenBLAS packs both anew in
    // every call, so the cost beside the product falls as the tile and the run grow. A weight
    // that is not stored as floats is decoded once per task.
    // A long input (a batch) takes tiles of up to kTileBytes of floats, as many as a multiple of
    // the threads; a short one (one query: a single run of input rows) is split by output rows
    // alone, so the tiles shrink until every thread has two, down to 16 rows.
    const int64_t threads = rt.threads();
    int64_t tile = 0;
    if (m > kBlockRows) {
        const int64_t cap = std::clamp<int64_t>(kTileBytes / (4 * in) / 16 * 16, 16, kMaxTileRows);
        const int64_t count = ((out + cap - 1) / cap + threads - 1) / threads * threads;
        tile = std::max<int64_t>(16, ((out + count - 1) / count + 15) / 16 * 16);
    } else {
        const int64_t share = (out + 2 * threads - 1) / (2 * threads);
        tile = std::clamp<int64_t>((share + 15) / 16 * 16, 16, kTileRows);
    }
    const int64_t tiles = (out + tile - 1) / tile;
    const int64_t want = std::max<int64_t>(1, (2 * threads + tiles - 1) / tiles);
    const int64_t run = w.f32() ? kBlockRows : std::max(kBlockRows, (m + want - 1) / want);
    const int64_t blocks = (m + run - 1) / run;
    rt.parallel_for(tiles * blocks, 1, [&](int64_t first, int64_t last) {
        for (int64_t task = first; task < last; ++task) {
            const int64_t n0 = (task / blocks) * tile, nt = std::min(tile, out - n0);
            const int64_t m0 = (task % blocks) * run, mt = std::min(run, m - m0);
            const float* tile = w.f32() ? w.f32() + n0 * in : nullptr;
            if (!tile) {
                auto& buf = scratch(static_cast<size_t>(nt * in));
                w.decode_rows(n0, nt, buf.data());
                tile = buf.data();
            }
            // The product is added to the output, which holds the bias or zeros: OpenBLAS then
            // skips its own pass over the output.
            float* dst = y.data() + m0 * out + n0;
            if (b)
                for (int64_t r = 0; r < mt; ++r) std::copy_n(b + n0, nt, dst + r * out);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(mt), static_cast<int>(nt),
                        static_cast<int>(in), 1.0f, x.data() + m0 * in, static_cast<int>(in), tile,
                        static_cast<int>(in), 1.0f, dst, static_cast<int>(out));
        }
    });
    return y;
}

std::vector<Tensor> linears(Runtime& rt, const Tensor& x, std::span<const Weight* const> ws) {
    std::vector<Tensor> ys;
    if (x.rows() > kShortRows) {
        for (const Weight* w : ws) ys.push_back(linear(rt, x, *w));
        return ys;
    }
    std::vector<int64_t> starts = {0};
    for (const Weight* w : ws) {
        check_fit(x, *w);
        Shape shape = x.shape();
        shape.back() = w->rows();
        ys.emplace_back(shape);
        starts.push_back(starts.back() + w->rows());
    }
    if (x.rows() == 0) return ys;
    // One step over the outputs of every weight, end to end.
    const int64_t group = short_group(), total = starts.back();
    rt.parallel_for((total + group - 1) / group, 2, [&](int64_t unit, int64_t units) {
        const int64_t first = unit * group, last = std::min(total, units * group);
        for (size_t i = 0; i < ws.size(); ++i) {
            const int64_t from = std::max(first, starts[i]), to = std::min(last, starts[i + 1]);
            if (from < to)
                short_rows(x, *ws[i], nullptr, from - starts[i], to - starts[i], ys[i].data(), ws[i]->rows());
        }
    });
    return ys;
}

Tensor embedding_rows(const Weight& table, std::span<const int32_t> ids) {
    const int64_t d = table.cols(), v = table.rows();
    Tensor y({static_cast<int64_t>(ids.size()), d});
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0 || ids[i] >= v)
            throw Error("token id " + std::to_string(ids[i]) + " is outside the vocabulary of " +
                        std::to_string(v));
        table.decode_rows(ids[i], 1, y.row(static_cast<int64_t>(i)));
    }
    return y;
}

Tensor gather_rows(const Tensor& x, std::span<const int64_t> rows) {
    const int64_t d = x.cols();
    Tensor y({static_cast<int64_t>(rows.size()), d});
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] < 0 || rows[i] >= x.rows())
            throw Error("row " + std::to_string(rows[i]) + " outside " + shape_text(x.shape()));
        std::copy_n(x.row(rows[i]), d, y.row(static_cast<int64_t>(i)));
    }
    return y;
}

void layer_norm(Runtime& rt, Tensor& x, const Weight& weight, const Weight& bias, float eps) {
    const int64_t d = x.cols();
    if (static_cast<int64_t>(weight.size()) != d)
        throw Error("layer norm weight " + shape_text(weight.shape()) + " does not fit " +
                    shape_text(x.shape()));
    check_bias(bias, d, "layer norm");
    const Tensor w = weight.to_tensor();
    const Tensor b = bias.empty() ? Tensor() : bias.to_tensor();
    rt.parallel_for(x.rows(), 16, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            float* v = x.row(r);
            float mean = 0;
            for (int64_t i = 0; i < d; ++i) mean += v[i];
            mean /= static_cast<float>(d);
            float var = 0;
            for (int64_t i = 0; i < d; ++i) var += (v[i] - mean) * (v[i] - mean);
            var /= static_cast<float>(d);
            const float inv = 1.0f / std::sqrt(var + eps);
            for (int64_t i = 0; i < d; ++i) {
                v[i] = (v[i] - mean) * inv * w.data()[i];
                if (b.size()) v[i] += b.data()[i];
            }
        }
    });
}

namespace {

// Σ v[i]² in double precision: eight lanes of doubles with AVX-512 (the scalar sum waited on one
// addition after another, and a query's norms run on the calling thread), else one by one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) double sum_squares_avx512(const float* v, int64_t n) {
    __m512d a0 = _mm512_setzero_pd(), a1 = _mm512_setzero_pd();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512d lo = _mm512_cvtps_pd(_mm256_loadu_ps(v + i));
        const __m512d hi = _mm512_cvtps_pd(_mm256_loadu_ps(v + i + 8));
        a0 = _mm512_fmadd_pd(lo, lo, a0);
        a1 = _mm512_fmadd_pd(hi, hi, a1);
    }
    double sum = _mm512_reduce_add_pd(_mm512_add_pd(a0, a1));
    for (; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
    return sum;
}
#pragma GCC diagnostic pop

double sum_squares(const float* v, int64_t n) {
    if (has_avx512f()) return sum_squares_avx512(v, n);
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
    return sum;
}

}  // namespace

void rms_norm(Runtime& rt, Tensor& x, const Weight& weight, float eps) {
    const int64_t d = x.cols(), n = x.rows();
    if (!weight.empty() && static_cast<int64_t>(weight.size()) != d)
        throw Error("rms norm: weight " + shape_text(weight.shape()) + " does not fit " +
                    shape_text(x.shape()));
    const Tensor w = weight.empty() ? Tensor() : weight.to_tensor();
    rt.parallel_for(n, 64, [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
            float* row = x.row(r);
            const double sum = sum_squares(row, d);
            const float inv = static_cast<float>(1.0 / std::sqrt(sum / static_cast<double>(d) + eps));
            if (weight.empty())
                for (int64_t c = 0; c < d; ++c) row[c] *= inv;
            else
                for (int64_t c = 0; c < d; ++c) row[c] = row[c] * inv * w.data()[c];
        }
    });
}

// 0.5 x (1 + tanh(u)) is x / (1 + exp(-2u)): one exp instead of tanh (which cost as much as a
// sixth of a text forward), and no cancellation where tanh(u) comes near -1.
void gelu_tanh(Runtime& rt, Tensor& x) {
    const float k2 = -2.0f * std::sqrt(2.0f / static_cast<float>(M_PI));
    float* v = x.data();
    rt.parallel_for(static_cast<int64_t>(x.size()), 1 << 15, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
            const float a = v[i];
            v[i] = a / (1.0f + std::exp(k2 * (a + 0.044715f * a * a * a)));
        }
    });
}

static inline float gelu(float a) {
    return 0.5f * a * (1.0f + std::erf(a * 0.70710678118654752f));
}

void gelu_erf(Runtime& rt, Tensor& x) {
    float* v = x.data();
    rt.parallel_for(static_cast<int64_t>(x.size()), 1 << 14, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) v[i] = gelu(v[i]);
    });
}

void relu(Runtime& rt, Tensor& x) {
    float* v = x.data();
    rt.parallel_for(static_cast<int64_t>(x.size()), 1 << 14, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) v[i] = std::max(v[i], 0.0f);
    });
}

Tensor gated_gelu(Runtime& rt, const Tensor& x) {
    const int64_t f = x.cols() / 2;
    if (x.cols() % 2) throw Error("gated GELU needs an even last axis, not " + shape_text(x.shape()));
    Shape shape = x.shape();
    shape.back() = f;
    Tensor y(shape);
    rt.parallel_for(x.rows(), std::max<int64_t>(1, (1 << 14) / std::max<int64_t>(f, 1)),
                    [&](int64_t first, int64_t last) {
                        for (int64_t r = first; r < last; ++r) {
                            const float* a = x.row(r);
                            float* o = y.row(r);
                            for (int64_t i = 0; i < f; ++i) o[i] = gelu(a[i]) * a[f + i];
                        }
                    });
    return y;
}

void softmax(std::span<float> v) {
    if (v.empty()) return;
    const float top = *std::max_element(v.begin(), v.end());
    float sum = 0;
    for (float& e : v) sum += (e = std::exp(e - top));
    for (float& e : v) e /= sum;
}

void softmax(Tensor& x) {
    for (int64_t r = 0; r < x.rows(); ++r) softmax(std::span<float>(x.row(r), static_cast<size_t>(x.cols())));
}

HeadLayout HeadLayout::packed(int64_t batch, int64_t tokens, int64_t heads, int64_t head_dim, int64_t parts) {
    HeadLayout l{batch, tokens, heads, head_dim, 0, 0, 0};
    l.head_stride = head_dim;
    l.token_stride = parts * heads * head_dim;
    l.batch_stride = tokens * l.token_stride;
    return l;
}

Rope::Rope(int64_t positions_, int64_t dims_, double base) : positions(positions_), dims(dims_) {
    if (dims <= 0 || dims % 2)
        throw Error("rotary embedding needs an even feature count, not " + std::to_string(dims));
    const int64_t half = dims / 2;
    cos.resize(static_cast<size_t>(positions * half));
    sin.resize(cos.size());
    for (int64_t i = 0; i < half; ++i) {
        const double freq = std::pow(base, -2.0 * static_cast<double>(i) / static_cast<double>(dims));
        for (int64_t p = 0; p < positions; ++p) {
            const double angle = static_cast<double>(p) * freq;
            cos[static_cast<size_t>(p * half + i)] = static_cast<float>(std::cos(angle));
            sin[static_cast<size_t>(p * half + i)] = static_cast<float>(std::sin(angle));
        }
    }
}

void rope_half(Runtime& rt, float* data, const HeadLayout& l, const Rope& rope) {
    if (l.head_dim != rope.dims || l.tokens > rope.positions)
        throw Error("rotary table of " + std::to_string(rope.positions) + "×" + std::to_string(rope.dims) +
                    " does not fit " + std::to_string(l.tokens) + " tokens of " + std::to_string(l.head_dim));
    const int64_t half = l.head_dim / 2;
    // A few tokens (one query) are rotated on the calling thread.
    const int64_t grain = std::max<int64_t>(8, (1 << 14) / std::max<int64_t>(1, l.heads * l.head_dim));
    rt.parallel_for(l.batch * l.tokens, grain, [&](int64_t first, int64_t last) {
        for (int64_t bt = first; bt < last; ++bt) {
            const int64_t b = bt / l.tokens, t = bt % l.tokens;
            const float* c = rope.cos.data() + t * half;
            const float* s = rope.sin.data() + t * half;
            for (int64_t h = 0; h < l.heads; ++h) {
                float* x = data + b * l.batch_stride + t * l.token_stride + h * l.head_stride;
                for (int64_t i = 0; i < half; ++i) {
                    const float x0 = x[i], x1 = x[i + half];
                    x[i] = x0 * c[i] - x1 * s[i];
                    x[i + half] = x0 * s[i] + x1 * c[i];
                }
            }
        }
    });
}

void sdpa(Runtime& rt, const float* q, const HeadLayout& ql, const float* k, const HeadLayout& kl,
          const float* v, const HeadLayout& vl, float scale, const KeyMask& mask, float* out,
          const HeadLayout& ol) {
    const int64_t B = ql.batch, L = ql.tokens, H = ql.heads, D = ql.head_dim;
    if (kl.batch != B || vl.batch != B || ol.batch != B || kl.tokens != L || vl.tokens != L ||
        ol.tokens != L || kl.head_dim != D || vl.head_dim != D || ol.head_dim != D || ol.heads != H ||
        kl.heads != vl.heads || kl.heads <= 0 || H % kl.heads)
        throw Error("attention: query, key, value and output layouts do not fit together");
    if (L == 0) return;
    const int64_t qblocks = (L + kQueryRows - 1) / kQueryRows;
    // Attention over a few tokens (one query) runs on the calling thread: a parallel step would
    // cost more than its work.
    const int64_t grain = L * L * D <= (1 << 18) ? B * H * qblocks : 1;
    rt.parallel_for(B * H * qblocks, grain, [&](int64_t first, int64_t last) {
        for (int64_t task = first; task < last; ++task) {
            const int64_t blk = task % qblocks, bh = task / qblocks;
            const int64_t b = bh / H, h = bh % H, hk = h * kl.heads / H;
            const int64_t i0 = blk * kQueryRows, rows = std::min(kQueryRows, L - i0);
            const float* qp = q + b * ql.batch_stride + i0 * ql.token_stride + h * ql.head_stride;
            const float* kp = k + b * kl.batch_stride + hk * kl.head_stride;
            const float* vp = v + b * vl.batch_stride + hk * vl.head_stride;
            auto& s = scratch(static_cast<size_t>(rows * L));
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(L),
                        static_cast<int>(D), scale, qp, static_cast<int>(ql.token_stride), kp,
                        static_cast<int>(kl.token_stride), 0.0f, s.data(), static_cast<int>(L));
            const int32_t* valid = mask.key_valid ? mask.key_valid + b * L : nullptr;
            for (int64_t r = 0; r < rows; ++r) {
                const int64_t i = i0 + r;
                float* row = s.data() + r * L;
                const bool windowed = mask.window >= 0 && (!valid || valid[i] > 0);
                auto sees = [&](int64_t j) {
                    if (valid && valid[j] <= 0) return false;
                    return !windowed || std::abs(i - j) <= mask.window;
                };
                // Masked keys get weight 0; this is what adding −10000 gives in floats, as
                // exp(−10000 + …) underflows. When no key is visible, the additive form
                // shifts every score alike, which is the plain softmax over all keys.
                float top = -std::numeric_limits<float>::infinity();
                for (int64_t j = 0; j < L; ++j)
                    if (sees(j)) top = std::max(top, row[j]);
                const bool none = top == -std::numeric_limits<float>::infinity();
                if (none) top = *std::max_element(row, row + L);
                float sum = 0;
                for (int64_t j = 0; j < L; ++j) {
                    row[j] = (none || sees(j)) ? std::exp(row[j] - top) : 0.0f;
                    sum += row[j];
                }
                for (int64_t j = 0; j < L; ++j) row[j] /= sum;
            }
            float* op = out + b * ol.batch_stride + i0 * ol.token_stride + h * ol.head_stride;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows),
                        static_cast<int>(D), static_cast<int>(L), 1.0f, s.data(), static_cast<int>(L), vp,
                        static_cast<int>(vl.token_stride), 0.0f, op, static_cast<int>(ol.token_stride));
        }
    });
}

}  // namespace ml
