#include <zevrat/audio_buffer/buffer.hpp>

#include <algorithm>

namespace zevrat::audio_buffer {

Result<void> AudioBufferState::push(std::span<float const> values, std::uint32_t channels, std::uint32_t rate)
{
    if (!m_pipeline) {
        ZV_TRY(auto pipeline, Pipeline::create({ rate, channels, m_output_sample_rate, m_output_channels }));
        m_pipeline.emplace(std::move(pipeline));
    }
    return m_pipeline->send(values, channels, rate);
}

Result<std::size_t> AudioBufferState::read(std::span<float> destination)
{
    if (!m_pipeline)
        return std::size_t { 0 };
    std::size_t written = 0;
    for (;;) {
        if (!m_current) {
            ZV_TRY(auto received, m_pipeline->receive());
            if (!received)
                return written;
            m_current = std::move(received);
            m_offset = 0;
        }
        auto const& values = m_current->values;
        // The full-destination test comes before each copy, so a destination
        // that fills up exactly at the end of a frame takes in the next one.
        std::size_t const count = std::min(values.size() - std::min(m_offset, values.size()), destination.size() - written);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(m_offset), count,
            destination.begin() + static_cast<std::ptrdiff_t>(written));
        written += count;
        m_offset += count;
        if (m_offset < values.size())
            return written; // the destination is full
        m_current.reset();
    }
}

}
