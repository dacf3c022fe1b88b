/*
 * Scores the answer options and the action for a batch of tokenised questions. The constructor
 * lists parameter names and shapes from the two configurations, setWeights accepts just a map that
 * fits that list, and the forward pass looks weights up by the same names. In run, the batch rows
 * become segments of one long token matrix, encode turns ids into hidden states, the head layers
 * refine them, and scores and logits are read from chosen positions. Attention works on one
 * segment at a time, so rows don't see each other. Weights must be set before run, or the first
 * lookup throws.
 */
#include "IlvoModel.h"

#include <algorithm>
#include <cmath>

#include "Error.h"
#include "Ops.h"

using ml::Shape;
using ml::Tensor;

namespace {

// Far enough below ordinary scores that exp underflows to 0 in a float, so a padding slot takes no
// share of the softmax, yet still a finite number.
constexpr float kMasked = -10000.0f;
// Used by the head layers and the scorer's norm; the encoder's norms take theirs from the
// configuration.
constexpr float kHeadEps = 1e-5f;

// layer("head", 0) gives "head.layers.0."; the closing dot lets callers append the parameter's own
// name.
std::string layer(const char* stack, int64_t i) {
    return std::string(stack) + ".layers." + std::to_string(i) + ".";
}

}  // namespace

// encode and run build these names again as strings, so a renamed or added parameter has to change
// in both places. A bias that the configuration switches off is not listed, and optional() then
// yields an empty weight for it.
IlvoDecisionModel::IlvoDecisionModel(const IlvoEncoderConfig& e, const IlvoAgentConfig& a,
                                     ml::Runtime& runtime)
    : m_encoder(e), m_agent(a), m_runtime(runtime) {
    const int64_t h = e.hidden, f = e.intermediate;
    auto add = [&](std::string name, Shape shape) {
        m_parameters.emplace_back(std::move(name), std::move(shape));
    };
    auto encoderNorm = [&](const std::string& p) {
        add(p + ".weight", {h});
        if (e.normBias) add(p + ".bias", {h});
    };
    auto linear = [&](const std::string& p, int64_t out, int64_t in, bool bias) {
        add(p + ".weight", {out, in});
        if (bias) add(p + ".bias", {out});
    };
    add("encoder.embeddings.tok_embeddings.weight", {e.vocabSize, h});
    encoderNorm("encoder.embeddings.norm");
    for (int64_t i = 0; i < e.layerCount; ++i) {
        const std::string p = layer("encoder", i);
        // encode skips this norm for layer 0 as well; a weight map that carried one would be
        // refused by setWeights as too large.
        if (i > 0) encoderNorm(p + "attn_norm");
        // Query, key and value come out of one matrix side by side, hence 3h outputs.
        linear(p + "attn.Wqkv", 3 * h, h, e.attentionBias);
        linear(p + "attn.Wo", h, h, e.attentionBias);
        encoderNorm(p + "mlp_norm");
        // Twice the feed-forward width, because the gated GELU uses one half to gate the other; Wo
        // below therefore takes f inputs.
        linear(p + "mlp.Wi", 2 * f, h, e.mlpBias);
        linear(p + "mlp.Wo", h, f, e.mlpBias);
    }
    encoderNorm("encoder.final_norm");
    for (int64_t j = 0; j < a.headLayers; ++j) {
        const std::string p = layer("head", j);
        linear(p + "self_attn.in_proj", 3 * h, h, true);
        linear(p + "self_attn.out_proj", h, h, true);
        add(p + "norm1.weight", {h});
        add(p + "norm1.bias", {h});
        add(p + "norm2.weight", {h});
        add(p + "norm2.bias", {h});
        linear(p + "linear1", 4 * h, h, true);
        linear(p + "linear2", h, 4 * h, true);
    }
    add("type_emb.weight", {3, h});
    add("scorer.layers.0.weight", {h});
    add("scorer.layers.0.bias", {h});
    linear("scorer.layers.1", h, h, true);
    linear("scorer.layers.3", 1, h, true);
    // The 4 extra inputs are the score statistics that run writes behind the h values of the
    // sentence vector.
    linear("act_head.layers.0", 256, h + 4, true);
    linear("act_head.layers.2", a.actOutputs, 256, true);
    add("temperature", {3});
}

