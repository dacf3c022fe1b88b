// The Ilvo decision network: a ModernBERT-style encoder (token embeddings with a norm, pre-norm
// layers of global or sliding-window attention with rotary positions and a gated GELU
// feed-forward, a final norm), a question-type embedding, a small stack of post-encoder
// transformer layers, a scorer that gives one score per answer option and an action head fed by
// the sentence vector and statistics of the option scores. Weights are halves (or floats) set
// once from the weight file; computing is in 32-bit floats on the CPU tensor layer.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "IlvoConfig.h"
#include "Runtime.h"
#include "Tensor.h"
#include "Weight.h"

// The padded rows of one call, flat and row-major. Rows are questions, `seqLen` tokens each
// (`attentionMask` 1 for a real token, 0 for padding), with `optionWidth` option slots each
// (`markerPos` the position of an option's mask token, `markerMask` 1 for a real option).
struct IlvoBatch {
    std::vector<int32_t> inputIds, attentionMask, markerPos, markerMask;
    int64_t seqLen = 0, optionWidth = 0;
    int64_t rows() const { return seqLen ? static_cast<int64_t>(inputIds.size()) / seqLen : 0; }
};

// What a call gives: option scores [rows, optionWidth] (−10000 in padding slots, not divided
// by any temperature) and action logits [rows, actOutputs].
struct IlvoOutputs {
    ml::Tensor scores, logits;
};

// What the engine asks of the network; tests answer it with designed outputs.
class IlvoNetwork {
  public:
    virtual ~IlvoNetwork() = default;
    // `qtype` holds one question kind index (0 choice, 1 score, 2 noul) per row.
    virtual IlvoOutputs run(const IlvoBatch& batch, const std::vector<int32_t>& qtype) const = 0;
};

class IlvoDecisionModel final : public IlvoNetwork {
  public:
    // The runtime must outlive the model.
    IlvoDecisionModel(const IlvoEncoderConfig& encoder, const IlvoAgentConfig& agent, ml::Runtime& runtime);

    // Every parameter's name and shape, in the model's order.
    const std::vector<std::pair<std::string, ml::Shape>>& parameters() const { return m_parameters; }
    // Sets every parameter; `weights` must hold exactly the names of parameters() with their
    // shapes (the weight file's check does that before anything is read).
    void setWeights(std::map<std::string, ml::Weight> weights);

    // Rows whose attention mask is a run of real tokens followed by padding, and whose real
    // markers sit on real tokens, are packed end to end without their padding: the padding
    // tokens are never a visible key, so the real positions' outputs are those of the padded
    // batch, at the cost of the real tokens alone. Other batches run padded.
    IlvoOutputs run(const IlvoBatch& batch, const std::vector<int32_t>& qtype) const override {
        return run(batch, qtype, true);
    }
    // With `packRows` false every batch runs padded, as it is (for comparing the two).
    IlvoOutputs run(const IlvoBatch& batch, const std::vector<int32_t>& qtype, bool packRows) const;

    // Head count of the post-encoder attention: 1 below 64 dimensions, else hidden ÷ 64.
    int64_t headHeads() const { return m_encoder.hidden < 64 ? 1 : m_encoder.hidden / 64; }

  private:
    const ml::Weight& w(const std::string& name) const;
    // `w(name)` when the model has that parameter, else an empty weight.
    ml::Weight optional(const std::string& name) const;
    ml::Tensor norm(const ml::Tensor& x, const std::string& prefix, float eps) const;
    // Where each batch row's tokens are in the hidden states: `length` tokens from `offset`, and
    // their key mask (null when every one is real).
    struct Segment {
        int64_t offset = 0, length = 0;
        const int32_t* valid = nullptr;
    };
    // Packed projection, attention within each segment, output projection; rotary when ropeBase > 0.
    ml::Tensor attend(const ml::Tensor& x, const std::string& qkv, const std::string& out,
                      const std::vector<Segment>& rows, int64_t heads, int64_t window, double ropeBase) const;
    ml::Tensor encode(std::span<const int32_t> ids, const std::vector<Segment>& rows) const;

    IlvoEncoderConfig m_encoder;
    IlvoAgentConfig m_agent;
    ml::Runtime& m_runtime;
    std::vector<std::pair<std::string, ml::Shape>> m_parameters;
    std::map<std::string, ml::Weight> m_weights;
};
