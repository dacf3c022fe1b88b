/*
 * Declares and applies a linear layer whose input and output may be clipped to stored bounds. Both
 * functions build the same tensor names from the prefix, so they have to change together.
 */
#include "GemmaClippable.h"

#include <algorithm>

#include "Error.h"
#include "Ops.h"

namespace {

const ml::Weight& find(const std::map<std::string, ml::Weight>& weights, const std::string& name) {
    auto it = weights.find(name);
    if (it == weights.end()) throw ml::Error("the network has no weight " + name);
    return it->second;
}

void clip(ml::Tensor& x, float lo, float hi) {
    for (float& v : x.values()) v = std::clamp(v, lo, hi);
}

}  // namespace

void gemmaClippableParameters(std::vector<std::pair<std::string, ml::Shape>>& params, const std::string& p,
                              int64_t in, int64_t out, bool clipped) {
    // Stored as [out, in], the reverse of the argument order.
    params.emplace_back(p + ".linear.weight", ml::Shape{out, in});
    if (clipped)
        for (const char* bound : {"input_min", "input_max", "output_min", "output_max"})
            params.emplace_back(p + "." + bound, ml::Shape{});
}

ml::Tensor gemmaClippable(ml::Runtime& rt, const ml::Tensor& x,
                          const std::map<std::string, ml::Weight>& weights, const std::string& p,
                          bool clipped) {
    const ml::Weight& w = find(weights, p + ".linear.weight");
    if (!clipped) return ml::linear(rt, x, w);
    // Each bound is a tensor of empty shape holding one value, looked up by name on every call.
    auto bound = [&](const char* b) { return find(weights, p + "." + b).to_tensor().data()[0]; };
    // Clips a copy, because attention passes the same x to its query, key and value layers.
    ml::Tensor in = x;
    clip(in, bound("input_min"), bound("input_max"));
    ml::Tensor y = ml::linear(rt, in, w);
    clip(y, bound("output_min"), bound("output_max"));
    return y;
}
