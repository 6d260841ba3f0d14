#pragma once

// The audio buffer between playback's producers and the output device: a
// shared handle (copies reach the same state) over one lock. Producers push
// samples of any rate and channel count from tasks, awaiting the lock; the
// device's callback thread reads the values, resampled to the device's rate
// and channel count and cut into frames of 1024 samples per channel, by
// blocking on the same lock, in arrival order with the pushes. No thread of
// its own, no logging. The state, with its FFmpeg graph and resampler, goes
// with the last handle.

#include <zevrat/audio_buffer/buffer.hpp>

#include <zevrat/sample/samples.hpp>

#include <zevrat/rt/lock.hpp>

#include <asio/awaitable.hpp>

#include <memory>

namespace zevrat::audio_buffer {

class AudioBuffer {
public:
    AudioBuffer(std::uint32_t output_sample_rate, std::uint16_t output_channels);

    // Takes the sample; the pipeline is built from the first one pushed.
    asio::awaitable<Result<void>> push(sample::AudioSamplePtr sample);

    // Blocks the calling thread for the lock: only for a thread that runs no
    // tasks (the device's). Copies up to `destination.size()` values and
    // returns how many.
    Result<std::size_t> read(std::span<float> destination);

private:
    std::shared_ptr<rt::Mutex<AudioBufferState>> m_state;
};

}
