#pragma once

// The state behind the audio buffer: the pipeline, built from the first
// audio pushed and kept for life, and the frame being read with its offset.
// Values come out in the order they were pushed; there is no reset, flush or
// seek. Not thread-safe: the buffer's one lock guards it (pushers await it,
// the device's callback thread blocks on it).

#include <zevrat/audio_buffer/pipeline.hpp>

#include <cstddef>
#include <memory>

namespace zevrat::audio_buffer {

class AudioBufferState {
public:
    AudioBufferState(std::uint32_t output_sample_rate, std::uint32_t output_channels)
        : m_output_sample_rate(output_sample_rate)
        , m_output_channels(output_channels)
    {
    }

    // Builds the pipeline from the first audio pushed (a failed build stores
    // nothing, so the next push tries again), then sends the audio through it.
    // Later audio is not compared with the first: the resampler refuses
    // another rate or channel count ("unable to resample audio").
    Result<void> push(std::span<float const> values, std::uint32_t channels, std::uint32_t rate);

    // Copies values into `destination` from its start and returns how many;
    // the rest of the destination is left as it was. 0 before the first
    // push and while no whole frame is ready. On an error the values copied
    // in this call are lost.
    Result<std::size_t> read(std::span<float> destination);

    Pipeline const* pipeline() const { return m_pipeline ? &*m_pipeline : nullptr; }

private:
    std::uint32_t m_output_sample_rate;
    std::uint32_t m_output_channels;
    std::optional<Pipeline> m_pipeline;
    // The frame being read and the offset of its next value.
    std::optional<PipelineSample> m_current;
    std::size_t m_offset { 0 };
};

}
