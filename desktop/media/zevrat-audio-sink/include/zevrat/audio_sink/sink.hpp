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
//
// The sink tells when the sound pushed next will be heard: the audio it holds
// and has not yet given the device (counted at the device's rate as pushed
// and as read), then the device's latency, anchored on its back-end's
// reckoning and counted on from what the device was given (`Reckoning`). A
// sink that ran dry passes the next sound on behind the silence the device
// already holds, and one that holds sound behind what it holds: so the same
// sound handed out at the same moment before its time is heard sooner after a
// pause or a seek than in steady play, and only the sink can say by how much.
//
// The sink also tells how long its device stood still, asking for nothing
// (a stopped or starved sound server): each gap between the device's calls
// longer than `still_gap` counts whole, from the call before it to the call
// after it. Sound pushed meanwhile waits in the sink and is heard that much
// later, which is as much as a player may pass over to be back in step.

#include <zevrat/audio_sink/config.hpp>
#include <zevrat/audio_sink/device.hpp>
#include <zevrat/audio_sink/reckoning.hpp>

#include <zevrat/audio_buffer/audio_buffer.hpp>

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace zevrat::audio_sink {

// How long an output's device stood still: its stand-stills that ended in
// all, and the one it stands in now (zero while it runs).
struct StoodStill {
    std::chrono::steady_clock::duration ended {};
    std::chrono::steady_clock::duration standing {};
};

class AudioSink {
public:
    // The longest gap between the device's calls while it runs: PulseAudio
    // asks every 20 ms, a busy machine's audio thread some later.
    static constexpr std::chrono::milliseconds still_gap { 50 };

    // On the default host: PulseAudio, or the null device without a server.
    static Result<AudioSink> create();
    // Fails with "Default output device is not available" when the host has
    // no device, with "No suitable audio output configuration found" when
    // none of its ranges serves, or with the device's own errors.
    static Result<AudioSink> create(Host&);

    asio::awaitable<Result<void>> push_sample(sample::AudioSamplePtr sample);

    // When the first value of the sound pushed next will be heard, if pushed
    // now; none while the device cannot tell its latency.
    std::optional<std::chrono::steady_clock::time_point> heard_at() const;
    // How long the device has stood still since the stream started.
    StoodStill stood_still() const;

    StreamConfig const& config() const { return m_config; }
    SampleFormat format() const { return m_format; }

private:
    // Frames at the device's rate pushed and not yet read by the device's
    // callback (signed: a read may count a frame before its push is counted).
    using Queued = std::atomic<std::int64_t>;
    // Frames given to the device by its callback, the silence it was given
    // when the sink held too little included.
    using Given = std::atomic<std::int64_t>;
    // The device's calls: the steady clock's count at the last one (zero
    // before the first), and the gaps longer than `still_gap` in all.
    struct Calls {
        std::atomic<std::int64_t> last { 0 };
        std::atomic<std::int64_t> stood { 0 };
    };
    struct Followed {
        explicit Followed(std::uint32_t rate)
            : reckoning(rate)
        {
        }
        std::mutex mutex;
        Reckoning reckoning;
    };

    AudioSink(std::shared_ptr<OutputDevice> device, audio_buffer::AudioBuffer buffer, ChosenConfig chosen,
        std::shared_ptr<Queued> queued, std::shared_ptr<Given> given, std::shared_ptr<Calls> calls,
        std::unique_ptr<OutputStream> stream)
        : m_device(std::move(device))
        , m_buffer(std::move(buffer))
        , m_config(chosen.config)
        , m_format(chosen.format)
        , m_queued(std::move(queued))
        , m_given(std::move(given))
        , m_calls(std::move(calls))
        , m_followed(std::make_unique<Followed>(chosen.config.rate))
        , m_stream(std::move(stream))
    {
    }

    // In this order, so that the stream stops before the device goes.
    std::shared_ptr<OutputDevice> m_device;
    audio_buffer::AudioBuffer m_buffer;
    StreamConfig m_config;
    SampleFormat m_format;
    std::shared_ptr<Queued> m_queued;
    std::shared_ptr<Given> m_given;
    std::shared_ptr<Calls> m_calls;
    std::unique_ptr<Followed> m_followed;
    // The part of a device frame the pushes counted so far leave over.
    double m_frames_carried = 0;
    std::unique_ptr<OutputStream> m_stream;
};

}
