// A dense row-major array of 32-bit floats: the values every operation of the tensor layer reads
// and writes. A tensor owns its values; copies are deep, moves are cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ml {

using Shape = std::vector<int64_t>;

// Number of elements of `shape`; throws ml::Error on a negative size or an overflow.
size_t element_count(const Shape& shape);

// "[2, 3]": shapes as error messages show them.
std::string shape_text(const Shape& shape);

class Tensor {
  public:
    Tensor() = default;
    // Zero-filled.
    explicit Tensor(Shape shape);
    // `values` must hold exactly element_count(shape) floats.
    Tensor(Shape shape, std::vector<float> values);

    const Shape& shape() const { return m_shape; }
    int rank() const { return static_cast<int>(m_shape.size()); }
    // Size of axis `axis`; a negative axis counts from the end.
    int64_t dim(int axis) const;
    size_t size() const { return m_values.size(); }

    // The last axis, and everything before it flattened: the matrix view the operations use.
    int64_t cols() const { return m_shape.empty() ? 1 : m_shape.back(); }
    int64_t rows() const { return cols() == 0 ? 0 : static_cast<int64_t>(size()) / cols(); }

    float* data() { return m_values.data(); }
    const float* data() const { return m_values.data(); }
    std::span<float> values() { return m_values; }
    std::span<const float> values() const { return m_values; }
    float* row(int64_t r) { return m_values.data() + r * cols(); }
    const float* row(int64_t r) const { return m_values.data() + r * cols(); }

    // The same values under another shape of the same element count.
    Tensor& reshape(Shape shape);

    // Element-wise sum with a tensor of the same size (a residual connection).
    Tensor& operator+=(const Tensor& other);

  private:
    Shape m_shape;
    std::vector<float> m_values;
};

}  // namespace ml
