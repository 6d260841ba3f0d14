#include <zevrat/capture/microphone.hpp>

#include "pulse.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <pulse/stream.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <deque>
#include <mutex>
#include <thread>

namespace zevrat::capture {

namespace {

    constexpr char const* session_target = "zevrat_capture::capture::microphone::session";

    // One fragment of the record stream in a buffer of the capture's pool.
    class MicrophoneSample final : public sample::AudioSample {
    public:
        MicrophoneSample(std::unique_ptr<shared_pool::SharedBuffer> buffer, time::Time time, std::uint64_t frames,
            std::uint32_t channels, std::uint32_t sample_rate)
            : m_buffer(std::move(buffer))
            , m_time(time)
            , m_frames(frames)
            , m_channels(channels)
            , m_sample_rate(sample_rate)
        {
        }
        std::uint32_t sample_rate() const override { return m_sample_rate; }
        sample::AudioSampleChannelLayout channel_layout() const override
        {
            if (m_channels == 1)
                return sample::channel_layout::Mono {};
            return sample::channel_layout::Stereo {};
        }
        time::Time time() const override { return m_time; }
        std::uint64_t samples() const override { return m_frames; }
        std::span<float const> values() const override
        {
            auto const bytes = m_buffer->data();
            return { reinterpret_cast<float const*>(bytes.data()), bytes.size() / sizeof(float) };
        }
        std::optional<shared_pool::SharedBufferRef> shared_ref() const override { return m_buffer->reference(); }

    private:
        std::unique_ptr<shared_pool::SharedBuffer> m_buffer;
        time::Time m_time;
        std::uint64_t m_frames;
        std::uint32_t m_channels;
        std::uint32_t m_sample_rate;
    };

    // The facade's messages to a session thread: false starts, true stops. It
    // is closed when the thread ends; a sleeping thread is woken by a send.
    struct Control {
        std::mutex mutex;
        std::deque<bool> messages;
        bool closed { false };
        pa_mainloop* loop { nullptr }; // the thread's loop while it exists

        Result<void> send(bool stop)
        {
            std::lock_guard lock(mutex);
            if (closed)
                return Error("sending on a closed channel");
            messages.push_back(stop);
            if (loop)
                pa_mainloop_wakeup(loop);
            return {};
        }
        std::optional<bool> take()
        {
            std::lock_guard lock(mutex);
            if (messages.empty())
                return std::nullopt;
            bool const stop = messages.front();
            messages.pop_front();
            return stop;
        }
        void attach(pa_mainloop* thread_loop)
        {
            std::lock_guard lock(mutex);
            loop = thread_loop;
        }
    };

    struct StreamRelease {
        void operator()(pa_stream* stream) const
        {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    };

    // Everything the session thread owns.
    struct MicrophoneSessionState {
        CaptureSourcePtr source;
        std::shared_ptr<NativeMicrophoneSource const> microphone;
        std::shared_ptr<Control> control;
        rt::BroadcastSender<CapturePacket> samples;
        rt::BroadcastSender<CaptureErrorPacket> errors;
        shared_pool::ProducerPool pool;
    };

    Error stream_failure(pulse::Connection const& pulse)
    {
        return Error("Error getting buffer for microphone capture: " + pulse.error_text());
    }

    // Time of the fragment at the stream's read position: `now`, less what
    // the source and the stream still hold ahead of the reader. An
    // interpolated latency can come out slightly negative; a fragment is never
    // stamped later than now.
    Result<time::Time> fragment_time(pa_stream* stream, time::Time now)
    {
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative)
            return now; // no timing yet: the fragment counts as just captured
        return time::checked_sub(now, time::Duration::from(std::chrono::microseconds(latency)));
    }

    // Stamps fragments by the frames read since an anchor, so that the times
    // of a stream advance exactly as its samples do. The server's latency
    // only places the anchor: it moves by tens or hundreds of milliseconds
    // while a stream settles (a monitor's falls from the sink's whole buffer
    // to a few milliseconds), and stamping every fragment with it stretched
    // or squeezed the take against the samples it holds. A reading that
    // strays further than `max_drift` from the count (data the server threw
    // away) moves the anchor there, and so does a count that runs past now.
    class FragmentClock {
    public:
        static constexpr std::int64_t max_drift_ns = 1'000'000'000;

        explicit FragmentClock(std::uint32_t rate)
            : m_rate(rate)
        {
        }

        // The time of the next `frames` frames, `measured` the server's
        // reading for them at `now`.
        time::Time stamp(time::Time measured, time::Time now, std::uint64_t frames)
        {
            auto counted = counted_time();
            bool const strayed
                = counted && std::abs(static_cast<std::int64_t>(measured.value - counted->value)) > max_drift_ns;
            if (!counted || strayed || counted->value > now.value) {
                if (strayed)
                    ZV_WARN(session_target, "Microphone times strayed {} ms from the frames read; restarting them",
                        (measured.value - counted->value) / 1'000'000);
                m_anchor = measured;
                m_frames = 0;
                counted = measured;
            }
            m_frames += frames;
            return *counted;
        }

        // Frames the server reported as a hole: time passes over them.
        void skip(std::uint64_t frames) { m_frames += frames; }

    private:
        std::optional<time::Time> counted_time() const
        {
            if (!m_anchor || m_rate == 0)
                return m_anchor;
            auto const offset = static_cast<__int128>(m_frames) * time::nanos_per_second / m_rate;
            return time::Time { m_anchor->value + static_cast<std::int64_t>(offset), m_anchor->timescale };
        }

        std::uint32_t m_rate;
        std::optional<time::Time> m_anchor;
        std::uint64_t m_frames { 0 };
    };

