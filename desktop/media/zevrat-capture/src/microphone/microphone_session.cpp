#include <zevrat/capture/microphone.hpp>

#include "pulse.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>

#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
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
    // A pass of the session's loop longer than this is the thread standing
    // still: fragments come every 10 ms.
    constexpr auto stood_still = std::chrono::milliseconds(250);
    // The longest chunk of sound sent at once.
    constexpr auto longest_chunk = std::chrono::milliseconds(500);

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
    // truth only after its next reports, a second later. The report's age is
    // read on the wall clock between two readings of the monotonic one;
    // readings further apart than the clock's tolerance (the thread stopped
    // or held up between them) give no time, as the age would count the
    // stop and place the fragment that much early.
    std::optional<time::Time> fragment_time(pa_stream* stream, pa_sample_spec const& spec, bool& asked)
    {
        auto const* timing = pa_stream_get_timing_info(stream);
        if (!timing || timing->write_index_corrupt || timing->read_index_corrupt || timing->write_index <= 0) {
            if (!std::exchange(asked, true))
                if (auto* update = pa_stream_update_timing_info(stream, nullptr, nullptr))
                    pa_operation_unref(update);
            return std::nullopt;
        }
        auto const reported = pa_timeval_load(&timing->timestamp);
        auto const before = time::now();
        timeval wall {};
        pa_gettimeofday(&wall);
        auto const read = time::now();
        if (!before || !read || read->value - before->value > FragmentClock::settle_tolerance_ns)
            return std::nullopt;
        auto const now = *read;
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

    // A fragment copied out of the stream, sent once the clock can stamp it:
    // its frames start at `offset` in the held bytes; `read` is when it was
    // read, the latest any of its frames may be stamped.
    struct HeldFragment {
        std::size_t offset;
        std::uint64_t position;
        std::uint64_t frames;
        time::Time read;
    };

    // The fragments waiting to be sent, their bytes one after another in
    // one buffer that keeps its room from pass to pass: a fragment costs a
    // copy, never an allocation.
    struct Held {
        std::vector<std::byte> bytes;
        std::vector<HeldFragment> fragments;
    };

    // Sends the held fragments, stamped, in pool buffers, and empties
    // `pending`. A run of them (sound that waited: a stream that settled, a
    // backlog after a stall) goes in chunks of up to `longest_chunk`, so that
    // the queues on its way, which count chunks, take seconds of it at once.
    // A chunk ends where the server left a hole and where a loss lies.
    Result<void> send_held(
        MicrophoneSessionState& state, pa_sample_spec const& spec, FragmentClock& clock, Held& pending)
    {
        auto& held = pending.fragments;
        auto const frame_bytes = pa_frame_size(&spec);
        auto const longest
            = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(spec.rate) * longest_chunk.count() / 1000);
        auto const loss = clock.loss_position();
        std::size_t next = 0;
        std::uint64_t at = held.empty() ? 0 : held.front().position;
        while (next < held.size()) {
            if (at >= held[next].position + held[next].frames) {
                if (++next < held.size())
                    at = held[next].position;
                continue;
            }
            auto const start = at;
            auto end = start;
            for (std::size_t i = next; i < held.size(); ++i) {
                if (i > next && held[i].position != end)
                    break;
                end = held[i].position + held[i].frames;
                if (end - start >= longest) {
                    end = start + longest;
                    break;
                }
            }
            if (loss && *loss > start && *loss < end)
                end = *loss;
            // A chunk cut inside a long fragment (a backlog) is held to the
            // fragment's reading too.
            auto const stamp = clock.stamp(start, end, held[next].read);
            ZV_TRY(auto chunk, state.pool.allocate((end - start) * frame_bytes), "Failed to allocate shared buffer");
            auto* into = chunk->data_mut().data();
            for (auto copied = start; copied < end;) {
                auto const& fragment = held[next];
                auto const count = std::min(fragment.position + fragment.frames, end) - copied;
                std::memcpy(into + (copied - start) * frame_bytes,
                    pending.bytes.data() + fragment.offset + (copied - fragment.position) * frame_bytes,
                    count * frame_bytes);
                copied += count;
                if (copied < end)
                    ++next;
            }
            auto sample = std::make_shared<MicrophoneSample const>(
                std::move(chunk), stamp, end - start, spec.channels, spec.rate);
            auto sent = state.samples.send({ sample::AudioSamplePtr(std::move(sample)), state.source });
            if (!sent)
                ZV_ERROR(session_target, "Error sending sample packet: {}", sent.error().to_string());
            at = end;
        }
        held.clear();
        pending.bytes.clear();
        return {};
    }

    // Copies the stream's readable fragments and sends them, in order, as
    // soon as the clock can stamp them. `fresh` is whether the stream's
    // timing report was made since the clock resumed.
    Result<void> publish(MicrophoneSessionState& state, pulse::Connection const& pulse, pa_stream* stream,
        pa_sample_spec const& spec, bool& asked, bool fresh, FragmentClock& clock, Held& pending)
    {
        auto& held = pending.fragments;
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
                auto const* from = static_cast<std::byte const*>(data);
                auto const position = clock.position();
                pending.bytes.insert(pending.bytes.end(), from, from + frames * frame_bytes);
                // Now is read after the reading, never before: a reading
                // later than a stale now would be cut back to it.
                auto const measured = fresh ? fragment_time(stream, spec, asked) : std::nullopt;
                ZV_TRY(auto now, time::now());
                held.push_back({ pending.bytes.size() - frames * frame_bytes, position, frames, now });
                clock.read(measured, now, frames);
            }
            if (pa_stream_drop(stream) < 0)
                return stream_failure(pulse);
        }
        // What this pass read goes out together; sound that lags behind now
        // (a backlog) waits until it fills a chunk.
        if (!clock.settled() || held.empty())
            return {};
        ZV_TRY(auto now, time::now());
        auto const end = held.back().position + held.back().frames;
        auto const behind = now.value - clock.time_of(end).value;
        auto const waiting = static_cast<__int128>(end - held.front().position) * 1000;
        if (behind < std::chrono::nanoseconds(longest_chunk).count()
            || waiting >= static_cast<__int128>(longest_chunk.count()) * spec.rate)
            ZV_TRY_VOID(send_held(state, spec, clock, pending));
        return {};
    }

    Result<void> run_session(MicrophoneSessionState& state)
    {
        ZV_TRY(auto config, choose_microphone_config(state.microphone->supported_configs()));
        ZV_INFO(session_target, "Using config {} for microphone source {}", config.debug(), state.microphone->name());

        // Whether the stream's timing report was made since the thread last
        // stood still; set by the report's answer, so it outlives the
        // connection.
        auto fresh = std::make_shared<bool>(true);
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
        Held held;
        auto last_pass = std::chrono::steady_clock::now();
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
                ZV_TRY_VOID(publish(state, *pulse, stream.get(), spec, asked, *fresh, clock, held));
            if (pa_mainloop_iterate(pulse->loop(), 1, nullptr) < 0)
                return stream_failure(*pulse);
            // A thread that stood still (stopped, or held up) asks for a
            // report made from now on, to find the sound the server lost.
            auto const pass = std::chrono::steady_clock::now();
            if (capturing && pass - std::exchange(last_pass, pass) > stood_still) {
                ZV_TRY(auto now, time::now());
                clock.resumed(now);
                *fresh = false;
                auto const reported = [](pa_stream*, int, void* flag) { *static_cast<bool*>(flag) = true; };
                if (auto* update = pa_stream_update_timing_info(stream.get(), reported, fresh.get()))
                    pa_operation_unref(update);
                else
                    *fresh = true;
            }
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
        // Asks the thread to stop, unless `stop` did, and waits for it, which
        // takes at most one pass of its loop.
        ~MicrophoneSession() override
        {
            if (!m_stop_sent)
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
            m_stop_sent = true;
            if (auto sent = m_control->send(true); !sent)
                ZV_ERROR(
                    session_target, "Error sending stop request to microphone session: {}", sent.error().to_string());
        }

        std::shared_ptr<Control> m_control;
        std::thread m_thread;
        bool m_stop_sent = false;
    };

    // The time of the frame at `position` counted at `rate` from an anchor.
    time::Time counted(time::Time anchor, std::uint64_t anchor_position, std::uint64_t position, std::uint32_t rate)
    {
        if (rate == 0)
            return anchor;
        auto const offset = (static_cast<__int128>(position) - static_cast<__int128>(anchor_position))
            * time::nanos_per_second / rate;
        return time::Time { anchor.value + static_cast<std::int64_t>(offset), anchor.timescale };
    }

}

