/*
 * Turns token ids, optionally mixed with picture features, into one vector per batch row. A caller
 * with pictures gets their features from imageFeatures() and hands them to forward(), which embeds
 * the ids, puts the features in, runs encode() and averages the result. encode() calls attention()
 * once per layer. Batch and length are flattened throughout: position i of row b is tensor row b *
 * length + i. Weights are fetched by name through w(), so the names listed in parameters() must
 * match those used in encode() and attention().
 */
#include "GemmaTextModel.h"

#include <cmath>

#include "CoreError.h"
#include "Error.h"
#include "Ops.h"
#include "Runtime.h"

namespace {

const std::string kText = "language_model.";

// Columns [first, first + count) of every row of x.
ml::Tensor columns(const ml::Tensor& x, int64_t first, int64_t count) {
    ml::Tensor out({x.rows(), count});
    for (int64_t r = 0; r < x.rows(); ++r) std::copy_n(x.row(r) + first, count, out.row(r));
    return out;
}

void scale(ml::Tensor& x, float s) {
    for (float& v : x.values()) v *= s;
}

// The bound comes from x alone, so y must hold at least as many values, in the same layout.
void multiply(ml::Tensor& x, const ml::Tensor& y) {
    float* a = x.data();
    const float* b = y.data();
    for (size_t i = 0; i < x.size(); ++i) a[i] *= b[i];
}

}  // namespace

// Weight matrices are listed as [output width, input width]. A name or shape changed here has to
// change where the weight is used as well.
GemmaEmbedModel::Parameters GemmaEmbedModel::parameters(const GemmaEmbedConfig& cfg) {
    const GemmaTextConfig& t = cfg.text;
    const int64_t W = t.hidden, N = t.layerCount, P = t.pleWidth, I = t.intermediate, H = t.heads;
    Parameters out;
    auto add = [&](const std::string& name, ml::Shape shape) {
        out.emplace_back(kText + name, std::move(shape));
    };
    add("embed_tokens.weight", {t.vocabSize, W});
    // One matrix makes the extra inputs of all layers at once, P columns for each of the N layers;
    // encode() cuts out each layer's part.
    add("ple.per_layer_model_projection.weight", {N * P, W});
    add("ple.per_layer_projection_norm.weight", {P});
    for (int64_t i = 0; i < N; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        // Head width and the number of key/value heads can differ per layer, while the number of
        // query heads H is the same for all.
        const int64_t D = t.headDims[i], K = t.kvHeads[i];
        add(p + "self_attn.q_proj.weight", {H * D, W});
        add(p + "self_attn.k_proj.weight", {K * D, W});
        add(p + "self_attn.v_proj.weight", {K * D, W});
        add(p + "self_attn.o_proj.weight", {W, H * D});
        // The norms have the width of a single head, so one weight serves all heads of a layer.
        // Values have no such weight; attention() normalises them without one.
        add(p + "self_attn.q_norm.weight", {D});
        add(p + "self_attn.k_norm.weight", {D});
        add(p + "mlp.gate_proj.weight", {I, W});
        add(p + "mlp.up_proj.weight", {I, W});
        add(p + "mlp.down_proj.weight", {W, I});
        for (const char* norm : {"input_layernorm", "post_attention_layernorm", "pre_feedforward_layernorm",
                                 "post_feedforward_layernorm"})
            add(p + norm + ".weight", {W});
        add(p + "ple_block.per_layer_input_gate.weight", {P, W});
        add(p + "ple_block.per_layer_projection.weight", {W, P});
        add(p + "ple_block.post_per_layer_input_norm.weight", {W});
        add(p + "layer_scalar", {1});
    }
    add("norm.weight", {W});
    add("embedding_projection.weight", {t.embeddingDim, W});
    if (cfg.vision) GemmaVisionTower::addParameters(*cfg.vision, W, out);
    return out;
}

GemmaEmbedModel::GemmaEmbedModel(GemmaEmbedConfig cfg, std::map<std::string, ml::Weight> weights)
    : m_cfg(std::move(cfg)), m_weights(std::move(weights)) {
    // Uses the members, because the constructor's parameters have already been moved from.
    if (m_cfg.vision) m_vision = std::make_unique<GemmaVisionTower>(*m_cfg.vision, m_weights);
}

std::optional<std::vector<ml::Tensor>> GemmaEmbedModel::imageFeatures(
    ml::Runtime& rt, const std::vector<GemmaPatchItem>& items) const {
    if (!m_vision) return std::nullopt;
    return m_vision->embed(rt, m_vision->forward(rt, items));
}

// The prefix is added here, so callers pass the short name. The returned reference points into
// m_weights, which no method changes, so it holds for the model's lifetime.
const ml::Weight& GemmaEmbedModel::w(const std::string& name) const {
    auto it = m_weights.find(kText + name);
    if (it == m_weights.end()) throw ml::Error("the network has no weight " + kText + name);
    return it->second;
}

