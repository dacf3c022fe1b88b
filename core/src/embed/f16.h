// IEEE 754 half precision (binary16) as the embedding store keeps it: conversions to and
// from single precision and the little-endian byte form of a stored vector.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace embed {

// Rounds to the nearest half, ties to even: magnitudes of 65520 and above become infinity,
// magnitudes of 2^-25 and below become zero; the sign is kept. NaN becomes the quiet NaN
// 0x7E00 with its sign.
uint16_t float_to_half(float f);

// The sign moves to bit 31; the other 15 bits, shifted left by 13 and read as a float, are
// scaled by 2^112. Exact for every finite half (subnormals included); the half infinities
// and NaNs read as finite values of 65536 and above, which a stored unit vector never holds.
inline float half_to_float(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t mag = h & 0x7FFFu;
    float v;
    if (mag < 0x0400u) {
        // Subnormal or zero: built from an integer so that a flush-to-zero mode of the
        // floating-point unit cannot touch it (the shifted bits would be a float subnormal).
        v = static_cast<float>(mag) * 0x1p-24f;
    } else {
        v = std::bit_cast<float>(mag << 13) * 0x1p112f;
    }
    return std::bit_cast<float>(std::bit_cast<uint32_t>(v) | sign);
}

// Every element converted with float_to_half.
std::vector<uint16_t> to_halves(std::span<const float> v);

// The stored form: two bytes per element, low byte first.
std::vector<unsigned char> halves_to_bytes(std::span<const uint16_t> v);

// Consecutive 2-byte little-endian words of a blob; a trailing odd byte is ignored.
std::vector<uint16_t> halves_from_bytes(const void* data, size_t bytes);

}  // namespace embed