FragmentClock::FragmentClock(std::uint32_t rate)
    : m_rate(rate)
{
}

void FragmentClock::resumed(time::Time now)
{
    // A clock that has not settled follows the readings anyway.
    if (!m_settled)
        return;
    m_resumed = now;
    m_resumed_position = m_position;
}

void FragmentClock::place_loss(time::Time measured)
{
    auto const resumed = *std::exchange(m_resumed, std::nullopt);
    if (m_rate == 0)
        return;
    auto const lost = measured.value - anchored(m_position).value;
    if (lost <= loss_tolerance_ns)
        return;
    // The reading holds from the frame captured when the reader went on,
    // no earlier than what it had read by then.
    auto const ahead = static_cast<__int128>(resumed.value - measured.value) * m_rate / time::nanos_per_second;
    auto const until = static_cast<std::uint64_t>(std::max<__int128>(
        static_cast<__int128>(m_resumed_position), static_cast<__int128>(m_position) + ahead));
    auto const after = anchored(until);
    m_before_loss = BeforeLoss { *m_anchor, m_anchor_position, until };
    m_anchor = time::Time { after.value + lost, after.timescale };
    m_anchor_position = until;
    ZV_WARN(session_target, "The sound server lost {} ms of microphone sound while the capture stood still",
        lost / 1'000'000);
}

