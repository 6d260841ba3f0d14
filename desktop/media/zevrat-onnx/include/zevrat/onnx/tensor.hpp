#pragma once

// The values the interpreter computes on: dense row-major tensors of one of
// the element types below. Models and callers use 32-bit floats and 64-bit
// integers; booleans come from comparisons and feed `If`, and 32-bit integers
// appear in index inputs (sequence lengths, pads) that some exporters write.

#include <zevrat/base/check.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zevrat::onnx {

enum class ElementType : std::uint8_t {
    Float,
    Int64,
    Int32,
    Bool,
};

// "float", "int64", "int32", "bool": the names errors use.
std::string_view element_type_name(ElementType);
std::size_t element_size(ElementType);

template<typename T> constexpr ElementType element_type_of()
{
    if constexpr (std::is_same_v<T, float>)
        return ElementType::Float;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return ElementType::Int64;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return ElementType::Int32;
    else {
        static_assert(std::is_same_v<T, bool>, "no tensor holds this element type");
        return ElementType::Bool;
    }
}

using Shape = std::vector<std::int64_t>;

// The number of elements of `shape` (1 for a scalar's empty shape).
std::int64_t element_count(Shape const&);
// "[2, 1, 64]".
std::string shape_text(Shape const&);

// Copies share their elements, so passing a tensor around, or reshaping it,
// never copies them. A tensor is written only by whoever made it, before
// handing it on: the interpreter never writes to an input or to a tensor a
// kernel has already produced, and `mutable_values` is for the maker alone.
class Tensor {
public:
    // An empty float tensor of shape [0].
    Tensor();

    // All elements zero (false).
    static Tensor zeros(ElementType, Shape);

    // The elements, in row-major order; their count must be the shape's.
    template<typename T> static Tensor from(Shape shape, std::span<T const> values)
    {
        Tensor tensor = zeros(element_type_of<T>(), std::move(shape));
        ZV_CHECK(static_cast<std::int64_t>(values.size()) == tensor.m_count);
        auto out = tensor.mutable_values<T>();
        for (std::size_t i = 0; i < values.size(); ++i)
            out[i] = values[i];
        return tensor;
    }
    template<typename T> static Tensor from(Shape shape, std::vector<T> const& values)
    {
        return from<T>(std::move(shape), std::span<T const>(values));
    }
    template<typename T> static Tensor scalar(T value) { return from<T>({}, std::span<T const>(&value, 1)); }

    ElementType type() const { return m_type; }
    Shape const& shape() const { return m_shape; }
    std::size_t rank() const { return m_shape.size(); }
    std::int64_t dim(std::size_t axis) const { return m_shape[axis]; }
    std::int64_t element_count() const { return m_count; }
    std::size_t byte_size() const { return static_cast<std::size_t>(m_count) * element_size(m_type); }

    // The elements as `T`, which must be the tensor's element type.
    template<typename T> std::span<T const> values() const
    {
        ZV_CHECK(m_type == element_type_of<T>());
        return { reinterpret_cast<T const*>(m_data.get()), static_cast<std::size_t>(m_count) };
    }
    template<typename T> std::span<T> mutable_values()
    {
        ZV_CHECK(m_type == element_type_of<T>());
        return { reinterpret_cast<T*>(m_data.get()), static_cast<std::size_t>(m_count) };
    }
    std::byte const* bytes() const { return m_data.get(); }
    std::byte* mutable_bytes() { return m_data.get(); }

    // The same elements under another shape of the same element count.
    Tensor reshaped(Shape shape) const;

    // For the maker about to fill `tensor` (a kernel's output): it becomes a
    // tensor of this type and shape on its old storage when no other tensor
    // shares that storage and it holds as many bytes, else on new storage. The
    // elements are zero when `zeroed`, else left for the maker to write.
    static void remake(Tensor& tensor, ElementType, Shape const& shape, bool zeroed);
    // Whether this tensor has storage that no other tensor shares.
    bool sole_owner() const { return m_data && m_data.use_count() == 1; }

private:
    // The elements of `data` under `shape`, without the copy of a shape
    // that the empty tensor's would cost.
    Tensor(ElementType type, Shape shape, std::int64_t count, std::shared_ptr<std::byte[]> data)
        : m_type(type)
        , m_shape(std::move(shape))
        , m_count(count)
        , m_data(std::move(data))
    {
    }

    ElementType m_type { ElementType::Float };
    Shape m_shape;
    std::int64_t m_count { 0 };
    std::shared_ptr<std::byte[]> m_data;
};

}
