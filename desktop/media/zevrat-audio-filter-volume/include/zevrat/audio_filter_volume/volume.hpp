#pragma once

// The last link of the per-media audio chain: scales what the inner source
// delivers by the segment's volume. The owner calls `set_volume`, `seek` and
// `read` from one thread, never `set_volume` during a `read`.

#include <zevrat/audio_filter/buffer.hpp>

#include <memory>

namespace zevrat::audio_filter_volume {

class VolumeAudioFilter final : public audio_filter::AudioSource {
public:
    explicit VolumeAudioFilter(std::shared_ptr<audio_filter::AudioSource> source)
        : m_source(std::move(source))
    {
    }

    // gain = 10^(volume / 10) in single precision, stored and returned: 0
    // gives 1.0, -10 gives 0.1. Not clamped.
    float set_volume(float volume);
    float gain() const { return m_gain; }

    Result<void> seek(std::int64_t position) override;
    // The inner source's read, its values multiplied in place by the gain
    // unless the gain lies within (0.999, 1.001). End and errors pass
    // through unchanged. Nothing is clipped.
    Result<audio_filter::Read> read(std::uint64_t channels, std::span<float> destination) override;

private:
    std::shared_ptr<audio_filter::AudioSource> m_source;
    float m_gain { 1.0f };
};

}
