// Dot products for meaning search: a stored half-precision vector against a float query,
// and float against float for clustering. Both add in one fixed order (four 8-lane partial
// sums, then the lanes, then the remainder), so the vector code on processors with AVX2 and
// F16C and the portable code elsewhere give the same bits.
#pragma once

#include <cstdint>
#include <span>

namespace embed {

// Sum over i < min(lengths) of half_to_float(stored[i]) * query[i], in single precision;
// 0 for an empty pair.
float dot_f16(std::span<const uint16_t> stored, std::span<const float> query);

// Sum over i < min(lengths) of a[i] * b[i], in single precision.
float dot_f32(std::span<const float> a, std::span<const float> b);

namespace detail {
// The two implementations behind the functions above, for tests and benchmarks. The
// vector ones must only be called when has_avx2_f16c() is true.
bool has_avx2_f16c();
float dot_f16_portable(std::span<const uint16_t> stored, std::span<const float> query);
float dot_f16_avx2(std::span<const uint16_t> stored, std::span<const float> query);
float dot_f32_portable(std::span<const float> a, std::span<const float> b);
float dot_f32_avx2(std::span<const float> a, std::span<const float> b);
}  // namespace detail

}  // namespace embed
