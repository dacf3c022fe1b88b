/*
 * Runs a batch of pictures through a vision transformer and returns one tensor of pooled, scaled
 * vectors for each. The parameter list built at load and the lookups made during a run share the
 * same name strings, so a name changed in one must change in the other. A run checks the grids,
 * pads the patches into one batch, adds positions, works out the rotary angles once for all
 * layers, applies the layers, and pools each picture's own rows. The projection to the text width
 * is a separate second step that takes those pooled tensors. Nothing is cached between runs: both
 * steps are const and only read the configuration and the borrowed weight map.
 */
#include "GemmaVisionTower.h"

#include <algorithm>
#include <cmath>

#include "CoreError.h"
#include "Error.h"
#include "GemmaClippable.h"
#include "Ops.h"
#include "Runtime.h"

namespace {

const std::string kTower = "vision_tower.", kEmbed = "embed_vision.";

// Works in place and loops over the size of `x`, so `y` must hold at least as many values.
void multiply(ml::Tensor& x, const ml::Tensor& y) {
    float* a = x.data();
    const float* b = y.data();
    for (size_t i = 0; i < x.size(); ++i) a[i] *= b[i];
}

// Turns every head vector of `x` ([tokens · heads, D]) by its token's angles ([tokens, D]):
// each half of the head rotates its own two quarters.
void rotate(ml::Runtime& rt, ml::Tensor& x, const std::vector<float>& angles, int64_t heads, int64_t D) {
    // D must be a multiple of 4 and the rows of `x` a multiple of `heads`, with the heads of one
    // token in consecutive rows.
    const int64_t q = D / 4, tokens = x.rows() / heads;
    rt.parallel_for(tokens, 16, [&](int64_t first, int64_t last) {
        // Each output needs its partner's old value, which writing into `v` would already have
        // replaced, hence the copy. It is allocated once per chunk of tokens, so threads don't
        // share it.
        std::vector<float> y(static_cast<size_t>(D));
        for (int64_t t = first; t < last; ++t) {
            const float* a = angles.data() + t * D;
            for (int64_t h = 0; h < heads; ++h) {
                float* v = x.row(t * heads + h);
                std::copy_n(v, D, y.data());
                for (int64_t j = 0; j < D; ++j) {
                    // r = (−y₁, y₀, −y₃, y₂) quarter by quarter.
                    const int64_t quarter = j / q, k = j % q;
                    // With D = 8, q = 2: j = 1 takes −y[3] and j = 3 takes y[1]. Both have the
                    // same angle because the frequencies are listed twice per half, so the pair is
                    // truly rotated and keeps its length.
                    const float r = quarter % 2 == 0 ? -y[static_cast<size_t>((quarter + 1) * q + k)]
                                                     : y[static_cast<size_t>((quarter - 1) * q + k)];
                    v[j] = y[static_cast<size_t>(j)] * std::cos(a[j]) + r * std::sin(a[j]);
                }
            }
        }
    });
}

}  // namespace

void GemmaVisionTower::addParameters(const GemmaVisionConfig& c, int64_t textHidden, Parameters& out) {
    const int64_t W = c.hidden, I = c.intermediate, HD = c.heads * c.headDim, p = c.patch;
    auto add = [&](const std::string& name, ml::Shape shape) { out.emplace_back(name, std::move(shape)); };
    auto clippable = [&](const std::string& name, int64_t in, int64_t outDim) {
        gemmaClippableParameters(out, name, in, outDim, c.clipped);
    };
    // A row of input is one flattened patch of three colour channels, so p = 16 gives 768 columns.
    add(kTower + "patch_embedder.input_proj.weight", {W, 3 * p * p});
    // The first half of the table serves columns and the second half rows; forward() reaches the
    // second by adding `positionSize` to the index.
    add(kTower + "patch_embedder.position_embedding_table", {2, c.positionSize, W});
    for (int64_t i = 0; i < c.layerCount; ++i) {
        const std::string l = kTower + "encoder.layers." + std::to_string(i) + ".";
        // The attention width HD is heads · headDim and need not equal W; o_proj brings it back to
        // W so that the result can be added to the layer's input.
        for (const char* proj : {"q_proj", "k_proj", "v_proj"}) clippable(l + "self_attn." + proj, W, HD);
        clippable(l + "self_attn.o_proj", HD, W);
        add(l + "self_attn.q_norm.weight", {c.headDim});
        add(l + "self_attn.k_norm.weight", {c.headDim});
        clippable(l + "mlp.gate_proj", W, I);
        clippable(l + "mlp.up_proj", W, I);
        clippable(l + "mlp.down_proj", I, W);
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm"})
            add(l + norm + ".weight", {W});
    }
    add(kEmbed + "embedding_projection.weight", {textHidden, W});
}

