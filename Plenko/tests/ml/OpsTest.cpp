#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

#include "Error.h"
#include "Half.h"
#include "Ops.h"

using namespace ml;

namespace {

std::vector<float> random_values(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(gen);
    return v;
}

Weight halves(Shape shape, unsigned seed) {
    std::vector<uint16_t> h;
    for (float x : random_values(element_count(shape), seed)) h.push_back(f32_to_f16(x));
    return Weight::from_f16(std::move(shape), std::move(h));
}

}  // namespace

// Sizes cross the tile (128 output rows) and block (512 input rows) edges, and a short input (a
// query's rows, up to 64) takes the row-by-row path, here with every remainder of its blocks of
// input rows and a last group of fewer weight rows; 64 and 65 rows sit either side of that path's
// edge. The half weight and its decoded float copy give the same result as a plain double loop.
TEST(OpsTest, LinearMatchesAPlainLoopForHalfAndFloatWeights) {
    Runtime rt(3);
    const int64_t in = 37, out = 260;
    Weight w = halves({out, in}, 2), b = halves({out}, 3);
    const Tensor wf = w.to_tensor(), bf = b.to_tensor();
    for (const Shape& shape :
         {Shape{3, 200, in}, Shape{5, in}, Shape{2, 32, in}, Shape{65, in}, Shape{1, in}}) {
        const int64_t m = static_cast<int64_t>(element_count(shape)) / in;
        Tensor x(shape, random_values(static_cast<size_t>(m * in), 1));
        for (const Weight& weight :
             {w, Weight::from_f32({out, in}, {wf.values().begin(), wf.values().end()})}) {
            Tensor y = linear(rt, x, weight, b);
            Shape want = shape;
            want.back() = out;
            ASSERT_EQ(y.shape(), want);
            for (int64_t r = 0; r < m; ++r)
                for (int64_t c = 0; c < out; ++c) {
                    double s = bf.data()[c];
                    for (int64_t i = 0; i < in; ++i) s += double(x.row(r)[i]) * wf.row(c)[i];
                    ASSERT_NEAR(y.row(r)[c], s, 1e-5) << m << " rows: " << r << "," << c;
                }
        }
    }
    EXPECT_THROW(linear(rt, Tensor({2, 5}), w), Error);

    // Several weights in one step give each one's product, for a short input and a long one.
    const Weight small = halves({9, in}, 4);
    const Weight* both[] = {&w, &small};
    for (int64_t m : {6, 40}) {
        const Tensor x({m, in}, random_values(static_cast<size_t>(m * in), 5));
        const std::vector<Tensor> ys = linears(rt, x, both);
        ASSERT_EQ(ys.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const Tensor one = linear(rt, x, *both[i]);
            ASSERT_EQ(ys[i].shape(), one.shape());
            for (size_t j = 0; j < one.size(); ++j)
                ASSERT_NEAR(ys[i].values()[j], one.values()[j], 1e-6) << m;
        }
    }
    EXPECT_THROW(linears(rt, Tensor({2, 5}), both), Error);
}

TEST(OpsTest, NormsAndActivations) {
    Runtime rt(2);
    Tensor x({2, 4}, {1, 2, 3, 4, -1, -1, -1, -1});
    layer_norm(rt, x, Weight::from_f32({4}, {1, 2, 1, 1}), Weight::from_f32({4}, {0, 0, 0, 0.5f}), 0.0f);
    const float s = 1 / std::sqrt(1.25f);
    EXPECT_NEAR(x.row(0)[0], -1.5f * s, 1e-6);
    EXPECT_NEAR(x.row(0)[1], -0.5f * s * 2, 1e-6);
    EXPECT_NEAR(x.row(0)[3], 1.5f * s + 0.5f, 1e-6);
    EXPECT_TRUE(std::isnan(x.row(1)[0]));  // zero variance with eps 0: the formula's own result

    Tensor g({1, 4}, {1, -3, 2, 5});
    Tensor y = gated_gelu(rt, g);
    EXPECT_NEAR(y.row(0)[0], 0.8413447f * 2, 1e-6);
    EXPECT_NEAR(y.row(0)[1], -0.0040496f * 5, 1e-6);

    Tensor p({1, 3}, {1000, 1000, 999});  // large values: the maximum is subtracted first
    softmax(p);
    EXPECT_NEAR(p.row(0)[0], 0.4223188, 1e-6);
    EXPECT_NEAR(p.row(0)[2], 0.1553624, 1e-6);
}