    // Copies the stream's readable fragments into pool buffers and sends them.
    Result<void> publish(MicrophoneSessionState& state, pulse::Connection const& pulse, pa_stream* stream,
        pa_sample_spec const& spec, FragmentClock& clock)
    {
        auto const frame_bytes = pa_frame_size(&spec);
        while (pa_stream_readable_size(stream) > 0) {
            void const* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0)
                return stream_failure(pulse);
            if (bytes == 0)
                break;
            auto const frames = bytes / frame_bytes;
            if (!data) { // a hole the server reports: nothing to copy
                clock.skip(frames);
            } else {
                ZV_TRY(auto buffer, state.pool.allocate(frames * frame_bytes), "Failed to allocate shared buffer");
                std::memcpy(buffer->data_mut().data(), data, frames * frame_bytes);
                ZV_TRY(auto now, time::now());
                ZV_TRY(auto measured, fragment_time(stream, now));
                auto sample = std::make_shared<MicrophoneSample const>(
                    std::move(buffer), clock.stamp(measured, now, frames), frames, spec.channels, spec.rate);
                auto sent = state.samples.send({ sample::AudioSamplePtr(std::move(sample)), state.source });
                if (!sent)
                    ZV_ERROR(session_target, "Error sending sample packet: {}", sent.error().to_string());
            }
            if (pa_stream_drop(stream) < 0)
                return stream_failure(pulse);
        }
        return {};
    }

    Result<void> run_session(MicrophoneSessionState& state)
    {
        ZV_TRY(auto config, choose_microphone_config(state.microphone->supported_configs()));
        ZV_INFO(session_target, "Using config {} for microphone source {}", config.debug(), state.microphone->name());

        ZV_TRY(auto pulse, pulse::Connection::connect("zevrat-microphone"));
        state.control->attach(pulse->loop());
        struct Detach {
            Control& control;
            ~Detach() { control.attach(nullptr); }
        } detach { *state.control };

        pa_sample_spec const spec { PA_SAMPLE_FLOAT32LE, config.sample_rate,
            static_cast<std::uint8_t>(config.channels) };
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        std::unique_ptr<pa_stream, StreamRelease> stream(pa_stream_new(pulse->context(), "microphone", &spec, &map));
        if (!stream)
            return Error("Failed to create the record stream: " + pulse->error_text());
        // About 10 ms a fragment, delivered as soon as it is full.
        pa_buffer_attr const attributes { static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
            static_cast<std::uint32_t>(pa_usec_to_bytes(10'000, &spec)) };
        auto const flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE
            | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream.get(), state.microphone->id().c_str(), &attributes, flags) < 0)
            return Error("Failed to open the record stream: " + pulse->error_text());
        while (pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())))
                return Error("Failed to open the record stream: " + pulse->error_text());
            ZV_TRY_VOID(pulse->iterate());
        }

        bool capturing = false;
        FragmentClock clock(spec.rate);
        for (;;) {
            while (auto stop = state.control->take()) {
                if (*stop) {
                    ZV_DEBUG(session_target, "Stopping microphone capture thread");
                    return {};
                }
                if (!capturing) {
                    capturing = true;
                    ZV_TRY_VOID(pulse->wait(pa_stream_cork(stream.get(), 0, nullptr, nullptr)),
                        "Failed to start the record stream");
                }
            }
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())))
                return stream_failure(*pulse);
            if (capturing)
                ZV_TRY_VOID(publish(state, *pulse, stream.get(), spec, clock));
            if (pa_mainloop_iterate(pulse->loop(), 1, nullptr) < 0)
                return stream_failure(*pulse);
        }
    }

    void session_thread(MicrophoneSessionState state)
    {
        platform::set_current_thread_name("microphone-session-" + state.microphone->name());
        auto result = run_session(state);
        if (!result) {
            ZV_ERROR(session_target, "Error running microphone capture: {}", result.error().to_string());
            auto sent = state.errors.send({ std::make_shared<Error const>(result.error()), state.source });
            if (!sent)
                ZV_ERROR(session_target, "Error sending error packet: {}", sent.error().to_string());
        }
        std::lock_guard lock(state.control->mutex);
        state.control->closed = true;
    }

    class MicrophoneSession final : public CaptureSession {
    public:
        explicit MicrophoneSession(MicrophoneSessionState state)
            : m_control(state.control)
            , m_thread(session_thread, std::move(state))
        {
        }
        // Asks the thread to stop and waits for it, which takes at most one
        // pass of its loop.
        ~MicrophoneSession() override
        {
            request_stop();
            m_thread.join();
        }
        Result<void> start() override { return m_control->send(false); }
        Result<void> stop() override
        {
            request_stop();
            return {};
        }

    private:
        void request_stop()
        {
            if (auto sent = m_control->send(true); !sent)
                ZV_ERROR(
                    session_target, "Error sending stop request to microphone session: {}", sent.error().to_string());
        }

        std::shared_ptr<Control> m_control;
        std::thread m_thread;
    };

}

Result<Sessions> create_microphone_sessions(CaptureOptions const& options, rt::BroadcastSender<CapturePacket> samples,
    rt::BroadcastSender<CaptureErrorPacket> errors, shared_pool::ProducerPool pool)
{
    Sessions sessions;
    for (auto const& entry : options.microphones) {
        ZV_TRY(auto microphone, downcast<NativeMicrophoneSource>(entry.source, "NativeMicrophoneSource"));
        sessions.push_back(std::make_unique<MicrophoneSession>(MicrophoneSessionState {
            entry.source, std::move(microphone), std::make_shared<Control>(), samples, errors, pool }));
    }
    return sessions;
}

}