ml::Tensor GemmaEmbedModel::forward(ml::Runtime& rt, std::span<const int32_t> ids,
                                    std::span<const int32_t> mask, int64_t batch, int64_t length,
                                    std::optional<int32_t> placeholder, const ml::Tensor* features) const {
    if (static_cast<int64_t>(ids.size()) != batch * length || mask.size() != ids.size())
        throw ml::Error("embedding batch: ids and mask do not fill [" + std::to_string(batch) + ", " +
                        std::to_string(length) + "]");
    const GemmaTextConfig& t = m_cfg.text;
    // Placeholder positions are never looked up in the table.
    std::vector<int32_t> lookup(ids.begin(), ids.end());
    // Image and audio ids are swapped for the padding id before the range check, so they may lie
    // outside the table without causing an error.
    for (int32_t& id : lookup) {
        if (id == m_cfg.imageTokenId || id == m_cfg.audioTokenId) id = static_cast<int32_t>(t.padId);
        if (id < 0 || id >= t.vocabSize)
            throw CoreError(QStringLiteral("Embedding token id %1 is outside the vocabulary").arg(id));
    }
    ml::Tensor h = ml::embedding_rows(w("embed_tokens.weight"), lookup);
    // Must come before the features are copied in: token embeddings are scaled by the root of the
    // hidden width, while the picture rows go in as they are.
    scale(h, std::sqrt(static_cast<float>(t.hidden)));
    if (placeholder && features) {
        int64_t k = 0;
        // Compares with the original ids, since the lookup copy no longer contains the
        // placeholder. For ids 5, X, X, 7 with X as placeholder, feature rows 0 and 1 replace rows
        // 1 and 2 of h.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (ids[i] != *placeholder) continue;
            if (k >= features->rows() || features->cols() != t.hidden)
                throw ml::Error("embedding batch: more placeholders than soft tokens");
            std::copy_n(features->row(k++), t.hidden, h.row(static_cast<int64_t>(i)));
        }
        // Leftover feature rows mean that text and pictures don't belong together, so this is an
        // error rather than a silent loss.
        if (k != features->rows()) throw ml::Error("embedding batch: fewer placeholders than soft tokens");
    }
    ml::Tensor out = encode(rt, std::move(h), mask, batch, length);

    const int64_t E = t.embeddingDim;
    ml::Tensor pooled({batch, E});
    for (int64_t b = 0; b < batch; ++b) {
        // Sums are kept in double so that long rows lose little precision. With a mask of 1, 1, 0
        // the first two rows are added and divided by 2.
        double count = 0;
        std::vector<double> sum(static_cast<size_t>(E), 0.0);
        for (int64_t i = 0; i < length; ++i) {
            const float m = static_cast<float>(mask[b * length + i]);
            if (m == 0) continue;
            count += m;
            const float* row = out.row(b * length + i);
            for (int64_t e = 0; e < E; ++e) sum[e] += static_cast<double>(row[e]) * m;
        }
        // The floor avoids 0 / 0: a row made up only of filler gives a zero vector.
        for (int64_t e = 0; e < E; ++e) pooled.row(b)[e] = static_cast<float>(sum[e] / std::max(count, 1e-9));
    }
    return pooled;
}

