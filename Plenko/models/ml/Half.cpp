#include "Half.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace ml {

uint16_t f32_to_f16(float f) {
    uint32_t x = std::bit_cast<uint32_t>(f);
    uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    uint32_t abs = x & 0x7FFFFFFFu;
    if (abs > 0x7F800000u) return static_cast<uint16_t>(sign | 0x7E00u | ((abs >> 13) & 0x3FFu));
    if (abs >= 0x477FF000u) return static_cast<uint16_t>(sign | 0x7C00u);  // rounds to >= 65520
    if (abs < 0x38800000u) {
        // Result is subnormal or zero: shift the full mantissa into place, round to even.
        if (abs < 0x33000000u) return sign;  // below half of the smallest subnormal
        uint32_t exp = abs >> 23;
        uint32_t man = (abs & 0x7FFFFFu) | 0x800000u;
        uint32_t shift = 126u - exp;  // 14 .. 24
        uint32_t half = man >> shift;
        uint32_t rest = man & ((1u << shift) - 1u);
        uint32_t mid = 1u << (shift - 1u);
        if (rest > mid || (rest == mid && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t rounded = abs + 0xFFFu + ((abs >> 13) & 1u);  // ties to even on the 13 dropped bits
    return static_cast<uint16_t>(sign | ((rounded - 0x38000000u) >> 13));
}

bool has_f16c() {
    // F16C from CPUID leaf 1 (ECX bit 29): clang's __builtin_cpu_supports has no "f16c".
    static const bool yes = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) != 0;
    }();
    return yes;
}

__attribute__((target("avx,f16c"))) static void decode_f16c(const uint16_t* in, float* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
    }
    for (; i < n; ++i) out[i] = f16_to_f32(in[i]);
}

void f16_to_f32(const uint16_t* in, float* out, size_t n) {
    if (has_f16c()) {
        decode_f16c(in, out, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = f16_to_f32(in[i]);
}

bool has_avx2_fma() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

bool has_avx512f() {
    static const bool yes = __builtin_cpu_supports("avx512f");
    return yes;
}

// A bfloat16 is the upper half of the float it stands for.
__attribute__((target("avx2"))) static void decode_bf16_avx2(const uint16_t* in, float* out, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m256i w = _mm256_slli_epi32(_mm256_cvtepu16_epi32(h), 16);
        _mm256_storeu_ps(out + i, _mm256_castsi256_ps(w));
    }
    for (; i < n; ++i) out[i] = bf16_to_f32(in[i]);
}

void bf16_to_f32(const uint16_t* in, float* out, size_t n) {
    if (has_avx2_fma()) {
        decode_bf16_avx2(in, out, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) out[i] = bf16_to_f32(in[i]);
}

}  // namespace ml
