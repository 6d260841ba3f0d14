/*
 * Creates and reuses the storage behind tensors, and holds the shape, axis and attribute helpers
 * that the kernels share. A tensor pairs a type, a shape and the element count of that shape with
 * a shared block of bytes, so these have to change together. A fresh tensor gets its own block, a
 * remade one keeps its block when it can, and a reshaped one shares the block of its source. Bad
 * axes, types and sizes come back as errors.
 */
#include "kernel.hpp"

#include <zevrat/onnx/tensor.hpp>

#include <fmt/format.h>

#include <cstring>

namespace zevrat::onnx {

std::string_view element_type_name(ElementType type)
{
    switch (type) {
    case ElementType::Float:
        return "float";
    case ElementType::Int64:
        return "int64";
    case ElementType::Int32:
        return "int32";
    case ElementType::Bool:
        return "bool";
    }
    return "unknown";
}

std::size_t element_size(ElementType type)
{
    switch (type) {
    case ElementType::Float:
    case ElementType::Int32:
        return 4;
    case ElementType::Int64:
        return 8;
    case ElementType::Bool:
        return 1;
    }
    return 1;
}

// An empty shape is a scalar and counts 1; a zero dimension makes the count 0.
// checked_element_count also bounds the product.
std::int64_t element_count(Shape const& shape)
{
    std::int64_t count = 1;
    for (auto dim : shape)
        count *= dim;
    return count;
}

std::string shape_text(Shape const& shape)
{
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

// The shape is {0} because an empty one would mean one element.
Tensor::Tensor()
    : m_shape { 0 }
{
}

Tensor Tensor::zeros(ElementType type, Shape shape)
{
    Tensor tensor;
    tensor.m_type = type;
    tensor.m_count = onnx::element_count(shape);
    ZV_CHECK(tensor.m_count >= 0);
    tensor.m_shape = std::move(shape);
    // Allocated as 64-bit words, so that every element type is aligned, and
    // at least one, so that an empty tensor still has storage to point at;
    // zeroed by make_shared.
    auto words = std::make_shared<std::uint64_t[]>(std::max<std::size_t>((tensor.byte_size() + 7) / 8, 1));
    // The byte pointer shares ownership with `words`, so the block lives as long as any copy of
    // m_data and is freed as the 64-bit array it was made as. Three floats take 12 bytes, so (12 +
    // 7) / 8 = 2 words.
    tensor.m_data = std::shared_ptr<std::byte[]>(words, reinterpret_cast<std::byte*>(words.get()));
    return tensor;
}

// Keeps the block when this tensor alone owns it and the byte size stays the same: float {2, 3} to
// int32 {6} is 24 bytes both times. Otherwise the tensor gets a new block, and those sharing the
// old one keep it. Without `zeroed` the contents are unspecified, so the caller has to write each
// element before reading it.
void Tensor::remake(Tensor& tensor, ElementType type, Shape const& shape, bool zeroed)
{
    std::int64_t const count = onnx::element_count(shape);
    ZV_CHECK(count >= 0);
    auto const bytes = static_cast<std::size_t>(count) * element_size(type);
    // Sole ownership cannot change under us: no other tensor refers to the
    // storage, so no other thread can take a reference to it.
    if (tensor.m_data && tensor.m_data.use_count() == 1 && tensor.byte_size() == bytes) {
        tensor.m_type = type;
        tensor.m_count = count;
        if (tensor.m_shape != shape)
            tensor.m_shape = shape;
        if (zeroed && bytes > 0)
            std::memset(tensor.m_data.get(), 0, bytes);
        return;
    }
    tensor.m_type = type;
    tensor.m_count = count;
    tensor.m_shape = shape;
    std::size_t const words = std::max<std::size_t>((bytes + 7) / 8, 1);
    auto storage = zeroed ? std::make_shared<std::uint64_t[]>(words)
                          : std::make_shared_for_overwrite<std::uint64_t[]>(words);
    // Taken before the move below, which leaves `storage` null.
    auto* const first = reinterpret_cast<std::byte*>(storage.get());
    tensor.m_data = std::shared_ptr<std::byte[]>(std::move(storage), first);
}

// The result shares m_data, so while both tensors hold it neither passes the sole-owner test in
// remake.
Tensor Tensor::reshaped(Shape shape) const
{
    ZV_CHECK(onnx::element_count(shape) == m_count);
    return Tensor(m_type, std::move(shape), m_count, m_data);
}

namespace detail {

    void relu_in_place(Tensor& tensor)
    {
        auto apply = [&]<typename T>(T) {
            for (auto& v : tensor.mutable_values<T>())
                v = v > T {} ? v : T {};
        };
        // As the Relu kernel computes it (NaN becomes 0).
        switch (tensor.type()) {
        case ElementType::Float:
            apply(0.0f);
            break;
        case ElementType::Int64:
            apply(std::int64_t {});
            break;
        case ElementType::Int32:
            apply(std::int32_t {});
            break;
        case ElementType::Bool:
            break;
        }
    }

    Result<std::size_t> normalize_axis(std::int64_t axis, std::size_t rank)
    {
        // Signed, so that -rank is really negative. For rank 3, axis -1 becomes 2 and axis 3 is
        // refused; for rank 0 every axis is refused.
        auto const signed_rank = static_cast<std::int64_t>(rank);
        if (axis < -signed_rank || axis >= signed_rank)
            return Error(fmt::format("Axis {} is outside a tensor of rank {}", axis, rank));
        return static_cast<std::size_t>(axis < 0 ? axis + signed_rank : axis);
    }

    Result<std::vector<std::int64_t>> integer_values(Tensor const& tensor, std::string_view what)
    {
        if (tensor.type() == ElementType::Int64) {
            auto values = tensor.values<std::int64_t>();
            return std::vector<std::int64_t>(values.begin(), values.end());
        }
        if (tensor.type() == ElementType::Int32) {
            auto values = tensor.values<std::int32_t>();
            return std::vector<std::int64_t>(values.begin(), values.end());
        }
        return Error(fmt::format("{} must be an integer tensor, not {}", what, element_type_name(tensor.type())));
    }

    Result<std::int64_t> checked_element_count(Shape const& shape)
    {
        constexpr std::int64_t limit = std::int64_t(1) << 32;
        std::int64_t count = 1;
        for (auto dim : shape) {
            // Dividing the limit keeps the product from overflowing: {65536, 65536} reaches 2^32
            // and passes, {65536, 65537} fails because 65536 > 65535. After a zero dimension the
            // count stays 0, so later non-negative ones pass.
            if (dim < 0 || (dim > 0 && count > limit / dim))
                return Error(fmt::format("Shape {} is not one a tensor can have", shape_text(shape)));
            count *= dim;
        }
        return count;
    }

    std::vector<std::int64_t> strides_of(Shape const& shape)
    {
        std::vector<std::int64_t> strides(shape.size(), 1);
        // Row-major, from the last dimension back: {2, 3, 4} gives {12, 4, 1}. The size of the
        // first dimension plays no part.
        for (std::size_t i = shape.size(); i-- > 1;)
            strides[i - 1] = strides[i] * shape[i];
        return strides;
    }

    Error unsupported_type(std::string_view op_type, ElementType type)
    {
        return Error(fmt::format("{} does not take {} tensors", op_type, element_type_name(type)));
    }

    // An attribute of another kind counts as absent, here and in the getters below.
    std::int64_t KernelContext::int_attribute(std::string_view name, std::int64_t fallback) const
    {
        auto const* attribute = node.attribute(name);
        return attribute && attribute->kind == Attribute::Kind::Int ? attribute->i : fallback;
    }

    float KernelContext::float_attribute(std::string_view name, float fallback) const
    {
        auto const* attribute = node.attribute(name);
        return attribute && attribute->kind == Attribute::Kind::Float ? attribute->f : fallback;
    }

    std::string KernelContext::string_attribute(std::string_view name, std::string fallback) const
    {
        auto const* attribute = node.attribute(name);
        return attribute && attribute->kind == Attribute::Kind::String ? attribute->s : fallback;
    }

    // nullopt keeps a missing list apart from one that is present but empty.
    std::optional<std::vector<std::int64_t>> KernelContext::ints_attribute(std::string_view name) const
    {
        auto const* attribute = node.attribute(name);
        if (!attribute || attribute->kind != Attribute::Kind::Ints)
            return std::nullopt;
        return attribute->ints;
    }

}

}
