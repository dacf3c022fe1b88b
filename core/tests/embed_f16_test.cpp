// Half-precision conversions, the stored byte form and the dot products, whose vector code
// must give the same bits as the portable code.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "embed/dot.h"
#include "embed/f16.h"

using embed::float_to_half;
using embed::half_to_float;

TEST(F16, ConversionEdges) {
    struct Case {
        float in;
        uint16_t want;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},
        {65504.0f, 0x7BFF},   // largest half
        {65519.99f, 0x7BFF},  // just below the halfway point
        {65520.0f, 0x7C00},   // halfway: ties to even round out of range
        {-65520.0f, 0xFC00},
        {1e10f, 0x7C00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {0x1p-14f, 0x0400},         // smallest normal
        {0x1p-24f, 0x0001},         // smallest subnormal
        {0x1.8p-24f, 0x0002},       // 1.5 steps: tie to even (2)
        {0x1.4p-23f, 0x0002},       // 2.5 steps: tie to even (2)
        {0x1p-25f, 0x0000},         // half a step: tie to even zero
        {-0x1p-25f, 0x8000},        // the sign is kept
        {0x1.000002p-25f, 0x0001},  // just above half a step
        {0x1.ffcp-15f, 0x0400},     // rounds up from the largest subnormal to the smallest normal
        {1.0f + 0x1p-11f, 0x3C00},  // halfway between 1 and the next half: even (1)
        {1.0f + 0x3p-11f, 0x3C02},  // halfway, odd below: up
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFE00},
        {std::bit_cast<float>(0x7F800001u), 0x7E00},  // a signalling NaN too
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_half(c.in), c.want) << "input " << c.in;
}

TEST(F16, EveryFiniteHalfReadsBackExactly) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        auto hh = static_cast<uint16_t>(h);
        if ((hh & 0x7C00) == 0x7C00) continue;
        float f = half_to_float(hh);
        ASSERT_EQ(float_to_half(f), hh) << std::hex << h;
    }
    EXPECT_EQ(half_to_float(0x0001), 0x1p-24f);
    EXPECT_EQ(half_to_float(0xC000), -2.0f);
    // Infinities and NaNs read as finite values of 65536 and more, as the store defines them.
    EXPECT_EQ(half_to_float(0x7C00), 65536.0f);
    EXPECT_EQ(half_to_float(0xFC00), -65536.0f);
    EXPECT_EQ(half_to_float(0x7E00), 98304.0f);
}

TEST(F16, BlobsAreLittleEndianAndAnOddByteIsIgnored) {
    std::vector<uint16_t> v = {0x3C00, 0xC000, 0x0001};
    auto bytes = embed::halves_to_bytes(v);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00}));
    bytes.push_back(0x7F);
    EXPECT_EQ(embed::halves_from_bytes(bytes.data(), bytes.size()), v);
    EXPECT_TRUE(embed::halves_from_bytes(bytes.data(), 1).empty());
}

TEST(Dot, VectorAndPortableCodeGiveTheSameBits) {
    if (!embed::detail::has_avx2_f16c()) GTEST_SKIP() << "no AVX2/F16C on this processor";
    std::mt19937 rng(7);
    std::normal_distribution<float> g;
    for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 127, 128, 300, 512, 768, 1001}) {
        std::vector<float> a(n), q(n);
        for (auto& x : a) x = g(rng);
        for (auto& x : q) x = g(rng);
        auto h = embed::to_halves(a);
        float want = embed::detail::dot_f16_portable(h, q);
        EXPECT_EQ(std::bit_cast<uint32_t>(embed::detail::dot_f16_avx2(h, q)), std::bit_cast<uint32_t>(want))
            << n;
        EXPECT_EQ(std::bit_cast<uint32_t>(embed::detail::dot_f32_avx2(a, q)),
                  std::bit_cast<uint32_t>(embed::detail::dot_f32_portable(a, q)))
            << n;
        // The fixed order still gives the true sum up to rounding.
        double exact = 0;
        for (size_t i = 0; i < n; ++i) exact += static_cast<double>(half_to_float(h[i])) * q[i];
        EXPECT_NEAR(want, exact, 1e-4 * (1 + std::sqrt(static_cast<double>(n))));
    }
}

TEST(Dot, StoredInfinitiesReadAsDefinedOnEveryPath) {
    // The hardware conversion reads 0x7C00 as infinity; the defined reading is 65536, and
    // both paths must agree on it.
    std::vector<uint16_t> h(40, 0x3C00);  // 1.0
    h[3] = 0x7C00;
    h[37] = 0xFC00;  // in the remainder of a 32-block
    std::vector<float> q(40, 0.5f);
    q[37] = 0.25f;
    float want = 38 * 0.5f + 65536 * 0.5f - 65536 * 0.25f;
    EXPECT_EQ(embed::dot_f16(h, q), want);
    EXPECT_EQ(embed::detail::dot_f16_portable(h, q), want);
    if (embed::detail::has_avx2_f16c()) EXPECT_EQ(embed::detail::dot_f16_avx2(h, q), want);
}

TEST(Dot, UsesTheShorterLength) {
    std::vector<uint16_t> h = {0x3C00, 0x4000, 0x4200};  // 1, 2, 3
    std::vector<float> q = {1, 1};
    EXPECT_EQ(embed::dot_f16(h, q), 3.0f);
    EXPECT_EQ(embed::dot_f16({}, q), 0.0f);
    std::vector<float> a = {1, 2, 3}, b = {4, 5};
    EXPECT_EQ(embed::dot_f32(a, b), 14.0f);
}
