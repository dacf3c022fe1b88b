#include "embed/f16.h"

namespace embed {

uint16_t float_to_half(float f) {
    uint32_t x = std::bit_cast<uint32_t>(f);
    auto sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    uint32_t ax = x & 0x7FFFFFFFu;
    if (ax > 0x7F800000u) return sign | 0x7E00u;  // NaN
    // 65520 (0x477FF000) lies halfway between the largest half, 65504, and 65536: ties to
    // even round it up, out of range.
    if (ax >= 0x477FF000u) return sign | 0x7C00u;
    if (ax < 0x38800000u) {
        // Below the smallest normal half (2^-14): adding 0.5 leaves the value in a float whose
        // last place is 2^-24, the half subnormal step, so the addition itself rounds to the
        // nearest step with ties to even. Its low bits are then the half's bits (0x400 when it
        // rounded up to the smallest normal).
        float shifted = std::bit_cast<float>(ax) + 0.5f;
        return sign | static_cast<uint16_t>(std::bit_cast<uint32_t>(shifted) - 0x3F000000u);
    }
    // Normal: rebias the exponent from 127 to 15 and round the 13 dropped bits to nearest
    // even; a carry out of the mantissa correctly bumps the exponent.
    uint32_t odd = (ax >> 13) & 1u;
    ax += 0xC8000FFFu + odd;  // (15 - 127) << 23, plus the rounding bias
    return sign | static_cast<uint16_t>(ax >> 13);
}

std::vector<uint16_t> to_halves(std::span<const float> v) {
    std::vector<uint16_t> out;
    out.reserve(v.size());
    for (float f : v) out.push_back(float_to_half(f));
    return out;
}

std::vector<unsigned char> halves_to_bytes(std::span<const uint16_t> v) {
    std::vector<unsigned char> out;
    out.reserve(v.size() * 2);
    for (uint16_t h : v) {
        out.push_back(static_cast<unsigned char>(h & 0xFF));
        out.push_back(static_cast<unsigned char>(h >> 8));
    }
    return out;
}

std::vector<uint16_t> halves_from_bytes(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::vector<uint16_t> out(bytes / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(p[2 * i] | (static_cast<unsigned>(p[2 * i + 1]) << 8));
    return out;
}

}  // namespace embed
