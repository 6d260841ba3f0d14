/*
 * Allocates a frame's pixel memory and exposes it as a writable span for the read-back, a
 * read-only sample view and a reference for another process. allocate_frame chooses shared or
 * owned storage once; the accessors then branch on which alternative the variant holds, so callers
 * need not know which it is.
 */
#include "allocator.hpp"

namespace zevrat::render {

RenderedFrame::RenderedFrame(Buffer buffer, std::uint32_t width, std::uint32_t height)
    : m_buffer(std::move(buffer))
    , m_width(width)
    , m_height(height)
{
}

std::span<std::byte> RenderedFrame::bytes()
{
    if (auto* shared = std::get_if<0>(&m_buffer))
        return (*shared)->data_mut();
    auto& owned = std::get<1>(m_buffer);
    return { owned.data.get(), owned.size };
}

sample::VideoSampleView RenderedFrame::view() const
{
    std::span<std::byte const> data;
    if (auto const* shared = std::get_if<0>(&m_buffer))
        data = (*shared)->data();
    else
        data = { std::get<1>(m_buffer).data.get(), std::get<1>(m_buffer).size };
    return { sample::video_format::BGRA {}, { { data, m_width * 4 } } };
}

std::optional<sample::VideoSampleSharedData> RenderedFrame::shared() const
{
    // Only pool memory can be referred to from another process. An owned frame gives nullopt, and
    // its pixels are reached through view().
    auto const* shared = std::get_if<0>(&m_buffer);
    if (!shared)
        return std::nullopt;
    auto const size = static_cast<std::uint32_t>((*shared)->data().size());
    return sample::VideoSampleSharedData { (*shared)->reference(), { { 0, size, m_width * 4 } }, sample::video_format::BGRA {} };
}

Result<std::shared_ptr<RenderedFrame>> allocate_frame(ProducerPoolPtr const& pool, std::uint32_t width, std::uint32_t height)
{
    // Widened to 64 bits before multiplying: 40000 x 30000 x 4 is 4,800,000,000, more than 32 bits
    // hold.
    std::uint64_t const size = std::uint64_t { width } * height * 4;
    if (pool) {
        // A pool that fails ends the call; there is no fallback to owned memory.
        ZV_TRY(auto buffer, pool->allocate(size));
        return std::make_shared<RenderedFrame>(std::move(buffer), width, height);
    }
    return std::make_shared<RenderedFrame>(
        RenderedFrame::Owned { std::make_unique_for_overwrite<std::byte[]>(size), static_cast<std::size_t>(size) }, width, height);
}

}