void FragmentClock::read(std::optional<time::Time> measured, time::Time now, std::uint64_t frames)
{
    // Every frame of a fragment had been captured when it was read: its
    // first one at least the fragment's length before now. A reading later
    // than that (a source that reports less latency than it holds) is cut
    // back to it, so that an anchor placed on it cannot stamp the fragments
    // counted on from it after the readings they come from.
    auto const latest = counted(now, frames, 0, m_rate);
    if (measured && measured->value > latest.value)
        measured = latest;
    if (m_resumed) {
        if (measured)
            place_loss(*measured);
        else if (static_cast<__int128>(m_position + frames - m_resumed_position) * time::nanos_per_second
            >= static_cast<__int128>(resume_limit_ns) * m_rate)
            m_resumed.reset();
        m_position += frames;
        return;
    }
    if (!measured) {
        // Nothing to place the stream by yet, or to check the count against.
    } else if (!m_anchor) {
        anchor(*measured);
    } else {
        auto const counted = anchored(m_position);
        auto const drift = measured->value - counted.value;
        if (!m_settled) {
            auto const since_anchor = static_cast<__int128>(m_position - m_anchor_position) * time::nanos_per_second;
            if (std::abs(drift) > settle_tolerance_ns)
                anchor(*measured);
            else if (since_anchor >= static_cast<__int128>(settle_span_ns) * m_rate)
                m_settled = true;
        } else if (std::abs(drift) > max_drift_ns) {
            ZV_WARN(session_target, "Microphone times strayed {} ms from the frames read; restarting them",
                drift / 1'000'000);
            anchor(*measured);
        }
    }
    // A count that would stamp this fragment after it was read has run ahead
    // of the sound: it starts again from the reading, or without one from the
    // latest the fragment can have begun.
    if (m_settled && m_anchor && !(m_before_loss && m_position < m_before_loss->until)
        && anchored(m_position).value > now.value)
        anchor(measured.value_or(latest));
    if (!m_settled
        && static_cast<__int128>(m_position + frames) * time::nanos_per_second
            >= static_cast<__int128>(settle_limit_ns) * m_rate) {
        ZV_INFO(session_target, "Microphone latency did not settle within {} s of sound; stamping from {}",
            settle_limit_ns / 1'000'000'000, m_anchor ? "its last reading" : "the arrival of its sound");
        // Without a reading the fragment counts as just captured.
        if (!m_anchor)
            anchor(latest);
        m_settled = true;
    }
    m_position += frames;
}

time::Time FragmentClock::time_of(std::uint64_t position) const
{
    if (m_before_loss && position < m_before_loss->until)
        return counted(m_before_loss->anchor, m_before_loss->anchor_position, position, m_rate);
    return anchored(position);
}

time::Time FragmentClock::stamp(std::uint64_t start, std::uint64_t end, time::Time read)
{
    auto stamp = time_of(start);
    stamp.value = std::min(stamp.value, read.value);
    if (m_stamped && start >= m_stamped->position) {
        auto const after = counted(m_stamped->end, m_stamped->position, start, m_rate);
        stamp.value = std::max(stamp.value, after.value);
    }
    m_stamped = Stamped { end, counted(stamp, start, end, m_rate) };
    return stamp;
}

time::Time FragmentClock::anchored(std::uint64_t position) const
{
    if (!m_anchor)
        return time::Time { 0, static_cast<std::int32_t>(time::nanos_per_second) };
    return counted(*m_anchor, m_anchor_position, position, m_rate);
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
