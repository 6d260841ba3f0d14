/*
 * Re-cuts source blocks of varying size into the frame counts the caller asks for. A read first
 * drains what is left of the held block, then pulls new blocks until the request is full or the
 * source ends. One block is held at a time, and its `consumed` count carries the remainder over to
 * the next read.
 */
#include <zevrat/audio_filter/buffer.hpp>

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace zevrat::audio_filter {

namespace {

    constexpr char const* log_target = "zevrat_audio_filter::buffer";

}

Result<void> AudioBlockBuffer::seek(std::int64_t position)
{
    // The source goes first: if it refuses, the return happens before the flags change, so the
    // held block stays usable.
    ZV_TRY_VOID(m_source->seek(position));
    m_has_chunk = false;
    m_ended = false;
    return {};
}

Result<Read> AudioBlockBuffer::read(std::uint64_t frames, std::uint64_t channels, std::span<float> destination)
{
    std::uint64_t const wanted = frames * channels;
    if (wanted > destination.size())
        return Error(fmt::format(
            "Buffer is too small. Requested {} samples, but buffer only has size {}", wanted, destination.size()));
    if (m_ended)
        return End {};

    std::uint64_t delivered = 0;
    std::optional<std::int64_t> start;
    // Copies up to the remaining request from the held block.
    auto take = [&] {
        std::uint64_t const available = m_chunk.frames - m_chunk.consumed;
        std::uint64_t const count = std::min(available, frames - delivered);
        auto const from = m_chunk.samples.begin() + static_cast<std::ptrdiff_t>(m_chunk.consumed * channels);
        std::copy(from, from + static_cast<std::ptrdiff_t>(count * channels),
            destination.begin() + static_cast<std::ptrdiff_t>(delivered * channels));
        m_chunk.consumed += count;
        delivered += count;
    };

    if (m_has_chunk && m_chunk.consumed < m_chunk.frames) {
        // The first undelivered frame's position: a block starting at 0 with 960 frames consumed
        // continues at 960.
        start = m_chunk.start + static_cast<std::int64_t>(m_chunk.consumed);
        take();
        if (delivered == frames)
            return Samples { *start, frames };
    }

    while (delivered < frames) {
        // The old block is used up and about to be overwritten, so a failing read must not leave
        // it marked as held.
        m_has_chunk = false;
        m_chunk.samples.fill(0.0f);
        // Whole frames only, so a block never splits a frame.
        std::size_t const room = chunk_capacity - chunk_capacity % channels;
        // For 3 channels the room is 4096 - 1 = 4095 values, or 1365 frames.
        ZV_TRY(auto read, m_source->read(channels, std::span<float>(m_chunk.samples.data(), room)));
        if (std::holds_alternative<End>(read)) {
            m_ended = true;
            if (delivered == 0)
                return End {};
            // Some frames came before the end, so `start` is set; the next read finds `m_ended`
            // and reports the end.
            return Samples { *start, delivered };
        }
        auto const block = std::get<Samples>(read);
        m_chunk.start = block.start;
        m_chunk.frames = block.frames;
        m_chunk.consumed = 0;
        m_has_chunk = true;
        if (!start) {
            // Later blocks are checked against this start: 960 with 64 frames delivered expects
            // 1024.
            start = block.start;
        } else if (delivered > 0 && block.start != *start + static_cast<std::int64_t>(delivered)) {
            ZV_WARN(log_target, "Buffered audio is not contiguous. Expected {} but got {}",
                *start + static_cast<std::int64_t>(delivered), block.start);
        }
        take();
    }
    return Samples { *start, frames };
}

}
