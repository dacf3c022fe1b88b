// IEEE 754 binary16 to binary32 widening for the stored rule vectors. Internal to the
// rules module.
#pragma once

#include <bit>
#include <cstdint>

namespace rules {

// Exact: every half value (subnormals, infinities, NaN payloads, signed zeros) has a
// float that equals it.
inline float half_to_float(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    uint32_t exp = (h >> 10) & 0x1F;
    uint32_t mant = h & 0x3FF;
    if (exp == 0x1F) return std::bit_cast<float>(sign | 0x7F800000u | (mant << 13));
    if (exp != 0) return std::bit_cast<float>(sign | ((exp + 112) << 23) | (mant << 13));
    // Zero or subnormal: mant × 2^-24, exact in a float.
    float v = static_cast<float>(mant) * (1.0f / 16777216.0f);
    return sign ? -v : v;
}

}  // namespace rules
