// A parameter array of a model: 32-bit floats, 16-bit halves (IEEE or bfloat16), or affine
// quantised integers, all decoded to floats tile by tile when an operation reads them. A half or
// quantised weight may point into a mapped weight file, which it then keeps alive; otherwise it
// owns its values. Weights are immutable and cheap to copy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Tensor.h"

namespace ml {

enum class DType { F32, F16, BF16, Affine };

class Weight {
  public:
    Weight() = default;
    static Weight from_f32(Shape shape, std::vector<float> values);
    static Weight from_f16(Shape shape, std::vector<uint16_t> halves);
    // Halves at `data` (2-byte aligned) that stay valid while `owner` lives.
    static Weight view_f16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner);
    // bfloat16 values at `data` (2-byte aligned), likewise; they decode to floats exactly.
    static Weight view_bf16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner);

    // Affine quantisation of a [rows, cols] matrix: value j of a row is scale·q + bias, where q
    // is the unsigned integer at bits [j·bits, j·bits + bits) of the row read as one little-endian
    // bit stream of 32-bit words (cols·bits/32 words a row), and scale and bias are the entries
    // [row, j / group] of `scales` and `biases` ([rows, cols / group], any float type). `bits` is
    // 2, 3, 4, 5, 6 or 8; `words` (4-byte aligned) stays valid while `owner` lives.
    static Weight affine(Shape shape, const uint32_t* words, std::shared_ptr<const void> owner, int bits,
                         int64_t group, const Weight& scales, const Weight& biases);

    bool empty() const { return m_data == nullptr; }
    DType dtype() const { return m_dtype; }
    const Shape& shape() const { return m_shape; }
    size_t size() const { return m_size; }
    // The last axis, and all others flattened: [outputs, inputs] for a linear layer's weight.
    int64_t cols() const { return m_shape.empty() ? 1 : m_shape.back(); }
    int64_t rows() const { return cols() == 0 ? 0 : static_cast<int64_t>(m_size) / cols(); }

    // Rows [first, first + count) as floats into `out` (count * cols() values).
    void decode_rows(int64_t first, int64_t count, float* out) const;
    // Every value as floats.
    Tensor to_tensor() const;

    const float* f32() const { return m_dtype == DType::F32 ? static_cast<const float*>(m_data) : nullptr; }
    const uint16_t* f16() const {
        return m_dtype == DType::F16 ? static_cast<const uint16_t*>(m_data) : nullptr;
    }
    const uint16_t* bf16() const {
        return m_dtype == DType::BF16 ? static_cast<const uint16_t*>(m_data) : nullptr;
    }
    // Of an affine weight (0 otherwise).
    int bits() const { return m_quant ? m_quant->bits : 0; }
    int64_t group() const { return m_quant ? m_quant->group : 0; }

    // Of an affine weight: rows [first, first + count) times x (cols() values), into out (count
    // values), without decoding a row: per group scale·Σ q·x + bias·Σ x.
    void dot_rows(int64_t first, int64_t count, const float* x, float* out) const;

  private:
    DType m_dtype = DType::F32;
    Shape m_shape;
    size_t m_size = 0;
    const void* m_data = nullptr;
    std::shared_ptr<const void> m_owner;
    struct Quant {
        int bits = 0;
        int64_t group = 0;
        std::vector<float> scales, biases;  // [rows, cols / group], decoded
    };
    std::shared_ptr<const Quant> m_quant;
};

}  // namespace ml
