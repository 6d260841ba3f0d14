#pragma once

// Frames read back from the drawing surface: premultiplied BGRA rows of
// width x 4 bytes, in a shared-memory pool buffer when the renderer has a
// pool (so the frame can cross to another process without a copy), else in
// owned memory.

#include <zevrat/sample/samples.hpp>
#include <zevrat/shared_pool/producer.hpp>

#include <memory>
#include <variant>

namespace zevrat::render {

using ProducerPoolPtr = std::shared_ptr<shared_pool::ProducerPool const>;

class RenderedFrame final : public sample::VideoSample {
public:
    struct Owned {
        std::unique_ptr<std::byte[]> data;
        std::size_t size = 0;
    };
    using Buffer = std::variant<std::unique_ptr<shared_pool::SharedBuffer>, Owned>;

    RenderedFrame(Buffer buffer, std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const override { return m_width; }
    std::uint32_t height() const override { return m_height; }
    // A read-back frame has no presentation time of its own: zero.
    time::Time time() const override { return time::Time { 0, 1000000000 }; }
    sample::VideoSampleView view() const override;
    std::optional<sample::VideoSampleSharedData> shared() const override;

    // The bytes to fill, before the frame is handed out.
    std::span<std::byte> bytes();

private:
    Buffer m_buffer;
    std::uint32_t m_width;
    std::uint32_t m_height;
};

// A frame of width x height with room for its pixels: from the pool when one
// is given (its error unchanged), else owned. Owned bytes are not cleared,
// which would be a pass over the whole frame before the read-back's own: the
// caller writes every byte before the frame is handed out.
Result<std::shared_ptr<RenderedFrame>> allocate_frame(ProducerPoolPtr const& pool, std::uint32_t width, std::uint32_t height);

}
