/*
 * Stores interleaved float blocks and does the two operations mixing needs: overwriting a range of
 * frames and summing a whole block. values() hides whether the floats lie in a vector or in pool
 * memory, and the other methods go through it. Once mixed, a block is wrapped as a sample, which
 * offers a shared reference only when its storage came from the pool.
 */
#include "audio/frame.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zevrat::render::audio {

AudioFrame::AudioFrame(std::uint64_t frames, std::uint32_t channels)
    : m_storage(std::vector<float>(frames * channels, 0.0f))
    , m_frames(frames)
    , m_channels(channels)
{
}

AudioFrame::AudioFrame(std::unique_ptr<shared_pool::SharedBuffer> buffer, std::uint64_t frames, std::uint32_t channels)
    : m_storage(std::move(buffer))
    , m_frames(frames)
    , m_channels(channels)
{
    // Runs in the body because values() needs the storage and both counts already set. The zeros
    // matter since add() sums into whatever is there.
    std::ranges::fill(values(), 0.0f);
}

std::span<float> AudioFrame::values()
{
    if (auto* owned = std::get_if<std::vector<float>>(&m_storage))
        return *owned;
    // The buffer may be longer than the frame, so the view is cut to frames x channels values:
    // 1024 mono frames use the first 4096 bytes.
    auto bytes = std::get<1>(m_storage)->data_mut();
    // Pool payloads start page-aligned, so the bytes may be read as floats.
    return std::span<float>(reinterpret_cast<float*>(bytes.data()), bytes.size() / sizeof(float))
        .first(m_frames * m_channels);
}

// The mutable overload only builds a view and changes no member, so both share one lookup.
std::span<float const> AudioFrame::values() const { return const_cast<AudioFrame*>(this)->values(); }

shared_pool::SharedBuffer const* AudioFrame::shared() const
{
    auto const* buffer = std::get_if<1>(&m_storage);
    return buffer ? buffer->get() : nullptr;
}

Result<void> AudioFrame::copy_from(AudioFrame const& source, std::uint64_t offset, std::uint64_t count)
{
    if (m_channels != source.m_channels)
        return Error("Cannot copy audio frames with different channel counts");
    if (offset + count > m_frames)
        return Error("Cannot copy audio frame that exceeds the destination frame");
    auto const source_frames = source.values().size() / source.m_channels;
    if (source_frames < count)
        return Error(fmt::format(
            "Cannot copy audio frame that exceeds the source frame: self {} - other: {}", count, source_frames));
    // Arguments count frames while spans count values: offset 896 is value 896 in mono but 1792 in
    // stereo.
    auto from = source.values().first(count * m_channels);
    std::ranges::copy(from, values().begin() + static_cast<std::ptrdiff_t>(offset * m_channels));
    return {};
}

Result<void> AudioFrame::add(AudioFrame const& other)
{
    if (m_channels != other.m_channels)
        return Error(fmt::format(
            "Cannot add audio frames with different channel counts. Self {} other {}", m_channels, other.m_channels));
    if (m_frames != other.m_frames)
        return Error(fmt::format(
            "Cannot add audio frames with different sample counts. Self {} other {}", m_frames, other.m_frames));
    // Equal shapes were checked above, so one index walks both blocks.
    auto to = values().first(m_frames * m_channels);
    auto from = other.values();
    for (std::size_t i = 0; i < to.size(); ++i)
        to[i] += from[i];
    return {};
}

sample::AudioSampleChannelLayout RenderedAudioFrame::channel_layout() const
{
    if (m_frame.channels() == 2)
        return sample::channel_layout::Stereo {};
    return sample::channel_layout::Mono {};
}

std::optional<sample::SharedBufferRef> RenderedAudioFrame::shared_ref() const
{
    if (auto const* buffer = m_frame.shared())
        return buffer->reference();
    return std::nullopt;
}

}