// All checks come before the assignment, so a throw leaves the weights set earlier in place.
void IlvoDecisionModel::setWeights(std::map<std::string, ml::Weight> weights) {
    for (const auto& [name, shape] : m_parameters) {
        auto it = weights.find(name);
        if (it == weights.end() || it->second.shape() != shape)
            throw ml::Error("weights do not fit parameter " + name);
    }
    // Every listed name was found above and the list has no duplicates, so a different size can
    // only mean extra names.
    if (weights.size() != m_parameters.size())
        throw ml::Error("weights hold parameters the model does not have");
    m_weights = std::move(weights);
}

const ml::Weight& IlvoDecisionModel::w(const std::string& name) const {
    auto it = m_weights.find(name);
    if (it == m_weights.end()) throw ml::Error("the model has no weights for " + name);
    return it->second;
}

// For biases, which may be absent by configuration; a weight that must exist goes through w(),
// which throws.
ml::Weight IlvoDecisionModel::optional(const std::string& name) const {
    auto it = m_weights.find(name);
    return it == m_weights.end() ? ml::Weight() : it->second;
}

// layer_norm writes into its argument, so it gets y: callers still need x for the residual sum.
Tensor IlvoDecisionModel::norm(const Tensor& x, const std::string& prefix, float eps) const {
    Tensor y = x;
    ml::layer_norm(m_runtime, y, w(prefix + ".weight"), optional(prefix + ".bias"), eps);
    return y;
}

// The projections run over all tokens at once; just the mixing goes segment by segment, each
// result landing at the segment's own offset, so the output keeps the token order of x. `heads`
// must divide the hidden size.
Tensor IlvoDecisionModel::attend(const Tensor& x, const std::string& qkv, const std::string& out,
                                 const std::vector<Segment>& rows, int64_t heads, int64_t window,
                                 double ropeBase) const {
    const int64_t h = m_encoder.hidden, d = h / heads;
    Tensor packed = ml::linear(m_runtime, x, w(qkv + ".weight"), optional(qkv + ".bias"));
    Tensor mixed({x.rows(), h});
    for (const Segment& row : rows) {
        // A packed token takes 3h floats: query at 0, key at h, value at 2h. With h = 768, a
        // segment at offset 10 begins at float 23040.
        float* at = packed.data() + row.offset * 3 * h;
        const ml::HeadLayout part = ml::HeadLayout::packed(1, row.length, heads, d, 3);
        // Queries and keys are rotated, values are not. The table is built for the segment's own
        // length, so positions count from the row's start and packing does not shift them.
        if (ropeBase > 0) {
            const ml::Rope rope(row.length, d, ropeBase);
            ml::rope_half(m_runtime, at, part, rope);
            ml::rope_half(m_runtime, at + h, part, rope);
        }
        ml::sdpa(m_runtime, at, part, at + h, part, at + 2 * h, part, 1.0f / std::sqrt(static_cast<float>(d)),
                 ml::KeyMask{row.valid, window}, mixed.data() + row.offset * h,
                 ml::HeadLayout::packed(1, row.length, heads, d, 1));
    }
    return ml::linear(m_runtime, mixed, w(out + ".weight"), optional(out + ".bias"));
}