TEST(OpsTest, EmbeddingRowsAndGatherCheckTheirIndices) {
    Weight table = Weight::from_f32({3, 2}, {0, 1, 10, 11, 20, 21});
    Tensor rows = embedding_rows(table, std::vector<int32_t>{2, 0});
    EXPECT_EQ(rows.values()[0], 20);
    EXPECT_EQ(rows.values()[3], 1);
    EXPECT_THROW(embedding_rows(table, std::vector<int32_t>{3}), Error);
    EXPECT_THROW(embedding_rows(table, std::vector<int32_t>{-1}), Error);
    Tensor picked = gather_rows(rows, std::vector<int64_t>{1});
    EXPECT_EQ(picked.values()[1], 1);
    EXPECT_THROW(gather_rows(rows, std::vector<int64_t>{2}), Error);
}

// Pair (k, k + D/2) turns by p·base^(−2k/D) at position p; position 0 stays as it is.
TEST(OpsTest, RotaryEmbeddingTurnsHalvesByPosition) {
    Runtime rt(2);
    const int64_t L = 5, H = 2, D = 8;
    std::vector<float> v = random_values(static_cast<size_t>(L * H * D), 7), orig = v;
    Rope rope(L, D, 10000.0);
    rope_half(rt, v.data(), HeadLayout::packed(1, L, H, D, 1), rope);
    for (int64_t p = 0; p < L; ++p)
        for (int64_t h = 0; h < H; ++h)
            for (int64_t k = 0; k < D / 2; ++k) {
                const double a = p * std::pow(10000.0, -2.0 * k / D);
                const float* o = orig.data() + (p * H + h) * D;
                const float* r = v.data() + (p * H + h) * D;
                EXPECT_NEAR(r[k], o[k] * std::cos(a) - o[k + D / 2] * std::sin(a), 1e-6);
                EXPECT_NEAR(r[k + D / 2], o[k] * std::sin(a) + o[k + D / 2] * std::cos(a), 1e-6);
            }
}

namespace {

// Attention the slow way: scores in double with 0 / −10000 added from the mask's rule.
std::vector<double> additive_attention(const std::vector<float>& qkv, int64_t B, int64_t L, int64_t H,
                                       int64_t D, const std::vector<int32_t>& valid, int64_t window) {
    std::vector<double> out(static_cast<size_t>(B * L * H * D));
    auto at = [&](int64_t b, int64_t t, int64_t part, int64_t h) {
        return &qkv[((b * L + t) * 3 + part) * H * D + h * D];
    };
    for (int64_t b = 0; b < B; ++b)
        for (int64_t h = 0; h < H; ++h)
            for (int64_t i = 0; i < L; ++i) {
                std::vector<double> s(L);
                double top = -1e300;
                for (int64_t j = 0; j < L; ++j) {
                    double dot = 0;
                    for (int64_t d = 0; d < D; ++d) dot += double(at(b, i, 0, h)[d]) * at(b, j, 1, h)[d];
                    bool keep = valid[b * L + j] > 0;
                    if (window >= 0) keep = keep && (std::abs(i - j) <= window || valid[b * L + i] == 0);
                    s[j] = dot / std::sqrt(double(D)) + (keep ? 0 : -10000);
                    top = std::max(top, s[j]);
                }
                double sum = 0;
                for (double& e : s) sum += (e = std::exp(e - top));
                for (int64_t d = 0; d < D; ++d) {
                    double acc = 0;
                    for (int64_t j = 0; j < L; ++j) acc += s[j] / sum * at(b, j, 2, h)[d];
                    out[((b * L + i) * H + h) * D + d] = acc;
                }
            }
    return out;
}

}  // namespace

// The mask predicates inside sdpa give what the 0 / −10000 additive mask gives, for full and
// windowed attention, with a padded second row whose padding queries see every real key.
TEST(OpsTest, AttentionEqualsTheAdditiveMaskForm) {
    Runtime rt(4);
    const int64_t B = 2, L = 19, H = 2, D = 8;
    std::vector<float> qkv = random_values(static_cast<size_t>(B * L * 3 * H * D), 11);
    std::vector<int32_t> valid(B * L, 1);
    for (int64_t j = 12; j < L; ++j) valid[L + j] = 0;
    for (int64_t window : {-1, 0, 3}) {
        std::vector<float> out(static_cast<size_t>(B * L * H * D));
        const HeadLayout pl = HeadLayout::packed(B, L, H, D, 3);
        sdpa(rt, qkv.data(), pl, qkv.data() + H * D, pl, qkv.data() + 2 * H * D, pl, 1 / std::sqrt(float(D)),
             KeyMask{valid.data(), window}, out.data(), HeadLayout::packed(B, L, H, D, 1));
        std::vector<double> want = additive_attention(qkv, B, L, H, D, valid, window);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], want[i], 1e-5) << "window " << window << " at " << i;
    }
}

