// The linear layer without bias that the vision and audio towers share: its input and its output
// may be clipped to learned bounds. Its tensors are "P.linear.weight" and, when clipped, the
// scalars "P.input_min", "P.input_max", "P.output_min" and "P.output_max".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Tensor.h"
#include "Weight.h"

namespace ml {
class Runtime;
}

// Appends the layer's parameters (`in` → `out` features) to `params`.
void gemmaClippableParameters(std::vector<std::pair<std::string, ml::Shape>>& params, const std::string& p,
                              int64_t in, int64_t out, bool clipped);

// x [..., in] through the layer `p` of `weights`; a missing tensor throws ml::Error.
ml::Tensor gemmaClippable(ml::Runtime& rt, const ml::Tensor& x,
                          const std::map<std::string, ml::Weight>& weights, const std::string& p,
                          bool clipped);
