// The embedding model's text network on the CPU tensor layer: a bidirectional encoder whose
// layers attend over the whole row or over a window around each position, with a per-layer input
// made once from the embedded tokens, and a projection to the embedding width. GemmaEmbedModel
// looks the tokens up, puts the vision tower's soft tokens in place of placeholder tokens, runs the
// encoder and mean-pools the real positions of each row.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "GemmaConfig.h"
#include "GemmaVisionTower.h"
#include "Tensor.h"
#include "Weight.h"

namespace ml {
class Runtime;
struct Rope;
}  // namespace ml

class GemmaEmbedModel {
  public:
    using Parameters = std::vector<std::pair<std::string, ml::Shape>>;
    // The network's parameters with their full tensor names and shapes, in the network's order
    // (the vision tower's too when the configuration has one).
    static Parameters parameters(const GemmaEmbedConfig& cfg);

    // `weights` holds exactly parameters() (the loader checks this); they are kept by name.
    GemmaEmbedModel(GemmaEmbedConfig cfg, std::map<std::string, ml::Weight> weights);

    // ids and mask [batch, length] row-major (mask 1 on real tokens, 0 on filler); returns the
    // pooled vectors [batch, embeddingDim], not normalised. An id outside the table throws. With
    // `features` ([T, hidden]), the k-th position holding `placeholder` in row-major order takes
    // row k of them; their count must equal the placeholders'.
    ml::Tensor forward(ml::Runtime& rt, std::span<const int32_t> ids, std::span<const int32_t> mask,
                       int64_t batch, int64_t length, std::optional<int32_t> placeholder = std::nullopt,
                       const ml::Tensor* features = nullptr) const;

    // The soft tokens of each picture in the text width, or nothing without a vision tower.
    std::optional<std::vector<ml::Tensor>> imageFeatures(ml::Runtime& rt,
                                                         const std::vector<GemmaPatchItem>& items) const;

    const GemmaEmbedConfig& cfg() const { return m_cfg; }

  private:
    const ml::Weight& w(const std::string& name) const;
    ml::Tensor encode(ml::Runtime& rt, ml::Tensor h, std::span<const int32_t> mask, int64_t batch,
                      int64_t length) const;
    ml::Tensor attention(ml::Runtime& rt, const ml::Tensor& x, const std::string& p, size_t layer,
                         const ml::Rope& rope, std::span<const int32_t> mask, int64_t batch,
                         int64_t length) const;

    GemmaEmbedConfig m_cfg;
    std::map<std::string, ml::Weight> m_weights;
    std::unique_ptr<GemmaVisionTower> m_vision;
};