// Segment offsets count tokens in `ids`, so both must describe the same layout, packed or padded.
Tensor IlvoDecisionModel::encode(std::span<const int32_t> ids, const std::vector<Segment>& rows) const {
    Tensor x = norm(ml::embedding_rows(w("encoder.embeddings.tok_embeddings.weight"), ids),
                    "encoder.embeddings.norm", m_encoder.normEps);
    // Both masks are the same predicates for every layer: real keys, and for sliding layers a
    // window of half the width on each side (a padding query sees every real key).
    const int64_t window = m_encoder.localAttention / 2;
    for (int64_t i = 0; i < m_encoder.layerCount; ++i) {
        const std::string p = layer("encoder", i);
        const std::string& kind = m_encoder.layerTypes[static_cast<size_t>(i)];
        // Layer 0 attends over the embeddings directly: it has no attention norm.
        Tensor in = i == 0 ? x : norm(x, p + "attn_norm", m_encoder.normEps);
        // A kind other than "full_attention" is treated as sliding. The rotary base is looked up
        // by the same string, so each kind in layerTypes needs an entry in ropeBase.
        x += attend(in, p + "attn.Wqkv", p + "attn.Wo", rows, m_encoder.heads,
                    kind == "full_attention" ? -1 : window, m_encoder.ropeBase.at(kind));
        // The norm reads x after the attention result was added: the two sub-layers run in
        // sequence, not side by side.
        Tensor gated =
            ml::gated_gelu(m_runtime, ml::linear(m_runtime, norm(x, p + "mlp_norm", m_encoder.normEps),
                                                 w(p + "mlp.Wi.weight"), optional(p + "mlp.Wi.bias")));
        x += ml::linear(m_runtime, gated, w(p + "mlp.Wo.weight"), optional(p + "mlp.Wo.bias"));
    }
    return norm(x, "encoder.final_norm", m_encoder.normEps);
}