std::vector<float> GemmaVisionTower::angles(int64_t column, int64_t row, int64_t D, float theta) {
    // Example with D = 8 and theta = 100: q = 2 and the frequencies are 1 and 0.1, so column 3,
    // row 2 gives 3, 0.3, 3, 0.3, 2, 0.2, 2, 0.2.
    const int64_t q = D / 4;
    std::vector<float> f(static_cast<size_t>(q));
    for (int64_t i = 0; i < q; ++i)
        f[static_cast<size_t>(i)] =
            1.0f / std::pow(theta, static_cast<float>(2 * i) / static_cast<float>(D / 2));
    std::vector<float> a;
    for (int64_t c : {column, row})
        for (int twice = 0; twice < 2; ++twice)
            for (float fi : f) a.push_back(static_cast<float>(c) * fi);
    return a;
}

GemmaVisionTower::GemmaVisionTower(const GemmaVisionConfig& cfg,
                                   const std::map<std::string, ml::Weight>& weights)
    : m_cfg(cfg), m_weights(weights) {}

// The lookup happens at use, so an absent weight shows up in the middle of a run, not at
// construction, and as ml::Error where bad input gives CoreError.
const ml::Weight& GemmaVisionTower::w(const std::string& name) const {
    auto it = m_weights.find(name);
    if (it == m_weights.end()) throw ml::Error("the vision tower has no weight " + name);
    return it->second;
}