// With equal scores every visible key gets the same weight, and a one-hot value per position
// shows which keys a query sees: token 100 of 200 with window 64 sees 36 … 164 only.
TEST(OpsTest, SlidingWindowSeesItsNeighboursOnly) {
    Runtime rt(4);
    const int64_t L = 200, D = 256;
    std::vector<float> q(L * D, 0.0f), v(L * D, 0.0f);
    for (int64_t j = 0; j < L; ++j) v[j * D + j] = 1.0f;
    std::vector<int32_t> valid(L, 1);
    for (int64_t j = 190; j < L; ++j) valid[j] = 0;
    std::vector<float> out(L * D);
    const HeadLayout l = HeadLayout::packed(1, L, 1, D, 1);
    sdpa(rt, q.data(), l, q.data(), l, v.data(), l, 1.0f, KeyMask{valid.data(), 64}, out.data(), l);
    for (int64_t j = 0; j < L; ++j)
        EXPECT_FLOAT_EQ(out[100 * D + j], j >= 36 && j <= 164 ? 1.0f / 129 : 0.0f) << j;
    // A padding query (195) sees every real key and none of the padding.
    for (int64_t j = 0; j < L; ++j) EXPECT_FLOAT_EQ(out[195 * D + j], j < 190 ? 1.0f / 190 : 0.0f) << j;
    // Without a window, token 100 sees every real key.
    sdpa(rt, q.data(), l, q.data(), l, v.data(), l, 1.0f, KeyMask{valid.data(), -1}, out.data(), l);
    EXPECT_FLOAT_EQ(out[100 * D + 0], 1.0f / 190);
    EXPECT_FLOAT_EQ(out[100 * D + 195], 0.0f);
}

TEST(OpsTest, RmsNormAndTanhGelu) {
    Runtime rt(2);
    // Rows [3, 4] and [0, 0]: root mean square 3.5355 and 0 (eps keeps the second finite).
    Tensor x({2, 2}, {3, 4, 0, 0});
    Tensor plain = x;
    rms_norm(rt, plain, {}, 1e-6f);
    EXPECT_NEAR(plain.values()[0], 3 / std::sqrt(12.5), 1e-6);
    EXPECT_NEAR(plain.values()[1], 4 / std::sqrt(12.5), 1e-6);
    EXPECT_EQ(plain.values()[3], 0.0f);
    rms_norm(rt, x, Weight::from_f32({2}, {2, -1}), 1e-6f);
    EXPECT_NEAR(x.values()[0], 6 / std::sqrt(12.5), 1e-6);
    EXPECT_NEAR(x.values()[1], -4 / std::sqrt(12.5), 1e-6);
    EXPECT_THROW(rms_norm(rt, x, Weight::from_f32({3}, {1, 1, 1}), 1e-6f), Error);

    Tensor g({4}, {-3, 0, 1, 2});
    gelu_tanh(rt, g);
    const double k = std::sqrt(2 / M_PI);
    for (int i = 0; i < 4; ++i) {
        const double v = std::vector<double>{-3, 0, 1, 2}[i];
        EXPECT_NEAR(g.values()[i], 0.5 * v * (1 + std::tanh(k * (v + 0.044715 * v * v * v))), 1e-6);
    }
}

namespace {

// Packs `q` (rows of `cols` integers of `bits` bits) bit by bit into 32-bit words, low bits first.
std::vector<uint32_t> pack_bits(const std::vector<uint32_t>& q, int64_t cols, int bits) {
    const int64_t rows = static_cast<int64_t>(q.size()) / cols, words = cols * bits / 32;
    std::vector<uint32_t> w(static_cast<size_t>(rows * words), 0);
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t j = 0; j < cols; ++j)
            for (int k = 0; k < bits; ++k)
                if ((q[r * cols + j] >> k) & 1u) {
                    const int64_t bit = j * bits + k;
                    w[r * words + bit / 32] |= 1u << (bit % 32);
                }
    return w;
}

Weight affine(const std::vector<uint32_t>& words, Shape shape, int bits, int64_t group, const Weight& scales,
              const Weight& biases) {
    auto owned = std::make_shared<const std::vector<uint32_t>>(words);
    return Weight::affine(std::move(shape), owned->data(), owned, bits, group, scales, biases);
}

}  // namespace

