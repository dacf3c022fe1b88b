#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Half.h"

using namespace ml;

TEST(HalfTest, RoundsToNearestWithTiesToEven) {
    struct Case {
        float in;
        uint16_t out;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},             // just below the rounding point to infinity
        {65520.0f, 0x7C00},             // ties to even: the next "even" value is 2^16
        {1.0f + 0x1p-11f, 0x3C00},      // halfway between 1 and 1 + 2^-10: even is 1
        {1.0f + 3 * 0x1p-11f, 0x3C02},  // halfway up to an even mantissa
        {0x1p-24f, 0x0001},             // smallest subnormal
        {0x1p-25f, 0x0000},             // halfway to it: even is zero
        {0x1.8p-24f, 0x0002},           // 1.5 subnormal units: even is 2
        {0x1.fffffep-15f, 0x0400},      // subnormal that rounds up into the normals
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const auto& c : cases) EXPECT_EQ(f32_to_f16(c.in), c.out) << c.in;
    EXPECT_EQ(f32_to_f16(std::numeric_limits<float>::quiet_NaN()) & 0x7E00, 0x7E00);
}

// Every one of the 65536 patterns decodes exactly, with the same bits from the bulk (F16C) and
// the scalar decoders, and rounding the result gives the pattern back (NaNs come back quiet).
TEST(HalfTest, DecodesEveryPatternExactlyAndAlike) {
    std::vector<uint16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint16_t>(i);
    std::vector<float> bulk(all.size());
    f16_to_f32(all.data(), bulk.data(), all.size());
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t h = static_cast<uint16_t>(i);
        const float f = f16_to_f32(h);
        uint32_t a, b;
        std::memcpy(&a, &f, 4);
        std::memcpy(&b, &bulk[i], 4);
        ASSERT_EQ(a, b) << std::hex << i;
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
        ASSERT_EQ(f32_to_f16(f), nan ? (h | 0x200) : h) << std::hex << i;
    }
    EXPECT_EQ(f16_to_f32(uint16_t{0x0001}), 0x1p-24f);
    EXPECT_EQ(f16_to_f32(uint16_t{0x03FF}), 1023 * 0x1p-24f);
    EXPECT_EQ(bf16_to_f32(0x3F80), 1.0f);
    bf16_to_f32(all.data(), bulk.data(), all.size());
    for (uint32_t i = 0; i < 65536; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(bulk[i]), std::bit_cast<uint32_t>(bf16_to_f32(all[i])))
            << std::hex << i;
}
