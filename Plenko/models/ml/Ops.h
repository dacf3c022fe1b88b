// The operations of the tensor layer. Each reads its inputs, writes a new tensor or its first
// argument in place, and computes in 32-bit floats; weights are decoded from halves as they are
// read. The ones that take a Runtime split their work over its threads. A shape that does not
// fit throws ml::Error.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Runtime.h"
#include "Tensor.h"
#include "Weight.h"

namespace ml {

// y = x·Wᵀ + b over the last axis: x [..., in], w [out, in], bias [out] or empty; y [..., out].
// Halves and quantised weights are decoded in tiles of output rows, and each tile is one
// single-threaded sgemm; a single quantised row is computed from the packed integers directly.
Tensor linear(Runtime& rt, const Tensor& x, const Weight& w, const Weight& bias = {});

// linear(x, w) for each of `ws` (no biases). An input of a few rows (one query) computes them
// all in one parallel step, which for such an input costs more than the products.
std::vector<Tensor> linears(Runtime& rt, const Tensor& x, std::span<const Weight* const> ws);

// Rows `ids` of `table` [V, d] as [ids.size(), d]. An id outside [0, V) throws.
Tensor embedding_rows(const Weight& table, std::span<const int32_t> ids);

// Rows `rows` of x viewed as [x.rows(), x.cols()], as [rows.size(), x.cols()]. A row outside throws.
Tensor gather_rows(const Tensor& x, std::span<const int64_t> rows);

// In place over the last axis: (x − mean) / sqrt(var + eps) · weight (+ bias when not empty).
void layer_norm(Runtime& rt, Tensor& x, const Weight& weight, const Weight& bias, float eps);

// In place over the last axis: x · 1/sqrt(mean(x²) + eps), times `weight` unless it is empty.
void rms_norm(Runtime& rt, Tensor& x, const Weight& weight, float eps);

// In place: 0.5·x·(1 + tanh(√(2/π)·(x + 0.044715·x³))), the tanh form of GELU.
void gelu_tanh(Runtime& rt, Tensor& x);

// In place: 0.5·x·(1 + erf(x / √2)), the exact GELU.
void gelu_erf(Runtime& rt, Tensor& x);
// In place: max(x, 0).
void relu(Runtime& rt, Tensor& x);
// x [..., 2f] split into halves a and g along the last axis; gelu_erf(a)·g, [..., f].
Tensor gated_gelu(Runtime& rt, const Tensor& x);

// In place: softmax over the last axis (the largest value subtracted first).
void softmax(Tensor& x);
void softmax(std::span<float> v);

// Where head vectors sit in a buffer: element (b, t, h, d) is at
// b·batch_stride + t·token_stride + h·head_stride + d. Lets attention read the query, key and
// value parts of one packed projection without copying them apart.
struct HeadLayout {
    int64_t batch = 0, tokens = 0, heads = 0, head_dim = 0;
    int64_t batch_stride = 0, token_stride = 0, head_stride = 0;
    // `heads` vectors of `head_dim` at offset `part`·heads·head_dim of each token's
    // `parts`·heads·head_dim values: part 0, 1, 2 of a packed [B, L, 3, H, D] projection.
    static HeadLayout packed(int64_t batch, int64_t tokens, int64_t heads, int64_t head_dim, int64_t parts);
};

// Rotary position tables for positions 0 … positions − 1 over `dims` features: angle
// p·base^(−2i/dims) for pair i, computed in double precision.
struct Rope {
    int64_t positions = 0, dims = 0;
    std::vector<float> cos, sin;  // [positions, dims / 2]
    Rope(int64_t positions, int64_t dims, double base);
};

// Rotates every head vector at `data` in place, non-interleaved: feature k turns with feature
// k + D/2, by the angle of the vector's token position. D must equal rope.dims.
void rope_half(Runtime& rt, float* data, const HeadLayout& layout, const Rope& rope);

// Which keys a query sees. `key_valid` [batch, tokens] (> 0 a real token, null: all real);
// with window >= 0 a query i sees key j only when |i − j| <= window, except a query on a
// padding token, which sees every real key. Equal to adding 0 or −10000 before the softmax.
struct KeyMask {
    const int32_t* key_valid = nullptr;
    int64_t window = -1;
};

// Scaled dot-product attention: out = softmax(q·kᵀ·scale, masked)·v for every batch row and
// query head; a query head reads key/value head h·k.heads / q.heads (grouped queries). Parallel
// over (row, head, block of queries); never builds a tokens × tokens mask.
void sdpa(Runtime& rt, const float* q, const HeadLayout& ql, const float* k, const HeadLayout& kl,
          const float* v, const HeadLayout& vl, float scale, const KeyMask& mask, float* out,
          const HeadLayout& ol);

}  // namespace ml