ml::Tensor GemmaVisionTower::clippable(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const {
    return gemmaClippable(rt, x, m_weights, p, m_cfg.clipped);
}

std::vector<ml::Tensor> GemmaVisionTower::forward(ml::Runtime& rt,
                                                  const std::vector<GemmaPatchItem>& items) const {
    const GemmaVisionConfig& c = m_cfg;
    const int64_t W = c.hidden, H = c.heads, D = c.headDim, k = c.poolKernel, cols = 3 * c.patch * c.patch;
    const int64_t N = static_cast<int64_t>(items.size());
    int64_t S = 0;
    // Every item is checked before any work starts, so one bad picture fails the whole batch.
    for (const auto& it : items) {
        if (it.gridH < 1 || it.gridW < 1 || it.gridH % k || it.gridW % k)
            throw CoreError(QStringLiteral("Embedding vision grid %1 × %2 does not pool by %3")
                                .arg(it.gridH)
                                .arg(it.gridW)
                                .arg(k));
        // Without this limit a column past the end of its half of the position table would read an
        // entry meant for rows.
        if (it.gridH > c.positionSize || it.gridW > c.positionSize)
            throw CoreError(QStringLiteral("Image is too large for the vision tower"));
        if (it.patches.rows() != it.gridH * it.gridW || it.patches.cols() != cols)
            throw CoreError(QStringLiteral("Embedding vision patches do not fill a %1 × %2 grid")
                                .arg(it.gridH)
                                .arg(it.gridW));
        S = std::max(S, it.gridH * it.gridW);
    }
    if (N == 0) return {};

    // Patches of every picture, padded to S rows; coordinates and the key mask.
    ml::Tensor x({N * S, cols});
    // Padding rows keep coordinate 0, 0, which is a legal table index, and stay marked as not
    // valid.
    std::vector<int64_t> column(static_cast<size_t>(N * S), 0), row(column.size(), 0);
    std::vector<int32_t> valid(column.size(), 0);
    bool padded = false;
    for (int64_t i = 0; i < N; ++i) {
        const auto& it = items[static_cast<size_t>(i)];
        const int64_t n = it.gridH * it.gridW;
        padded = padded || n < S;
        for (int64_t p = 0; p < n; ++p) {
            const size_t at = static_cast<size_t>(i * S + p);
            // Patches are in reading order: with gridW = 3, patch 7 is at column 1, row 2.
            column[at] = p % it.gridW;
            row[at] = p / it.gridW;
            valid[at] = 1;
            std::copy_n(it.patches.row(p), cols, x.row(i * S + p));
        }
    }
    // Moves pixel values from 0 … 1 to −1 … 1.
    for (float& v : x.values()) v = (v - 0.5f) * 2.0f;
    ml::Tensor h = ml::linear(rt, x, w(kTower + "patch_embedder.input_proj.weight"));
    const ml::Weight& table = w(kTower + "patch_embedder.position_embedding_table");
    std::vector<float> pos(static_cast<size_t>(2 * W));
    std::vector<float> angles;
    angles.reserve(static_cast<size_t>(N * S * D));
    for (int64_t t = 0; t < N * S; ++t) {
        table.decode_rows(column[static_cast<size_t>(t)], 1, pos.data());
        table.decode_rows(c.positionSize + row[static_cast<size_t>(t)], 1, pos.data() + W);
        float* hr = h.row(t);
        for (int64_t j = 0; j < W; ++j)
            hr[j] += pos[static_cast<size_t>(j)] + pos[static_cast<size_t>(W + j)];
        const auto a = GemmaVisionTower::angles(column[static_cast<size_t>(t)], row[static_cast<size_t>(t)],
                                                D, c.ropeTheta);
        angles.insert(angles.end(), a.begin(), a.end());
    }

    ml::KeyMask keys;
    // The mask points into `valid`, which must stay alive and unresized through all layers.
    // Without padding no mask is set.
    if (padded) keys.key_valid = valid.data();
    // The last three numbers are the distances in floats from one picture, token and head to the
    // next.
    const ml::HeadLayout layout{N, S, H, D, S * H * D, H * D, D};
    for (int64_t i = 0; i < c.layerCount; ++i) {
        const std::string l = kTower + "encoder.layers." + std::to_string(i) + ".";
        // The norm works in place, so it gets a copy; `h` itself is still needed for the residual
        // sum.
        ml::Tensor a = h;
        ml::rms_norm(rt, a, w(l + "input_layernorm.weight"), c.eps);
        ml::Tensor q = clippable(rt, a, l + "self_attn.q_proj");
        ml::Tensor kk = clippable(rt, a, l + "self_attn.k_proj");
        ml::Tensor v = clippable(rt, a, l + "self_attn.v_proj");
        // One row per head vector, so that the norms act on each head separately and rotate()
        // finds head h of token t at row t · H + h.
        q.reshape({N * S * H, D});
        kk.reshape({N * S * H, D});
        v.reshape({N * S * H, D});
        ml::rms_norm(rt, q, w(l + "self_attn.q_norm.weight"), c.eps);
        ml::rms_norm(rt, kk, w(l + "self_attn.k_norm.weight"), c.eps);
        // Values are normalised without a learned scale and are not rotated: the rotary position
        // affects only how queries match keys.
        ml::rms_norm(rt, v, {}, c.eps);
        rotate(rt, q, angles, H, D);
        rotate(rt, kk, angles, H, D);
        ml::Tensor o({N * S, H * D});
        // The output uses the same layout as the inputs, so each row of `o` holds a token's heads
        // side by side, as o_proj expects.
        ml::sdpa(rt, q.data(), layout, kk.data(), layout, v.data(), layout, 1.0f, keys, o.data(), layout);
        ml::Tensor back = clippable(rt, o, l + "self_attn.o_proj");
        ml::rms_norm(rt, back, w(l + "post_attention_layernorm.weight"), c.eps);
        h += back;

        // Taken after the attention result was added, so the feed-forward part sees the updated
        // state.
        a = h;
        ml::rms_norm(rt, a, w(l + "pre_feedforward_layernorm.weight"), c.eps);
        ml::Tensor gate = clippable(rt, a, l + "mlp.gate_proj");
        ml::gelu_tanh(rt, gate);
        // Only the gate goes through GELU; the up projection multiplies it unactivated.
        multiply(gate, clippable(rt, a, l + "mlp.up_proj"));
        ml::Tensor f = clippable(rt, gate, l + "mlp.down_proj");
        ml::rms_norm(rt, f, w(l + "post_feedforward_layernorm.weight"), c.eps);
        h += f;
    }

    // k × k mean pooling of each picture's own rows, times √W.
    const float gain = std::sqrt(static_cast<float>(W));
    std::vector<ml::Tensor> out;
    for (int64_t i = 0; i < N; ++i) {
        const auto& it = items[static_cast<size_t>(i)];
        const int64_t ph = it.gridH / k, pw = it.gridW / k;
        ml::Tensor pooled({ph * pw, W});
        for (int64_t r = 0; r < it.gridH; ++r)
            for (int64_t cc = 0; cc < it.gridW; ++cc) {
                // Rows start at i · S, but the loops stop at the picture's own grid, so padding
                // rows never enter a sum.
                const float* src = h.row(i * S + r * it.gridW + cc);
                // With k = 3 and a 6 × 9 grid, pw = 3 and the patch at r = 4, cc = 7 adds to row 1
                // · 3 + 2 = 5.
                float* dst = pooled.row((r / k) * pw + cc / k);
                for (int64_t j = 0; j < W; ++j) dst[j] += src[j];
            }
        // Divides by the patch count and applies the gain in one factor: W = 1024 and k = 4 give
        // 32 / 16 = 2.
        const float scale = gain / static_cast<float>(k * k);
        for (float& v : pooled.values()) v *= scale;
        out.push_back(std::move(pooled));
    }
    return out;
}

std::vector<ml::Tensor> GemmaVisionTower::embed(ml::Runtime& rt,
                                                const std::vector<ml::Tensor>& outputs) const {
    std::vector<ml::Tensor> out;
    // Taken by value because the norm works in place and the caller's tensors must stay unchanged.
    for (ml::Tensor t : outputs) {
        ml::rms_norm(rt, t, {}, m_cfg.eps);
        out.push_back(ml::linear(rt, t, w(kEmbed + "embedding_projection.weight")));
    }
    return out;
}
