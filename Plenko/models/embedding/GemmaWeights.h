// Turning a checkpoint's tensors into a network's weights, for the text and vision network at load
// and for the audio tower on its first use: each layer stored with scales becomes an affine
// quantised weight at the bit width its shapes give, and every parameter is matched with its
// tensor by name, shape and type.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "GemmaEmbedEngine.h"

using GemmaTensors = std::map<std::string, GemmaStoredTensor>;
using GemmaParameters = std::vector<std::pair<std::string, ml::Shape>>;

struct GemmaQuantised {
    int bits = 0;
    int64_t group = 0;
    ml::Shape shape;  // the layer's weight as the network computes with it
};

// The largest quantisation group size a configuration may give.
inline constexpr int64_t kMaxGroupSize = 4096;

// "group_size" of the configuration's "quantization" object, 64 without one; CoreError
// "Embedding config has an unusable quantization group size V" unless it is a whole number
// from 1 to kMaxGroupSize.
int64_t gemmaGroupSize(const nlohmann::json& raw);

// Decides the quantisation of every layer of `params` stored with scales: a two-dimensional
// weight with a known bit width, or CoreError "Can't infer the quantization of P" / "Unexpected
// quantized tensor P" (the last problem found). `params` becomes the parameters after
// quantisation: a quantised layer's packed weight, its scales and its biases.
std::map<std::string, GemmaQuantised> gemmaQuantise(int64_t group, GemmaParameters& params,
                                                    const GemmaTensors& found);

// The parameters without a tensor in `found`, sorted.
std::vector<std::string> gemmaMissing(const GemmaParameters& params, const GemmaTensors& found);

// The weights of `params` from `found`: a tensor left over, of another shape, or packed where
// floats are expected (or the reverse) fails with a CoreError naming it.
std::map<std::string, ml::Weight> gemmaWeights(const GemmaParameters& params, const GemmaTensors& found,
                                               const std::map<std::string, GemmaQuantised>& quantised);
