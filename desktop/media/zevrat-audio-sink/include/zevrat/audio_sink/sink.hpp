#pragma once

// The audio sink plays pushed audio on the default output device. It picks
// the device's configuration by the fixed order of preference, makes an
// audio buffer for that rate and channel count, and starts a stream whose
// callback (on the device's own audio thread) drains the buffer into the
// device's buffers, converted to the device's sample type; the device plays
// silence whenever the buffer has no whole frame. Pushing never waits for the
// device: only for the buffer's lock, which a read in progress may hold.
// Dropping the sink stops the stream first, then lets go of the device; the
// queued audio goes with the last buffer handle.

#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/device.hpp>

#include <zevrat/audio_buffer/audio_buffer.hpp>

#include <asio/awaitable.hpp>

#include <memory>

namespace zevrat::audio_sink {

class AudioSink {
public:
    // On the default host: PulseAudio, or the null device without a server.
    static Result<AudioSink> create();
    // Fails with "Default output device is not available" when the host has
    // no device, with "No suitable audio output configuration found" when
    // none of its ranges serves, or with the device's own errors.
    static Result<AudioSink> create(Host&);

    asio::awaitable<Result<void>> push_sample(sample::AudioSamplePtr sample);

    StreamConfig const& config() const { return m_config; }
    SampleFormat format() const { return m_format; }

private:
    AudioSink(std::shared_ptr<OutputDevice> device, audio_buffer::AudioBuffer buffer, ChosenConfig chosen,
        std::unique_ptr<OutputStream> stream)
        : m_device(std::move(device))
        , m_buffer(std::move(buffer))
        , m_config(chosen.config)
        , m_format(chosen.format)
        , m_stream(std::move(stream))
    {
    }

    // In this order, so that the stream stops before the device goes.
    std::shared_ptr<OutputDevice> m_device;
    audio_buffer::AudioBuffer m_buffer;
    StreamConfig m_config;
    SampleFormat m_format;
    std::unique_ptr<OutputStream> m_stream;
};

}
