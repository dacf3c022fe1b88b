// IEEE 754 binary16 and bfloat16 as weight files store them, and their conversion to and from
// single precision. Decoding is exact for every bit pattern (infinities and NaNs included), and
// the bulk decoder uses the processor's F16C instructions when it has them, with the same bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace ml {

// Rounds to the nearest half, ties to even; overflow gives infinity with the sign, NaN a quiet
// NaN that keeps the sign and the top of the payload.
uint16_t f32_to_f16(float f);

// Exact; a signalling NaN comes back quiet (as F16C does it).
inline float f16_to_f32(uint16_t h) {
    uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    uint32_t exp = (h >> 10) & 0x1Fu;
    uint32_t man = h & 0x3FFu;
    uint32_t bits;
    if (exp == 0x1Fu) {
        bits = sign | 0x7F800000u | (man << 13) | (man ? 0x00400000u : 0u);
    } else if (exp != 0) {
        bits = sign | ((exp + 112u) << 23) | (man << 13);
    } else if (man == 0) {
        bits = sign;
    } else {
        // Subnormal: normalise the mantissa.
        int shift = std::countl_zero(man) - 21;  // leading zeros within the 10-bit field
        man = (man << shift) & 0x3FFu;
        bits = sign | ((113u - static_cast<uint32_t>(shift)) << 23) | (man << 13);
    }
    return std::bit_cast<float>(bits);
}

// bfloat16 is the top half of a float: exact.
inline float bf16_to_f32(uint16_t b) {
    return std::bit_cast<float>(static_cast<uint32_t>(b) << 16);
}

// `n` halves to floats, F16C when the processor has it.
void f16_to_f32(const uint16_t* in, float* out, size_t n);
void bf16_to_f32(const uint16_t* in, float* out, size_t n);
// Whether this processor runs AVX2 with FMA (the vector paths of the decoders and dot products).
bool has_avx2_fma();
// Whether it runs AVX-512 (the wide dot products of short linear layers).
bool has_avx512f();

// Whether the bulk decoder uses F16C on this machine.
bool has_f16c();

}  // namespace ml
