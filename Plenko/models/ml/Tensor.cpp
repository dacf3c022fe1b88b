/*
 * Keeps a tensor's shape and its flat float storage in step: the constructors here and reshape
 * size or check the values through element_count, and a mismatch throws ml::Error.
 */
#include "Tensor.h"

#include "Error.h"

namespace ml {

size_t element_count(const Shape& shape) {
    size_t n = 1;
    for (int64_t d : shape) {
        if (d < 0) throw Error("negative size in shape " + shape_text(shape));
        // Dividing first catches an overflow before the product can wrap; a size of zero skips the
        // test, as it cannot be a divisor.
        if (d != 0 && n > SIZE_MAX / static_cast<size_t>(d))
            throw Error("shape too large: " + shape_text(shape));
        n *= static_cast<size_t>(d);
    }
    return n;
}

std::string shape_text(const Shape& shape) {
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

// Relies on m_shape being declared before m_values: element_count reads the member already moved
// in.
Tensor::Tensor(Shape shape) : m_shape(std::move(shape)), m_values(element_count(m_shape), 0.0f) {}

Tensor::Tensor(Shape shape, std::vector<float> values)
    : m_shape(std::move(shape)), m_values(std::move(values)) {
    if (m_values.size() != element_count(m_shape))
        throw Error(std::to_string(m_values.size()) + " values do not fill shape " + shape_text(m_shape));
}

int64_t Tensor::dim(int axis) const {
    int r = rank();
    // With rank 3, axis -1 becomes 2, while -4 becomes -1 and is refused.
    int a = axis < 0 ? axis + r : axis;
    if (a < 0 || a >= r)
        throw Error("axis " + std::to_string(axis) + " outside shape " + shape_text(m_shape));
    return m_shape[static_cast<size_t>(a)];
}

Tensor& Tensor::reshape(Shape shape) {
    if (element_count(shape) != m_values.size())
        throw Error("cannot reshape " + shape_text(m_shape) + " to " + shape_text(shape));
    m_shape = std::move(shape);
    return *this;
}

// Only element counts must agree: a [6] adds to a [2, 3], which keeps its shape.
Tensor& Tensor::operator+=(const Tensor& other) {
    if (other.size() != size())
        throw Error("cannot add " + shape_text(other.m_shape) + " to " + shape_text(m_shape));
    float* a = data();
    const float* b = other.data();
    for (size_t i = 0; i < size(); ++i) a[i] += b[i];
    return *this;
}

}  // namespace ml
