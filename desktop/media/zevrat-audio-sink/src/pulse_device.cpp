// The PulseAudio back-end: one connection per host, on a threaded main loop
// whose thread runs every PulseAudio callback, our streams' data callbacks
// included. Everything that touches PulseAudio objects holds the main loop's
// lock; waits for the server release it while they sleep.

#include <zevrat/audio_sink/device.hpp>

#include <fmt/format.h>

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace zevrat::audio_sink {

namespace {

    // Target latency of our streams. PulseAudio's own default buffers two
    // seconds, far too late for playback that follows a picture.
    constexpr pa_usec_t target_latency_us = 60'000;
    // How much the server asks for at a time. Its own choice, a quarter of the
    // latency, wakes our main loop a hundred times a second; with a third of
    // it, half as often, and the sink still keeps the 10 ms of its own that it
    // had at 40 ms (the server splits the latency less twice this between its
    // sink and our stream's queue).
    constexpr pa_usec_t request_us = 20'000;

    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop)
            : m_loop(loop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(Lock const&) = delete;
        Lock& operator=(Lock const&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    class Connection {
    public:
        static Result<std::shared_ptr<Connection>> open()
        {
            auto connection = std::make_shared<Connection>();
            connection->m_loop = pa_threaded_mainloop_new();
            if (!connection->m_loop)
                return Error("Failed to create the PulseAudio main loop");
            connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), "zevrat");
            if (!connection->m_context)
                return Error("Failed to create the PulseAudio context");
            pa_context_set_state_callback(
                connection->m_context,
                [](pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
                connection->m_loop);
            if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
                return connection->error("Failed to connect to the PulseAudio server");
            if (pa_threaded_mainloop_start(connection->m_loop) < 0)
                return Error("Failed to start the PulseAudio main loop");
            connection->m_running = true;

            Lock lock(connection->m_loop);
            for (;;) {
                auto const state = pa_context_get_state(connection->m_context);
                if (state == PA_CONTEXT_READY)
                    break;
                if (!PA_CONTEXT_IS_GOOD(state))
                    return connection->error("Failed to connect to the PulseAudio server");
                pa_threaded_mainloop_wait(connection->m_loop);
            }
            return connection;
        }

        ~Connection()
        {
            if (m_context) {
                if (m_running)
                    pa_threaded_mainloop_lock(m_loop);
                pa_context_disconnect(m_context);
                pa_context_unref(m_context);
                if (m_running)
                    pa_threaded_mainloop_unlock(m_loop);
            }
            if (m_running)
                pa_threaded_mainloop_stop(m_loop);
            if (m_loop)
                pa_threaded_mainloop_free(m_loop);
        }

        pa_threaded_mainloop* loop() const { return m_loop; }
        pa_context* context() const { return m_context; }

        Error error(std::string_view what) const
        {
            return Error(fmt::format("{}: {}", what, pa_strerror(pa_context_errno(m_context))));
        }

        // Runs `operation` (made under the lock) to its end, waiting with the
        // lock released. The callbacks signal the loop.
        Result<void> wait(pa_operation* operation, std::string_view what)
        {
            if (!operation)
                return error(what);
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(m_loop);
            pa_operation_unref(operation);
            return {};
        }

        struct SinkSpec {
            std::string name;
            pa_sample_spec spec;
        };

        // The server's default sink and its sample spec.
        Result<SinkSpec> default_sink()
        {
            Lock lock(m_loop);
            std::optional<std::string> name;
            auto server = [](pa_context*, pa_server_info const* info, void* user) {
                auto* self = static_cast<std::pair<Connection*, std::optional<std::string>*>*>(user);
                if (info && info->default_sink_name)
                    *self->second = info->default_sink_name;
                pa_threaded_mainloop_signal(self->first->m_loop, 0);
            };
            std::pair<Connection*, std::optional<std::string>*> server_user { this, &name };
            ZV_TRY_VOID(wait(pa_context_get_server_info(m_context, server, &server_user), "Failed to ask the server"));
            if (!name)
                return Error("The PulseAudio server has no default sink");

            std::optional<pa_sample_spec> spec;
            auto sink = [](pa_context*, pa_sink_info const* info, int, void* user) {
                auto* self = static_cast<std::pair<Connection*, std::optional<pa_sample_spec>*>*>(user);
                if (info)
                    *self->second = info->sample_spec;
                pa_threaded_mainloop_signal(self->first->m_loop, 0);
            };
            std::pair<Connection*, std::optional<pa_sample_spec>*> sink_user { this, &spec };
            ZV_TRY_VOID(wait(pa_context_get_sink_info_by_name(m_context, name->c_str(), sink, &sink_user),
                "Failed to ask for the default sink"));
            if (!spec)
                return Error(fmt::format("The default sink {} went away", *name));
            return SinkSpec { *name, *spec };
        }

    private:
        pa_threaded_mainloop* m_loop { nullptr };
        pa_context* m_context { nullptr };
        bool m_running { false };
    };

    std::optional<pa_sample_format_t> pulse_format(SampleFormat format)
    {
        switch (format) {
        case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::I32: return PA_SAMPLE_S32NE;
        case SampleFormat::I16: return PA_SAMPLE_S16NE;
        case SampleFormat::U8: return PA_SAMPLE_U8;
        default: return std::nullopt;
        }
    }

    class PulseStream final : public OutputStream {
    public:
        PulseStream(std::shared_ptr<Connection> connection, SampleFormat format, DataCallback data, ErrorCallback error)
            : m_connection(std::move(connection))
            , m_format(format)
            , m_data(std::move(data))
            , m_error(std::move(error))
        {
        }

        ~PulseStream() override
        {
            if (!m_stream)
                return;
            Lock lock(m_connection->loop());
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_started_callback(m_stream, nullptr, nullptr);
            pa_stream_set_latency_update_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }

        // Connects the stream, corked, to `sink`, and waits until it is ready.
        Result<void> connect(std::string const& sink, StreamConfig const& config)
        {
            pa_sample_spec const spec { *pulse_format(m_format), config.rate, static_cast<std::uint8_t>(config.channels) };
            if (!pa_sample_spec_valid(&spec))
                return Error(fmt::format("PulseAudio cannot play {}", config.debug()));
            pa_channel_map map;
            pa_channel_map_init_auto(&map, config.channels, PA_CHANNEL_MAP_DEFAULT);

            Lock lock(m_connection->loop());
            m_stream = pa_stream_new(m_connection->context(), "zevrat playback", &spec, &map);
            if (!m_stream)
                return m_connection->error("Failed to create a PulseAudio stream");
            pa_stream_set_state_callback(m_stream, &PulseStream::on_state, this);
            pa_stream_set_write_callback(m_stream, &PulseStream::on_write, this);
            pa_stream_set_underflow_callback(
                m_stream,
                [](pa_stream*, void* user) {
                    auto* self = static_cast<PulseStream*>(user);
                    self->m_dry = true;
                    self->m_timed = false;
                },
                this);
            pa_stream_set_started_callback(
                m_stream,
                [](pa_stream* stream, void* user) {
                    auto* self = static_cast<PulseStream*>(user);
                    if (std::exchange(self->m_dry, false))
                        self->m_underflows.fetch_add(1, std::memory_order_relaxed);
                    self->m_timed = false;
                    request_timing(stream);
                },
                this);
            pa_stream_set_latency_update_callback(
                m_stream,
                [](pa_stream* stream, void* user) {
                    auto* self = static_cast<PulseStream*>(user);
                    // Told in the order the server answered: a timing that
                    // comes after the stream started again was taken after.
                    auto const* timing = pa_stream_get_timing_info(stream);
                    if (!self->m_dry && timing && timing->playing)
                        self->m_timed = true;
                },
                this);
            pa_buffer_attr attributes;
            attributes.maxlength = static_cast<std::uint32_t>(-1);
            attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target_latency_us, &spec));
            attributes.prebuf = static_cast<std::uint32_t>(-1);
            attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(request_us, &spec));
            attributes.fragsize = static_cast<std::uint32_t>(-1);
            // The server's timing of the stream kept fresh and brought forward
            // between its updates, so that the sink can tell when what it is
            // given will be heard.
            auto const flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
                | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
            if (pa_stream_connect_playback(m_stream, sink.c_str(), &attributes, flags, nullptr, nullptr) < 0)
                return m_connection->error("Failed to connect the PulseAudio stream");
            for (;;) {
                auto const state = pa_stream_get_state(m_stream);
                if (state == PA_STREAM_READY)
                    return {};
                if (!PA_STREAM_IS_GOOD(state))
                    return m_connection->error("Failed to connect the PulseAudio stream");
                pa_threaded_mainloop_wait(m_connection->loop());
            }
        }

        Result<void> start() override
        {
            ZV_TRY_VOID(cork(false, "Failed to start the PulseAudio stream"));
            m_started = true;
            return {};
        }

        // Corked, the server neither plays nor asks for data: no callback runs.
        Result<void> pause() override { return cork(true, "Failed to pause the PulseAudio stream"); }

        // The server's last timing of the stream as it told it, brought
        // forward to now: what it queued ahead of our next write when it
        // answered and its sink's latency then, less the time since while
        // the stream plays. Taken from the server's own answer, not from
        // PulseAudio's smoothed clock, which after the stream starts again
        // runs tens of milliseconds off the sound and takes seconds to come
        // back. None until the server has timed the stream playing since it
        // last started, nor while it has played past what we wrote: how
        // soon the next write is heard then depends on when the server
        // starts the stream again.
        std::optional<double> latency() override
        {
            Lock lock(m_connection->loop());
            if (m_dry || !m_timed)
                return std::nullopt;
            auto const* timing = pa_stream_get_timing_info(m_stream);
            if (!timing || timing->read_index_corrupt || timing->write_index_corrupt)
                return std::nullopt;
            auto const rate = static_cast<double>(pa_bytes_per_second(pa_stream_get_sample_spec(m_stream)));
            if (rate <= 0)
                return std::nullopt;
            double latency = static_cast<double>(timing->write_index - timing->read_index) / rate
                + static_cast<double>(timing->sink_usec) / 1e6;
            if (timing->playing && !pa_stream_is_corked(m_stream))
                latency -= static_cast<double>(pa_timeval_age(&timing->timestamp)) / 1e6;
            if (latency < 0)
                return std::nullopt;
            return latency;
        }

        std::uint64_t underflows() override { return m_underflows.load(std::memory_order_relaxed); }

    private:
        // Asks the server without waiting for its answer.
        Result<void> cork(bool corked, char const* failure)
        {
            Lock lock(m_connection->loop());
            auto* operation = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr);
            if (!operation)
                return m_connection->error(failure);
            pa_operation_unref(operation);
            return {};
        }

        static void on_state(pa_stream* stream, void* user)
        {
            auto* self = static_cast<PulseStream*>(user);
            if (pa_stream_get_state(stream) == PA_STREAM_FAILED && self->m_started && self->m_error)
                self->m_error(pa_strerror(pa_context_errno(self->m_connection->context())));
            pa_threaded_mainloop_signal(self->m_connection->loop(), 0);
        }

        // Asks the server to time the stream anew, without waiting.
        static void request_timing(pa_stream* stream)
        {
            if (auto* operation = pa_stream_update_timing_info(stream, nullptr, nullptr))
                pa_operation_unref(operation);
        }

        // On the main loop's thread, with its lock held.
        static void on_write(pa_stream* stream, std::size_t bytes, void* user)
        {
            auto* self = static_cast<PulseStream*>(user);
            // A fresh timing a few times a second, whatever the server's own
            // schedule of them has grown to.
            auto const now = std::chrono::steady_clock::now();
            if (now - self->m_timing_asked >= timing_interval) {
                self->m_timing_asked = now;
                request_timing(stream);
            }
            std::size_t const frame = bytes_per_sample(self->m_format) * pa_stream_get_sample_spec(stream)->channels;
            while (bytes >= frame) {
                void* data = nullptr;
                std::size_t size = bytes;
                if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                    return;
                size -= size % frame;
                self->m_data({ self->m_format, data, size / bytes_per_sample(self->m_format) });
                if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                    return;
                bytes -= size;
            }
        }

        std::shared_ptr<Connection> m_connection;
        SampleFormat m_format;
        DataCallback m_data;
        ErrorCallback m_error;
        pa_stream* m_stream { nullptr };
        bool m_started { false };
        // The server ran out of what we wrote and has not started the stream
        // again: until it has, the stream stands still while time goes on.
        // On the main loop's thread.
        bool m_dry { false };
        // The server has timed the stream playing since it last started.
        // On the main loop's thread, read under its lock.
        bool m_timed { false };
        std::chrono::steady_clock::time_point m_timing_asked {};
        static constexpr std::chrono::milliseconds timing_interval { 100 };
        // Underflows the server has started the stream again after.
        std::atomic<std::uint64_t> m_underflows { 0 };
    };

    // The server's default sink as our device. PulseAudio mixes and
    // resamples anything; we offer its own rate and channel count in the
    // sample types it takes natively.
    class PulseDevice final : public OutputDevice {
    public:
        explicit PulseDevice(std::shared_ptr<Connection> connection, std::string name)
            : m_connection(std::move(connection))
            , m_name(std::move(name))
        {
        }

        std::string name() const override { return m_name; }

        Result<std::vector<ConfigRange>> supported_output_configs() override
        {
            ZV_TRY(auto sink, m_connection->default_sink());
            std::vector<ConfigRange> ranges;
            for (auto format : { SampleFormat::F32, SampleFormat::I32, SampleFormat::I16, SampleFormat::U8 })
                ranges.push_back({ sink.spec.channels, sink.spec.rate, sink.spec.rate, format });
            return ranges;
        }

        Result<std::unique_ptr<OutputStream>> build_output_stream(
            StreamConfig const& config, SampleFormat format, DataCallback data, ErrorCallback error) override
        {
            if (!pulse_format(format))
                return Error(fmt::format("PulseAudio does not take {} samples", format_name(format)));
            auto stream = std::make_unique<PulseStream>(m_connection, format, std::move(data), std::move(error));
            ZV_TRY_VOID(stream->connect(m_name, config));
            return std::unique_ptr<OutputStream>(std::move(stream));
        }

    private:
        std::shared_ptr<Connection> m_connection;
        std::string m_name;
    };

    class PulseHost final : public Host {
    public:
        explicit PulseHost(std::shared_ptr<Connection> connection)
            : m_connection(std::move(connection))
        {
        }
        std::shared_ptr<OutputDevice> default_output_device() override
        {
            auto sink = m_connection->default_sink();
            if (!sink)
                return nullptr;
            return std::make_shared<PulseDevice>(m_connection, sink->name);
        }

    private:
        std::shared_ptr<Connection> m_connection;
    };

}

Result<std::shared_ptr<Host>> pulse_host()
{
    ZV_TRY(auto connection, Connection::open());
    return std::shared_ptr<Host>(std::make_shared<PulseHost>(std::move(connection)));
}

}
