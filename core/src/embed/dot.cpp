#include "embed/dot.h"

#include <algorithm>
#include <cmath>

#include "embed/f16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define CV_HAVE_X86 1
#endif

namespace embed {
namespace detail {
namespace {

// The shared summation order, written once for any element reader: blocks of 32 go to four
// 8-lane accumulators, leftover blocks of 8 to the first; then (a0 + a1) + (a2 + a3) lane by
// lane, lanes l and l + 4, then l and l + 2, then the two last; then the remainder, element
// by element. Each product is rounded before it is added (no fused multiply-add), exactly as
// the vector code does it.
template <class Read>
float ordered_dot(size_t n, const Read& x, const float* q) {
    float acc[4][8] = {};
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (size_t a = 0; a < 4; ++a)
            for (size_t l = 0; l < 8; ++l) {
                float p = x(i + 8 * a + l) * q[i + 8 * a + l];
                acc[a][l] += p;
            }
    for (; i + 8 <= n; i += 8)
        for (size_t l = 0; l < 8; ++l) {
            float p = x(i + l) * q[i + l];
            acc[0][l] += p;
        }
    float v[8];
    for (size_t l = 0; l < 8; ++l) v[l] = (acc[0][l] + acc[1][l]) + (acc[2][l] + acc[3][l]);
    float h4[4];
    for (size_t l = 0; l < 4; ++l) h4[l] = v[l] + v[l + 4];
    float s = (h4[0] + h4[2]) + (h4[1] + h4[3]);
    for (; i < n; ++i) {
        float p = x(i) * q[i];
        s += p;
    }
    return s;
}

#ifdef CV_HAVE_X86
__attribute__((target("avx2,f16c"))) inline __m256 load_halves(const uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline float reduce8(__m256 a0, __m256 a1, __m256 a2, __m256 a3) {
    __m256 v = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
    __m128 h4 = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    __m128 h2 = _mm_add_ps(h4, _mm_movehl_ps(h4, h4));
    __m128 h1 = _mm_add_ss(h2, _mm_shuffle_ps(h2, h2, 1));
    return _mm_cvtss_f32(h1);
}
#endif

}  // namespace

float dot_f16_portable(std::span<const uint16_t> stored, std::span<const float> query) {
    size_t n = std::min(stored.size(), query.size());
    const uint16_t* s = stored.data();
    return ordered_dot(
        n, [s](size_t i) { return half_to_float(s[i]); }, query.data());
}

float dot_f32_portable(std::span<const float> a, std::span<const float> b) {
    size_t n = std::min(a.size(), b.size());
    const float* x = a.data();
    return ordered_dot(
        n, [x](size_t i) { return x[i]; }, b.data());
}

#ifdef CV_HAVE_X86

bool has_avx2_f16c() {
    // F16C from CPUID leaf 1 (ECX bit 29): clang's __builtin_cpu_supports has no "f16c".
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("avx2") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
    }();
    return yes;
}

// The hardware conversion is exact for finite halves, like half_to_float; it differs only for
// half infinities and NaNs, which turn the sum non-finite. Such a sum is recomputed by the
// portable code, whose reading of those values is the defined one.
__attribute__((target("avx2,f16c"))) float dot_f16_avx2(std::span<const uint16_t> stored,
                                                        std::span<const float> query) {
    size_t n = std::min(stored.size(), query.size());
    const uint16_t* s = stored.data();
    const float* q = query.data();
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // Stored vectors lie back to back: fetch a little ahead, into the next one too.
        _mm_prefetch(reinterpret_cast<const char*>(s + i) + 1024, _MM_HINT_T0);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(load_halves(s + i), _mm256_loadu_ps(q + i)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(load_halves(s + i + 8), _mm256_loadu_ps(q + i + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(load_halves(s + i + 16), _mm256_loadu_ps(q + i + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(load_halves(s + i + 24), _mm256_loadu_ps(q + i + 24)));
    }
    for (; i + 8 <= n; i += 8)
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(load_halves(s + i), _mm256_loadu_ps(q + i)));
    float sum = reduce8(a0, a1, a2, a3);
    for (; i < n; ++i) {
        float p = half_to_float(s[i]) * q[i];
        sum += p;
    }
    if (!std::isfinite(sum)) return dot_f16_portable(stored, query);
    return sum;
}

__attribute__((target("avx2"))) float dot_f32_avx2(std::span<const float> a, std::span<const float> b) {
    size_t n = std::min(a.size(), b.size());
    const float* x = a.data();
    const float* q = b.data();
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(q + i)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(x + i + 8), _mm256_loadu_ps(q + i + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(x + i + 16), _mm256_loadu_ps(q + i + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(x + i + 24), _mm256_loadu_ps(q + i + 24)));
    }
    for (; i + 8 <= n; i += 8)
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(q + i)));
    float sum = reduce8(a0, a1, a2, a3);
    for (; i < n; ++i) {
        float p = x[i] * q[i];
        sum += p;
    }
    return sum;
}

#else

bool has_avx2_f16c() {
    return false;
}
float dot_f16_avx2(std::span<const uint16_t> stored, std::span<const float> query) {
    return dot_f16_portable(stored, query);
}
float dot_f32_avx2(std::span<const float> a, std::span<const float> b) {
    return dot_f32_portable(a, b);
}

#endif

}  // namespace detail

float dot_f16(std::span<const uint16_t> stored, std::span<const float> query) {
    return detail::has_avx2_f16c() ? detail::dot_f16_avx2(stored, query)
                                   : detail::dot_f16_portable(stored, query);
}

float dot_f32(std::span<const float> a, std::span<const float> b) {
    return detail::has_avx2_f16c() ? detail::dot_f32_avx2(a, b) : detail::dot_f32_portable(a, b);
}

}  // namespace embed
