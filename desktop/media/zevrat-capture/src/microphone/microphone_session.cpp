#include <zevrat/capture/microphone.hpp>

#include "pulse.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

    // When the fragment at the stream's read position was captured, by the
    // server's last timing report that counts sound sent to the stream: the
    // report's moment, less the source's latency then and the bytes the
    // stream had received by then beyond the fragment (or plus those read
    // since). None before such a report; the first fragment asks for one.
    // The client library's interpolated latency is not used: a stream's
    // sound starts up to half a second after it is started (a monitor's),
    // and that latency counted the time from a report made before any sound
    // came, placing the stream half a second early and easing towards the
    // truth only after its next reports, a second later.
    std::optional<time::Time> fragment_time(pa_stream* stream, pa_sample_spec const& spec, time::Time now, bool& asked)
    {
        auto const* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->write_index_corrupt || timing->read_index_corrupt || timing->write_index <= 0) {
            if (!std::exchange(asked, true))
                if (auto* update = pa_stream_update_timing_info(stream, nullptr, nullptr))
                    pa_operation_unref(update);
            return std::nullopt;
        }
        auto const reported = pa_timeval_load(&timing->timestamp);
        timeval wall {};
        pa_gettimeofday(&wall);
        auto const age = static_cast<__int128>(pa_timeval_load(&wall)) - static_cast<__int128>(reported);
        auto const bytes_per_second = static_cast<__int128>(pa_bytes_per_second(&spec));
        if (bytes_per_second == 0)
            return std::nullopt;
        auto const ahead = static_cast<__int128>(timing->write_index) - timing->read_index;
        auto const captured = static_cast<__int128>(now.value) - (age + timing->source_usec) * 1000
            - ahead * time::nanos_per_second / bytes_per_second;
        // A fragment is never stamped later than now.
        return time::Time { static_cast<std::int64_t>(std::min<__int128>(captured, now.value)), now.timescale };
    }

    // A fragment copied while the stream's clock settles, stamped once it has.
    struct HeldFragment {
        std::unique_ptr<shared_pool::SharedBuffer> buffer;
        std::uint64_t position;
        std::uint64_t frames;
    };

    // Copies the stream's readable fragments into pool buffers and sends
    // them, in order, as soon as the clock can stamp them.
    Result<void> publish(MicrophoneSessionState& state, pulse::Connection const& pulse, pa_stream* stream,
        pa_sample_spec const& spec, bool& asked, FragmentClock& clock, std::vector<HeldFragment>& held)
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
                held.push_back({ std::move(buffer), clock.position(), frames });
                clock.read(fragment_time(stream, spec, now, asked), now, frames);
                if (clock.settled()) {
                    for (auto& fragment : held) {
                        auto sample = std::make_shared<MicrophoneSample const>(std::move(fragment.buffer),
                            clock.time_of(fragment.position), fragment.frames, spec.channels, spec.rate);
                        auto sent = state.samples.send({ sample::AudioSamplePtr(std::move(sample)), state.source });
                        if (!sent)
                            ZV_ERROR(session_target, "Error sending sample packet: {}", sent.error().to_string());
                    }
                    held.clear();
                }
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
        auto const flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream.get(), state.microphone->id().c_str(), &attributes, flags) < 0)
            return Error("Failed to open the record stream: " + pulse->error_text());
        while (pa_stream_get_state(stream.get()) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())))
                return Error("Failed to open the record stream: " + pulse->error_text());
            ZV_TRY_VOID(pulse->iterate());
        }

        bool capturing = false;
        bool asked = false; // for a timing report of the running stream
        FragmentClock clock(spec.rate);
        std::vector<HeldFragment> held;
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
                ZV_TRY_VOID(publish(state, *pulse, stream.get(), spec, asked, clock, held));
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

FragmentClock::FragmentClock(std::uint32_t rate)
    : m_rate(rate)
{
}

void FragmentClock::read(std::optional<time::Time> measured, time::Time now, std::uint64_t frames)
{
    if (!measured) {
        // Nothing to place the stream by yet, or to check the count against.
    } else if (!m_anchor) {
        anchor(*measured);
    } else {
        auto const counted = time_of(m_position);
        auto const drift = measured->value - counted.value;
        if (!m_settled) {
            auto const since_anchor = static_cast<__int128>(m_position - m_anchor_position) * time::nanos_per_second;
            if (std::abs(drift) > settle_tolerance_ns)
                anchor(*measured);
            else if (since_anchor >= static_cast<__int128>(settle_span_ns) * m_rate)
                m_settled = true;
        } else if (std::abs(drift) > max_drift_ns || counted.value - now.value > settle_tolerance_ns) {
            if (std::abs(drift) > max_drift_ns)
                ZV_WARN(session_target, "Microphone times strayed {} ms from the frames read; restarting them",
                    drift / 1'000'000);
            anchor(*measured);
        }
    }
    if (!m_settled
        && static_cast<__int128>(m_position + frames) * time::nanos_per_second
            >= static_cast<__int128>(settle_limit_ns) * m_rate) {
        ZV_INFO(session_target, "Microphone latency did not settle within {} s of sound; stamping from {}",
            settle_limit_ns / 1'000'000'000, m_anchor ? "its last reading" : "the arrival of its sound");
        // Without a reading the fragment counts as just captured.
        if (!m_anchor)
            anchor(now);
        m_settled = true;
    }
    m_position += frames;
}

time::Time FragmentClock::time_of(std::uint64_t position) const
{
    if (!m_anchor)
        return time::Time { 0, static_cast<std::int32_t>(time::nanos_per_second) };
    if (m_rate == 0)
        return *m_anchor;
    auto const offset = (static_cast<__int128>(position) - static_cast<__int128>(m_anchor_position))
        * time::nanos_per_second / m_rate;
    return time::Time { m_anchor->value + static_cast<std::int64_t>(offset), m_anchor->timescale };
}

void FragmentClock::anchor(time::Time measured)
{
    m_anchor = measured;
    m_anchor_position = m_position;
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
