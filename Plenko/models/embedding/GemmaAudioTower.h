// The embedding model's audio tower on the CPU tensor layer: a Conformer encoder over the log-mel
// frames of one clip. Two stride-2 convolutions halve time and frequency twice; each Conformer
// block runs a feed-forward half step, local self-attention in blocks of `chunk` query frames with
// relative position logits, a causal depthwise convolution and another feed-forward half step;
// an optional output projection follows. The embedder normalises each frame without a learned
// scale and projects it into the text width. Padding frames travel as flags: they are zeroed
// before each convolution and at the output, and never attended to.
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

class GemmaAudioModel {
  public:
    using Parameters = std::vector<std::pair<std::string, ml::Shape>>;
    // The parameters with their full tensor names ("audio_tower.", "embed_audio.") and shapes.
    // Convolution weights are [out, height, width, in] and [width, kernel, 1].
    static Parameters parameters(const GemmaAudioConfig& cfg, int64_t textHidden);

    // `weights` holds exactly parameters() (the engine checks this); they are kept by name.
    GemmaAudioModel(GemmaAudioConfig cfg, int64_t textHidden, std::map<std::string, ml::Weight> weights);

    struct Output {
        ml::Tensor features;        // [T, width], padding frames zero
        std::vector<bool> invalid;  // T flags, true for a padding frame
    };
    // mel [F, 128] with F padding flags; T = ⌈⌈F / 2⌉ / 2⌉.
    Output tower(ml::Runtime& rt, const ml::Tensor& mel, const std::vector<bool>& invalid) const;
    // The tower's output frames [T, width] in the text width [T, textHidden].
    ml::Tensor embed(ml::Runtime& rt, const ml::Tensor& features) const;

    // Which relative distances a block's query row i sees in its context column j: d = P + i − j
    // frames back, visible when 0 <= d < P or 0 < −d < Q. [K, K + P + Q] row by row.
    static std::vector<bool> localMask(int64_t K, int64_t P, int64_t Q);
    // The sinusoids of relative positions `positions` over width W: [R, 2 · (W / 2)], the sines
    // of position · 10000^(−k / (W/2 − 1)) first, then the cosines.
    static ml::Tensor sinusoids(const std::vector<int32_t>& positions, int64_t W);
    // The query scale D^(−1/2) / ln 2 before the learned per-dimension softplus.
    static float qScale(int64_t headDim);
    // Blocks of K query frames over T frames (the last one padded).
    static int64_t blockCount(int64_t T, int64_t K) { return (T + K - 1) / K; }

    const GemmaAudioConfig& cfg() const { return m_cfg; }
    int64_t width() const { return m_cfg.outputDims.value_or(m_cfg.hidden); }

  private:
    const ml::Weight& w(const std::string& name) const;
    ml::Tensor clippable(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const;
    // One subsampling block: x [T, Fq, Cin] → [⌈T/2⌉, ⌈Fq/2⌉, Cout]; the flags likewise.
    ml::Tensor subsample(ml::Runtime& rt, ml::Tensor x, std::vector<bool>& invalid,
                         const std::string& p) const;
    ml::Tensor feedForward(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const;
    ml::Tensor attention(ml::Runtime& rt, const ml::Tensor& x, const std::vector<bool>& invalid,
                         const std::vector<bool>& mask, const std::string& p) const;
    ml::Tensor lightConv(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const;
    ml::Tensor block(ml::Runtime& rt, ml::Tensor x, const std::vector<bool>& invalid,
                     const std::vector<bool>& mask, const std::string& p) const;

    GemmaAudioConfig m_cfg;
    int64_t m_textHidden = 0;
    std::map<std::string, ml::Weight> m_weights;
    // Convolutions as matrices: [out, 9 · in] for the subsampler, [width, kernel] for the depthwise.
    std::map<std::string, ml::Weight> m_conv;
};