IlvoOutputs IlvoDecisionModel::run(const IlvoBatch& batch, const std::vector<int32_t>& qtype,
                                   bool packRows) const {
    const int64_t B = batch.rows(), L = batch.seqLen, K = batch.optionWidth, h = m_encoder.hidden;
    // rows() is 0 when seqLen is 0, so an empty batch is refused here too, before anything is
    // indexed.
    if (B == 0 || static_cast<int64_t>(qtype.size()) != B ||
        batch.attentionMask.size() != batch.inputIds.size() ||
        static_cast<int64_t>(batch.markerPos.size()) != B * K ||
        batch.markerMask.size() != batch.markerPos.size())
        throw ml::Error("Ilvo batch arrays do not fit together");
    // Each row's real length when its mask is a run of real tokens then padding; the rows are
    // packed only when every row has one and every real marker lies within it.
    std::vector<int64_t> lengths(static_cast<size_t>(B), 0);
    bool pack = packRows;
    for (int64_t b = 0; b < B && pack; ++b) {
        const int32_t* valid = batch.attentionMask.data() + b * L;
        int64_t n = 0;
        while (n < L && valid[n] > 0) ++n;
        // A real token after padding rules packing out: with the mask 1 1 0 1, n is 2 but index 3
        // is real.
        for (int64_t i = n; i < L && pack; ++i) pack = valid[i] <= 0;
        for (int64_t k = 0; k < K && pack; ++k) {
            const size_t m = static_cast<size_t>(b * K + k);
            // A padding marker may point anywhere, since its score is overwritten later.
            pack = batch.markerMask[m] <= 0 || batch.markerPos[m] < n;
        }
        // A row without real tokens would be an empty segment with no first position to read, so
        // it sends the whole batch down the padded path.
        pack = pack && n > 0;
        lengths[static_cast<size_t>(b)] = n;
    }
    std::vector<Segment> rows;
    std::vector<int32_t> packedIds;
    for (int64_t b = 0; b < B; ++b) {
        if (!pack) {
            rows.push_back({b * L, L, batch.attentionMask.data() + b * L});
            continue;
        }
        const int64_t n = lengths[static_cast<size_t>(b)];
        // The offset is taken before the row's ids are appended: lengths 3 and 5 give offsets 0
        // and 3 and 8 tokens in all.
        rows.push_back({static_cast<int64_t>(packedIds.size()), n, nullptr});
        packedIds.insert(packedIds.end(), batch.inputIds.begin() + b * L, batch.inputIds.begin() + b * L + n);
    }
    Tensor x =
        encode(pack ? std::span<const int32_t>(packedIds) : std::span<const int32_t>(batch.inputIds), rows);

    // The question kind's vector is added at every position of its row.
    const Tensor types = ml::embedding_rows(w("type_emb.weight"), qtype);
    for (int64_t b = 0; b < B; ++b)
        for (int64_t r = rows[b].offset; r < rows[b].offset + rows[b].length; ++r) {
            float* v = x.row(r);
            const float* t = types.row(b);
            for (int64_t i = 0; i < h; ++i) v[i] += t[i];
        }
    for (int64_t j = 0; j < m_agent.headLayers; ++j) {
        const std::string p = layer("head", j);
        // Window -1 sets no limit and base 0 switches the rotation off, so these layers know token
        // order just from the encoder's states.
        x += attend(norm(x, p + "norm1", kHeadEps), p + "self_attn.in_proj", p + "self_attn.out_proj", rows,
                    headHeads(), -1, 0);
        Tensor hidden = ml::linear(m_runtime, norm(x, p + "norm2", kHeadEps), w(p + "linear1.weight"),
                                   w(p + "linear1.bias"));
        ml::relu(m_runtime, hidden);
        x += ml::linear(m_runtime, hidden, w(p + "linear2.weight"), w(p + "linear2.bias"));
    }

    // Option vectors: one flat gather at the row's start + max(position, 0); a padding slot past
    // a packed row's end reads its first token (its score is replaced below).
    std::vector<int64_t> at(static_cast<size_t>(B * K));
    for (int64_t b = 0; b < B; ++b)
        for (int64_t k = 0; k < K; ++k) {
            const int64_t pos = std::max<int64_t>(batch.markerPos[static_cast<size_t>(b * K + k)], 0);
            // In a segment of length 5 at offset 3, position 2 reads index 5, while a padding
            // slot's position 9 reads index 3.
            at[static_cast<size_t>(b * K + k)] = rows[b].offset + (pos < rows[b].length ? pos : 0);
        }
    Tensor s = ml::linear(m_runtime, norm(ml::gather_rows(x, at), "scorer.layers.0", kHeadEps),
                          w("scorer.layers.1.weight"), w("scorer.layers.1.bias"));
    ml::gelu_erf(m_runtime, s);
    Tensor scores = ml::linear(m_runtime, s, w("scorer.layers.3.weight"), w("scorer.layers.3.bias"));
    scores.reshape({B, K});
    // This has to come before the statistics below, or padding slots would take part in their
    // softmax.
    for (int64_t i = 0; i < B * K; ++i)
        if (batch.markerMask[static_cast<size_t>(i)] <= 0) scores.data()[i] = kMasked;

    // Action input: the first position's vector and four statistics of the option scores.
    Tensor act({B, h + 4});
    for (int64_t b = 0; b < B; ++b) {
        // A copy, so the returned scores stay as they are, without softmax and in slot order.
        std::vector<float> p(scores.row(b), scores.row(b) + K);
        ml::softmax(p);
        int64_t real = 0;
        for (int64_t k = 0; k < K; ++k) real += batch.markerMask[static_cast<size_t>(b * K + k)] > 0;
        // At least 2, because log(1) = 0 would be the divisor below. One real option therefore
        // reports the same count as two.
        const float n = static_cast<float>(std::max<int64_t>(real, 2));
        float entropy = 0;
        // The floor keeps log away from 0; a zero probability then adds 0 instead of NaN. Dividing
        // by log(n) scales the sum: two equal options give 0.693 / 0.693 = 1.
        for (float v : p) entropy -= v * std::log(std::max(v, 1e-9f));
        entropy /= std::log(n);
        // Ascending, so the two best are at the end. With a single slot top2 is 0 and the margin
        // equals top1.
        std::sort(p.begin(), p.end());
        const float top1 = p.back(), top2 = K >= 2 ? p[p.size() - 2] : 0.0f;
        float* row = act.row(b);
        std::copy_n(x.row(rows[b].offset), h, row);
        row[h] = top1;
        row[h + 1] = top1 - top2;
        row[h + 2] = entropy;
        row[h + 3] = n / 255.0f;
    }
    Tensor a = ml::linear(m_runtime, act, w("act_head.layers.0.weight"), w("act_head.layers.0.bias"));
    ml::gelu_erf(m_runtime, a);
    return {std::move(scores),
            ml::linear(m_runtime, a, w("act_head.layers.2.weight"), w("act_head.layers.2.bias"))};
}