ml::Tensor GemmaEmbedModel::encode(ml::Runtime& rt, ml::Tensor h, std::span<const int32_t> mask,
                                   int64_t batch, int64_t length) const {
    const GemmaTextConfig& t = m_cfg.text;
    // The extra inputs are computed from h as it enters the first layer, picture features
    // included, and don't change as the layers update h.
    const int64_t N = t.layerCount, P = t.pleWidth;
    // Per-layer inputs [B·L, N·P], normalised per layer.
    ml::Tensor perLayer = ml::linear(rt, h, w("ple.per_layer_model_projection.weight"));
    scale(perLayer, 1.0f / std::sqrt(static_cast<float>(t.hidden)));
    // Reshaped so that each row holds one layer's P values for one position; the norm then treats
    // every layer's part separately. The second reshape puts all layers of a position back in one
    // row.
    perLayer.reshape({batch * length * N, P});
    ml::rms_norm(rt, perLayer, w("ple.per_layer_projection_norm.weight"), t.eps);
    perLayer.reshape({batch * length, N * P});

    // The rotary tables of this length, one per head width and base: the layers share a few.
    std::map<std::pair<int64_t, float>, ml::Rope> ropes;
    // Each pass adds three results to h in turn: attention, the gated feed-forward part and the
    // gated per-layer input. Each one reads the h that the previous one updated, so their order
    // matters.
    for (int64_t i = 0; i < N; ++i) {
        const std::string p = "layers." + std::to_string(i) + ".";
        const size_t layer = static_cast<size_t>(i);
        const int64_t D = t.headDims[layer];
        const ml::Rope& rope =
            ropes.try_emplace({D, t.theta(layer)}, length, D, t.theta(layer)).first->second;
        // A copy, because the norm works in place and h itself must stay unnormalised for the
        // addition below.
        ml::Tensor x = h;
        ml::rms_norm(rt, x, w(p + "input_layernorm.weight"), t.eps);
        ml::Tensor a = attention(rt, x, p + "self_attn.", layer, rope, mask, batch, length);
        ml::rms_norm(rt, a, w(p + "post_attention_layernorm.weight"), t.eps);
        h += a;

        x = h;
        ml::rms_norm(rt, x, w(p + "pre_feedforward_layernorm.weight"), t.eps);
        // Both projections read the same input and so run in one call. The first goes through GELU
        // and then scales the second element by element.
        const ml::Weight* mlp[] = {&w(p + "mlp.gate_proj.weight"), &w(p + "mlp.up_proj.weight")};
        std::vector<ml::Tensor> gateUp = ml::linears(rt, x, mlp);
        ml::Tensor& gate = gateUp[0];
        ml::gelu_tanh(rt, gate);
        multiply(gate, gateUp[1]);
        ml::Tensor f = ml::linear(rt, gate, w(p + "mlp.down_proj.weight"));
        ml::rms_norm(rt, f, w(p + "post_feedforward_layernorm.weight"), t.eps);
        h += f;

        // h is narrowed to P values, which after GELU weight this layer's slice of the extra
        // input. With P = 4, layer 1 takes columns 4 to 7.
        ml::Tensor g = ml::linear(rt, h, w(p + "ple_block.per_layer_input_gate.weight"));
        ml::gelu_tanh(rt, g);
        multiply(g, columns(perLayer, i * P, P));
        ml::Tensor back = ml::linear(rt, g, w(p + "ple_block.per_layer_projection.weight"));
        ml::rms_norm(rt, back, w(p + "ple_block.post_per_layer_input_norm.weight"), t.eps);
        h += back;
        // Scales the whole running state, not just what this layer added, so it has to follow all
        // three additions.
        scale(h, w(p + "layer_scalar").to_tensor().data()[0]);
    }
    ml::rms_norm(rt, h, w("norm.weight"), t.eps);
    ml::Tensor out = ml::linear(rt, h, w("embedding_projection.weight"));
    out.reshape({batch * length, t.embeddingDim});
    return out;
}

ml::Tensor GemmaEmbedModel::attention(ml::Runtime& rt, const ml::Tensor& x, const std::string& p,
                                      size_t layer, const ml::Rope& rope, std::span<const int32_t> mask,
                                      int64_t batch, int64_t length) const {
    const GemmaTextConfig& t = m_cfg.text;
    const int64_t H = t.heads, K = t.kvHeads[layer], D = t.headDims[layer], rows = batch * length;
    const ml::Weight* projections[] = {&w(p + "q_proj.weight"), &w(p + "k_proj.weight"),
                                       &w(p + "v_proj.weight")};
    std::vector<ml::Tensor> qkv = ml::linears(rt, x, projections);
    ml::Tensor &q = qkv[0], &k = qkv[1], &v = qkv[2];
    // One row per head, so that the norms below work on each head's D values rather than on all
    // heads together.
    q.reshape({rows * H, D});
    k.reshape({rows * K, D});
    v.reshape({rows * K, D});
    ml::rms_norm(rt, q, w(p + "q_norm.weight"), t.eps);
    ml::rms_norm(rt, k, w(p + "k_norm.weight"), t.eps);
    ml::rms_norm(rt, v, {}, t.eps);

    // The last three numbers are steps counted in floats: from one batch row to the next, from one
    // position to the next, and from one head to the next. With 4 heads of width 64, the next head
    // is 64 floats on and the next position 256.
    auto layout = [&](int64_t heads) {
        return ml::HeadLayout{batch, length, heads, D, length * heads * D, heads * D, D};
    };
    const ml::HeadLayout ql = layout(H), kl = layout(K);
    // Only queries and keys are rotated. Position thus affects which values are attended to, not
    // the values themselves.
    ml::rope_half(rt, q.data(), ql, rope);
    ml::rope_half(rt, k.data(), kl, rope);

    ml::KeyMask keys;
    // Filler positions are masked out as keys, so they don't influence real tokens. They still get
    // output rows of their own, which the pooling in forward() skips.
    keys.key_valid = mask.data();
    // The window only bites when the row is longer than it.
    if (t.layerTypes[layer] == "sliding_attention" && t.slidingWindow < length) keys.window = t.slidingWindow;
    // Collects the output of all query heads side by side for each position, H * D wide, which the
    // last projection brings back to the hidden width.
    ml::Tensor o({rows, H * D});
    ml::sdpa(rt, q.data(), ql, k.data(), kl, v.data(), kl, 1.0f, keys, o.data(), ql);
    return ml::linear(rt, o, w(p + "o_proj.weight"));
}