// Rows whose integers straddle word edges (3, 5, 6 bits) decode as scale·q + bias per group; the
// 3-bit row 0, 1, …, 7, 0, 1, … is spelled out word by word.
TEST(OpsTest, AffineWeightsReadEachRowAsOneBitStream) {
    const std::vector<uint32_t> threeBit = {0x88fac688u, 0xc688fac6u, 0xfac688fau};
    std::vector<uint32_t> counting(32);
    for (uint32_t j = 0; j < 32; ++j) counting[j] = j % 8;
    EXPECT_EQ(pack_bits(counting, 32, 3), threeBit);
    // Eight bits in groups of 20 leave a tail after each run of eight values.
    for (auto [bits, cols, group] :
         {std::tuple<int, int64_t, int64_t>{3, 64, 32}, {5, 64, 32}, {6, 64, 32}, {8, 60, 20}}) {
        std::vector<uint32_t> q(static_cast<size_t>(2 * cols));
        for (size_t i = 0; i < q.size(); ++i) q[i] = static_cast<uint32_t>((i * 7 + i / 5) % (1u << bits));
        const int64_t per = cols / group;
        const std::vector<float> s6 = {0.5f, -0.25f, 2.0f, 1.0f, 0.125f, 4.0f},
                                 b6 = {1.0f, 2.0f, -3.0f, 0.0f, 0.5f, -1.0f};
        const Weight scales = Weight::from_f32({2, per}, {s6.begin(), s6.begin() + 2 * per});
        const Weight biases = Weight::from_f32({2, per}, {b6.begin(), b6.begin() + 2 * per});
        const Weight w = affine(pack_bits(q, cols, bits), {2, cols}, bits, group, scales, biases);
        EXPECT_EQ(w.bits(), bits);
        const Tensor t = w.to_tensor();
        for (int64_t r = 0; r < 2; ++r)
            for (int64_t j = 0; j < cols; ++j) {
                const int64_t g = r * per + j / group;
                ASSERT_EQ(t.row(r)[j],
                          scales.f32()[g] * static_cast<float>(q[r * cols + j]) + biases.f32()[g])
                    << bits << " bits, " << r << "," << j;
            }
        // A table decodes only the rows it is asked for.
        const Tensor row1 = embedding_rows(w, std::vector<int32_t>{1});
        EXPECT_EQ(std::vector<float>(row1.values().begin(), row1.values().end()),
                  std::vector<float>(t.row(1), t.row(1) + cols));
    }
    const Weight s = Weight::from_f32({2, 1}, {1, 1});
    EXPECT_THROW(affine(std::vector<uint32_t>(14), {2, 64}, 7, 64, s, s), Error);
    EXPECT_THROW(affine(std::vector<uint32_t>(16), {2, 64}, 4, 32, s, s), Error);
}

// Every width in groups of 32, 64 and 128 with half and bfloat16 scales: the quantised linear
// equals the float linear over the dequantised weight, tiled (7 rows, crossing the 64-row
// output tiles) and for one row, where the packed integers are read directly.
TEST(OpsTest, QuantisedLinearEqualsFloatsOverTheDequantisedWeight) {
    Runtime rt(3);
    const int64_t in = 256, out = 70;
    std::mt19937 gen(5);
    const Tensor x({7, in}, random_values(static_cast<size_t>(7 * in), 6));
    const Tensor one({1, in}, std::vector<float>(x.row(3), x.row(3) + in));
    const Weight bias = halves({out}, 7);
    for (int bits : {2, 3, 4, 5, 6, 8})
        for (int64_t group : {32, 64, 128}) {
            std::vector<uint32_t> words(static_cast<size_t>(out * in * bits / 32));
            for (uint32_t& w : words) w = static_cast<uint32_t>(gen());
            const int64_t groups = out * in / group;
            std::vector<uint16_t> sc, bi;
            for (float v : random_values(static_cast<size_t>(groups), 8 + bits))
                sc.push_back(f32_to_f16(v * 0.02f));
            for (float v : random_values(static_cast<size_t>(groups), 9 + bits)) bi.push_back(f32_to_f16(v));
            const Weight scales = Weight::from_f16({out, in / group}, sc);
            auto bfBiases = std::make_shared<const std::vector<uint16_t>>(bi);
            const Weight biases = Weight::view_bf16({out, in / group}, bfBiases->data(), bfBiases);
            const Weight q = affine(words, {out, in}, bits, group, scales, biases);
            const Tensor deq = q.to_tensor();
            const Weight f = Weight::from_f32({out, in}, {deq.values().begin(), deq.values().end()});
            const Tensor yq = linear(rt, x, q, bias), yf = linear(rt, x, f, bias);
            for (size_t i = 0; i < yq.size(); ++i)
                ASSERT_NEAR(yq.values()[i], yf.values()[i], 1e-5 * std::max(1.0f, std::abs(yf.values()[i])))
                    << bits << " bits, group " << group << ", value " << i;
            const Tensor y1 = linear(rt, one, q, bias);
            for (int64_t c = 0; c < out; ++c)
                ASSERT_NEAR(y1.values()[c], yq.row(3)[c], 1e-5 * std::max(1.0f, std::abs(yq.row(3)[c])))
                    << bits << " bits, group " << group << ", one row, output " << c;
        }
}
