// The embedding model's vision tower on the CPU tensor layer: a bidirectional transformer over the
// pixel patches of each picture, with learned column and row position tables and a rotary
// embedding over both axes, whose outputs are averaged over squares of k × k patches into soft
// tokens; then each soft token is normalised and projected into the text width. Several pictures
// run as one batch, padded to the longest, with the padding invisible as keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GemmaConfig.h"
#include "Tensor.h"
#include "Weight.h"

namespace ml {
class Runtime;
}

// One picture's patches: [gridH · gridW, 3 · patch²] values in 0 … 1, the patches in reading order,
// each patch's pixels row by row as red, green, blue.
struct GemmaPatchItem {
    ml::Tensor patches;
    int64_t gridH = 0, gridW = 0;
};

class GemmaVisionTower {
  public:
    using Parameters = std::vector<std::pair<std::string, ml::Shape>>;
    // Appends the "vision_tower." and "embed_vision." parameters (text width `textHidden`).
    static void addParameters(const GemmaVisionConfig& cfg, int64_t textHidden, Parameters& out);

    // The rotary angles of the patch at `column`, `row` over a head of `headDim`: the first half
    // turns with the column, the second with the row, each half its D/4 frequencies twice.
    static std::vector<float> angles(int64_t column, int64_t row, int64_t headDim, float theta);

    // `weights` holds the tower's parameters by full name; it must outlive the tower.
    GemmaVisionTower(const GemmaVisionConfig& cfg, const std::map<std::string, ml::Weight>& weights);

    // The soft tokens of each picture, [gridH · gridW / k², vision width], in the items' order.
    // A grid side not a multiple of k, wider than the position table, or a patch count that does
    // not match the grid throws CoreError.
    std::vector<ml::Tensor> forward(ml::Runtime& rt, const std::vector<GemmaPatchItem>& items) const;
    // The multimodal embedder: each output normalised and projected into the text width.
    std::vector<ml::Tensor> embed(ml::Runtime& rt, const std::vector<ml::Tensor>& outputs) const;

  private:
    const ml::Weight& w(const std::string& name) const;
    ml::Tensor clippable(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const;

    GemmaVisionConfig m_cfg;
    const std::map<std::string, ml::Weight>& m_weights;
};
