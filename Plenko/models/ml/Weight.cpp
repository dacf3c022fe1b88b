#include "Weight.h"

#include <cstring>

#include "Error.h"
#include "Half.h"

namespace ml {

Weight Weight::from_f32(Shape shape, std::vector<float> values) {
    if (values.size() != element_count(shape))
        throw Error(std::to_string(values.size()) + " values do not fill shape " + shape_text(shape));
    auto owned = std::make_shared<const std::vector<float>>(std::move(values));
    Weight w;
    w.m_dtype = DType::F32;
    w.m_shape = std::move(shape);
    w.m_size = owned->size();
    w.m_data = owned->data();
    w.m_owner = owned;
    return w;
}

Weight Weight::from_f16(Shape shape, std::vector<uint16_t> halves) {
    if (halves.size() != element_count(shape))
        throw Error(std::to_string(halves.size()) + " values do not fill shape " + shape_text(shape));
    auto owned = std::make_shared<const std::vector<uint16_t>>(std::move(halves));
    return view_f16(std::move(shape), owned->data(), owned);
}

Weight Weight::view_f16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner) {
    Weight w;
    w.m_dtype = DType::F16;
    w.m_size = element_count(shape);
    w.m_shape = std::move(shape);
    w.m_data = data;
    w.m_owner = std::move(owner);
    return w;
}

Weight Weight::view_bf16(Shape shape, const uint16_t* data, std::shared_ptr<const void> owner) {
    Weight w = view_f16(std::move(shape), data, std::move(owner));
    w.m_dtype = DType::BF16;
    return w;
}

void Weight::decode_rows(int64_t first, int64_t count, float* out) const {
    if (first < 0 || count < 0 || first + count > rows())
        throw Error("rows " + std::to_string(first) + "+" + std::to_string(count) + " outside weight " +
                    shape_text(m_shape));
    size_t offset = static_cast<size_t>(first * cols());
    size_t n = static_cast<size_t>(count * cols());
    if (m_dtype == DType::F32)
        std::memcpy(out, f32() + offset, n * sizeof(float));
    else if (m_dtype == DType::F16)
        f16_to_f32(f16() + offset, out, n);
    else
        for (size_t i = 0; i < n; ++i) out[i] = bf16_to_f32(bf16()[offset + i]);
}

Tensor Weight::to_tensor() const {
    Tensor t(m_shape);
    if (m_size) decode_rows(0, rows(), t.data());
    return t;
}

}  // namespace ml
