#pragma once

// The local capture handler on fakes: listed sources, a capture back-end
// whose sessions hand their broadcast senders to the test, encoders that
// write down what they are given, an output that keeps every message, and a
// current-thread runtime on a manual clock, so time-outs of seconds pass at
// once and every wait is exact.

#include "service/services/local_capture/handler.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/co_assert.hpp>
#include <zevrat/test_support/runtime.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/time/time.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::service::services::local_capture::testing {

using namespace std::chrono_literals;

class FakeSource final : public capture::CaptureSource {
public:
    FakeSource(std::string id, capture::SourceKind kind)
        : m_id(std::move(id))
        , m_kind(kind)
    {
    }
    std::string id() const override { return m_id; }
    std::string name() const override { return m_id; }
    capture::SourceKind kind() const override { return m_kind; }
    std::vector<capture::SupportedSourceConfiguration> supported_configurations() const override { return {}; }

private:
    std::string m_id;
    capture::SourceKind m_kind;
};

inline capture::CaptureSourcePtr microphone(std::string id)
{
    return std::make_shared<FakeSource>(std::move(id), capture::source_kind::Microphone {});
}
inline capture::CaptureSourcePtr camera(std::string id)
{
    return std::make_shared<FakeSource>(std::move(id), capture::source_kind::Camera {});
}
inline capture::CaptureSourcePtr screen(std::string id)
{
    return std::make_shared<FakeSource>(std::move(id), capture::source_kind::Screen {});
}

inline time::Time at_seconds(double seconds)
{
    return time::Time { static_cast<std::int64_t>(seconds * 1e9 + 0.5), 1000000000 };
}

inline sample::VideoSamplePtr frame_at(double seconds)
{
    std::vector<sample::OwnedVideoSample::Plane> planes { { std::vector<std::byte>(16 * 4), 16 } };
    return std::make_shared<sample::OwnedVideoSample>(
        4, 4, at_seconds(seconds), sample::video_format::BGRA {}, std::move(planes));
}

inline sample::AudioSamplePtr chunk_at(double seconds, std::size_t samples = 4800)
{
    return std::make_shared<sample::OwnedAudioSample>(
        48000, sample::channel_layout::Mono {}, at_seconds(seconds), std::vector<float>(samples, 0.25f));
}

// What the fake encoders were asked, per output file.
struct EncoderJournal {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> calls;
    std::vector<encode::EncoderOptions> created;
    std::string fail_create; // a file name whose encoder cannot be made
    std::string fail_finalize; // a file name whose finalize fails
    std::string fail_encode; // a file name whose every sample fails to encode
    // A file name whose finalize waits until `release_finalize`: a slow
    // encoder flushing a large video.
    std::string hold_finalize;
    bool finalize_released { false };
    std::condition_variable finalize_gate;
    // A file name whose encoder is made only once `release_create` is
    // called: an encoder that takes long to open.
    std::string hold_create;
    bool create_released { false };
    // A file name whose every sample waits until `release_encode`: an
    // encoder held up (a busy machine, a slow disk).
    std::string hold_encode;
    bool encode_released { false };
    bool encode_held { false }; // a sample waits

    std::vector<std::string> calls_of(std::string const& file)
    {
        std::lock_guard lock(mutex);
        return calls[file];
    }

    void release_finalize() { release(finalize_released); }
    void release_create() { release(create_released); }
    void release_encode() { release(encode_released); }

    // Waits while `file`'s encoding is held.
    void wait_if_held(std::string const& file)
    {
        std::unique_lock lock(mutex);
        if (hold_encode != file)
            return;
        encode_held = true;
        finalize_gate.wait(lock, [&] { return encode_released; });
    }

private:
    void release(bool& released)
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        finalize_gate.notify_all();
    }
};

class FakeEncoder final : public encode::Encoder {
public:
    FakeEncoder(std::shared_ptr<EncoderJournal> journal, std::string file)
        : m_journal(std::move(journal))
        , m_file(std::move(file))
    {
    }
    Result<void> encode_video(sample::VideoSamplePtr sample) override
    {
        m_journal->wait_if_held(m_file);
        add(fmt::format("video {:.3f}", time::to_seconds(sample->time())));
        return failure();
    }
    // Silent chunks (the worker's filling) show their length too.
    Result<void> encode_audio(sample::AudioSamplePtr sample) override
    {
        m_journal->wait_if_held(m_file);
        if (sample->peak() == 0.0f)
            add(fmt::format("silence {:.3f} {}", time::to_seconds(sample->time()), sample->samples()));
        else
            add(fmt::format("audio {:.3f}", time::to_seconds(sample->time())));
        return failure();
    }
    Result<void> finalize() override
    {
        add("finalize");
        std::unique_lock lock(m_journal->mutex);
        if (m_journal->hold_finalize == m_file)
            m_journal->finalize_gate.wait(lock, [&] { return m_journal->finalize_released; });
        if (m_journal->fail_finalize == m_file)
            return Error("disk full");
        return {};
    }

private:
    Result<void> failure()
    {
        std::lock_guard lock(m_journal->mutex);
        if (m_journal->fail_encode == m_file)
            return Error("File too large");
        return {};
    }
    void add(std::string call)
    {
        std::lock_guard lock(m_journal->mutex);
        m_journal->calls[m_file].push_back(std::move(call));
    }
    std::shared_ptr<EncoderJournal> m_journal;
    std::string m_file;
};

inline record::EncoderFactory fake_encoders(std::shared_ptr<EncoderJournal> journal)
{
    return [journal](encode::EncoderOptions options) -> Result<std::unique_ptr<encode::Encoder>> {
        auto file = options.output_path.filename().string();
        std::unique_lock lock(journal->mutex);
        if (journal->hold_create == file)
            journal->finalize_gate.wait(lock, [&] { return journal->create_released; });
        journal->created.push_back(options);
        if (journal->fail_create == file)
            return Error("cannot open " + file);
        return std::unique_ptr<encode::Encoder>(std::make_unique<FakeEncoder>(journal, file));
    };
}

// The real encoder, held up as the journal says.
class HeldEncoder final : public encode::Encoder {
public:
    HeldEncoder(std::unique_ptr<encode::Encoder> encoder, std::shared_ptr<EncoderJournal> journal, std::string file)
        : m_encoder(std::move(encoder))
        , m_journal(std::move(journal))
        , m_file(std::move(file))
    {
    }
    Result<void> encode_video(sample::VideoSamplePtr sample) override
    {
        m_journal->wait_if_held(m_file);
        return m_encoder->encode_video(std::move(sample));
    }
    Result<void> encode_audio(sample::AudioSamplePtr sample) override
    {
        m_journal->wait_if_held(m_file);
        return m_encoder->encode_audio(std::move(sample));
    }
    Result<void> finalize() override { return m_encoder->finalize(); }

private:
    std::unique_ptr<encode::Encoder> m_encoder;
    std::shared_ptr<EncoderJournal> m_journal;
    std::string m_file;
};

inline record::EncoderFactory real_encoders(std::shared_ptr<EncoderJournal> journal)
{
    return [journal](encode::EncoderOptions options) -> Result<std::unique_ptr<encode::Encoder>> {
        auto file = options.output_path.filename().string();
        ZV_TRY(auto encoder, encode::create_encoder(options));
        return std::unique_ptr<encode::Encoder>(std::make_unique<HeldEncoder>(std::move(encoder), journal, file));
    };
}

// The capture the handler made: its options and the senders of its channels.
struct FakeCapture {
    std::optional<capture::CaptureOptions> options;
    rt::BroadcastSender<capture::CapturePacket> high, normal, low;
    rt::BroadcastSender<capture::CursorPacket> extras;
    rt::BroadcastSender<capture::CaptureErrorPacket> errors;
    std::vector<std::string> journal;
};

class NullSession final : public capture::CaptureSession {
public:
    explicit NullSession(std::function<void(std::string)> note)
        : m_note(std::move(note))
    {
    }
    Result<void> start() override
    {
        m_note("start");
        return {};
    }
    Result<void> stop() override
    {
        m_note("stop");
        return {};
    }

private:
    std::function<void(std::string)> m_note;
};

// Keeps every message; `full` plays a full queue for the non-waiting send.
// `on_try_send` sees each message the handler sends without waiting, while
// the handler's turn that sends it runs.
class FakeOutput final : public ServiceOutput {
public:
    Result<bool> try_send(LocalCaptureServiceMessage message) override
    {
        if (closed)
            return Error("Service IPC channel closed");
        if (full)
            return false;
        if (on_try_send)
            on_try_send(message);
        sent.push_back(std::move(message));
        return true;
    }
    asio::awaitable<Result<void>> send(LocalCaptureServiceMessage message) override
    {
        if (closed)
            co_return Error("Service IPC channel closed");
        while (full)
            co_await rt::sleep(1ms);
        sent.push_back(std::move(message));
        co_return Result<void> {};
    }

    bool connection_closed() const override { return closed; }

    template<typename T> std::vector<T> all() const
    {
        std::vector<T> found;
        for (auto const& message : sent)
            if (auto const* value = std::get_if<T>(&message))
                found.push_back(*value);
        return found;
    }

    bool full { false };
    bool closed { false };
    std::function<void(LocalCaptureServiceMessage const&)> on_try_send;
    std::vector<LocalCaptureServiceMessage> sent;
};

inline LocalCaptureMainMessage start_message(std::vector<std::string> sources, std::map<std::string, std::string> ids,
    std::map<std::string, std::filesystem::path> paths, std::map<std::string, std::filesystem::path> cursors = {})
{
    LocalCaptureRecordingOptions options;
    options.context = { "project", "scene", "take" };
    for (auto& [k, v] : ids)
        options.destination_ids[k] = v;
    for (auto& [k, v] : paths)
        options.destination_paths[k] = v;
    for (auto& [k, v] : cursors)
        options.destination_cursor_tracking_paths[k] = v;
    options.preferred_video_encoder = store::VideoEncoderKind::Hardware;
    return local_capture_main::StartRecording { std::move(sources), std::move(options) };
}

struct ListedSource {
    capture::CaptureSourcePtr source;
    bool authorized { true };
};

class HandlerTest : public ::testing::Test {
protected:
    // The running handler, as a test body drives it.
    struct Driver {
        rt::Sender<LocalCaptureMainMessage> main;
        rt::CancellationToken shutdown;
        rt::JoinHandle<Result<void>> handler;
    };

    HandlerEnvironment environment()
    {
        HandlerEnvironment environment;
        auto listed = m_listed;
        environment.list_sources = [listed]() -> Result<ListedSources> {
            ListedSources sources;
            for (auto const& entry : listed)
                sources.sources.push_back({ entry.source, capture::source_status::Connected {}, entry.authorized });
            return sources;
        };
        auto fake = m_capture;
        auto factory = [fake](char const* kind) {
            return [fake, kind](capture::CaptureOptions const& options, rt::BroadcastSender<capture::CapturePacket> packets,
                       rt::BroadcastSender<capture::CaptureErrorPacket> errors,
                       shared_pool::ProducerPool) -> Result<capture::Sessions> {
                fake->options = options;
                std::string name = kind;
                if (name == "microphones")
                    fake->high = packets;
                else if (name == "cameras")
                    fake->normal = packets;
                else
                    fake->low = packets;
                fake->errors = errors;
                capture::Sessions sessions;
                sessions.push_back(
                    std::make_unique<NullSession>([fake, name](std::string what) { fake->journal.push_back(what + " " + name); }));
                return sessions;
            };
        };
        environment.backends.microphones = factory("microphones");
        environment.backends.cameras = factory("cameras");
        environment.backends.screens = factory("screens");
        environment.backends.cursor = [fake](capture::CaptureOptions const&, rt::BroadcastSender<capture::CursorPacket> events)
            -> Result<std::unique_ptr<capture::CaptureSession>> {
            fake->extras = events;
            return std::unique_ptr<capture::CaptureSession>(
                std::make_unique<NullSession>([fake](std::string what) { fake->journal.push_back(what + " cursor"); }));
        };
        environment.encoders = m_real_encoders ? real_encoders(m_encoders) : fake_encoders(m_encoders);
        // The manual clock jumps to the next deadline whenever every task
        // waits, also while an encoder thread is about to answer: a bound
        // that could not pass while a test body still waits on the files.
        environment.waits.finish_limit = std::chrono::hours(1);
        environment.capture_instant = [anchor = m_capture_anchor](time::Time capture) {
            auto since = std::chrono::nanoseconds(std::llround((time::to_seconds(capture) - anchor->seconds) * 1e9));
            return anchor->instant + since;
        };
        return environment;
    }

    // Runs the handler with `args` and `body`, then cancels it (if the body
    // did not end it) and returns how it ended.
    Result<void> run(LocalCaptureArgs args, std::function<asio::awaitable<void>(Driver&)> body)
    {
        auto runtime = test_support::current_thread(m_clock);
        auto ended = runtime->block_on(drive(std::move(args), std::move(body)));
        // A failing test shows what the handler logged.
        if (HasFailure())
            for (auto const& line : m_log.lines())
                std::cerr << line << "\n";
        return ended;
    }

    asio::awaitable<Result<void>> drive(LocalCaptureArgs args, std::function<asio::awaitable<void>(Driver&)> body)
    {
        auto [sender, receiver] = rt::bounded<LocalCaptureMainMessage>(32);
        Driver driver { std::move(sender), rt::CancellationToken {}, {} };
        auto executor = co_await asio::this_coro::executor;
        driver.handler = rt::spawn(executor, "local-capture-handler",
            run_handler(std::move(args), m_out, std::move(receiver), driver.shutdown, environment()));
        co_await settle();
        co_await body(driver);
        driver.shutdown.cancel();
        auto ended = co_await driver.handler.join();
        if (!ended)
            co_return ended.error();
        co_return std::move(ended).value();
    }

    // Lets the handler take everything pending: 1 ms of the manual clock.
    static asio::awaitable<void> settle(std::chrono::milliseconds duration = 1ms) { co_await rt::sleep(duration); }

    // Waits (on the manual clock, 1 ms at a time) until `condition` holds;
    // false after `limit`. The manual clock runs at most a hundred times as
    // fast as the real one: what the handler waits for may come from a thread
    // of its own (an encode worker starting or finishing), which a clock run
    // at full speed leaves behind on a busy machine, the handler's timeouts
    // firing first.
    template<typename Condition> static asio::awaitable<bool> eventually(Condition condition, int limit = 10000)
    {
        co_return co_await paced_until(condition, limit, std::chrono::microseconds(10));
    }

    // The same for what only a thread of its own does (an encode worker
    // working through its queue), at the real clock's pace: the manual clock
    // then stands nearly still however long a loaded machine makes the
    // work, and only a worker that hangs reaches the limit (a minute).
    template<typename Condition> static asio::awaitable<bool> eventually_by_a_thread(Condition condition)
    {
        co_return co_await paced_until(condition, 60000, std::chrono::microseconds(1000));
    }

    template<typename Condition>
    static asio::awaitable<bool> paced_until(Condition& condition, int limit, std::chrono::microseconds pace)
    {
        auto const start = std::chrono::steady_clock::now();
        for (int i = 0; i < limit; ++i) {
            if (condition())
                co_return true;
            std::this_thread::sleep_until(start + pace * i);
            co_await rt::sleep(1ms);
        }
        co_return condition();
    }

    // From now on the fake capture time `seconds` is the manual clock's
    // present, for the pauses, which cover the samples captured in them.
    void place_capture_time(double seconds) { *m_capture_anchor = { m_clock.now(), seconds }; }

    // Starts a take of the screen `display` alone into screen.mp4; false
    // when it did not start.
    asio::awaitable<bool> started_screen_take(Driver& driver, capture::CaptureSourcePtr display)
    {
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        auto start = start_message({ "screen" }, { { "screen", "m-screen" } }, { { "m-screen", m_dir / "screen.mp4" } });
        (void)co_await driver.main.send(std::move(start));
        co_return co_await eventually([&] { return recording(); });
    }

    // Starts a take of the microphone `mic` and the screen `display` into
    // mic.wav and screen.mp4; false when it did not start.
    asio::awaitable<bool> started_take(Driver& driver, capture::CaptureSourcePtr mic, capture::CaptureSourcePtr display)
    {
        packet(m_capture->high, mic, chunk_at(0.5));
        packet(m_capture->low, display, frame_at(0.5));
        co_await settle();
        auto start = start_message({ "screen", "mic" }, { { "mic", "m-mic" }, { "screen", "m-screen" } },
            { { "m-mic", m_dir / "mic.wav" }, { "m-screen", m_dir / "screen.mp4" } });
        (void)co_await driver.main.send(std::move(start));
        co_return co_await eventually([&] { return recording(); });
    }

    // A started take whose sources give one more sample each, then the stop;
    // false when the take did not start.
    asio::awaitable<bool> stopped_take(Driver& driver, capture::CaptureSourcePtr mic, capture::CaptureSourcePtr display)
    {
        if (!co_await started_take(driver, mic, display))
            co_return false;
        packet(m_capture->low, display, frame_at(1.0));
        packet(m_capture->high, mic, chunk_at(1.0));
        co_await settle();
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        co_await settle();
        co_return true;
    }

    // Sends the stop of a take of two sources and waits for its durations,
    // the third media update after the two offsets; false when none came.
    asio::awaitable<bool> stop_and_finish(Driver& driver)
    {
        LocalCaptureMainMessage stop = local_capture_main::StopRecording {};
        (void)co_await driver.main.send(std::move(stop));
        co_return co_await eventually(
            [&] { return m_out->all<local_capture_service::MediaUpdates>().size() == 3; });
    }

    // Whether the last status sent is `Recording`.
    bool recording() const
    {
        auto statuses = m_out->all<local_capture_service::StatusUpdate>();
        return !statuses.empty() && std::holds_alternative<capture_status::Recording>(statuses.back().status);
    }

    void packet(rt::BroadcastSender<capture::CapturePacket>& channel, capture::CaptureSourcePtr source,
        capture::CaptureSample sample)
    {
        ASSERT_TRUE(channel.send(capture::CapturePacket { std::move(sample), std::move(source) }));
    }

    static LocalCaptureArgs args_for(std::vector<std::string> ids,
        LocalCaptureQueueConfiguration queues = queue_configuration::Balanced {})
    {
        LocalCaptureArgs args;
        for (auto& id : ids)
            args.sources.push_back({ std::move(id), std::nullopt });
        args.queue_configuration = queues;
        return args;
    }

    rt::Clock m_clock = rt::Clock::manual();
    struct CaptureAnchor {
        record::Instant instant;
        double seconds;
    };
    std::shared_ptr<CaptureAnchor> m_capture_anchor = std::make_shared<CaptureAnchor>(m_clock.now(), 0.0);
    std::vector<ListedSource> m_listed;
    std::shared_ptr<FakeCapture> m_capture = std::make_shared<FakeCapture>();
    std::shared_ptr<EncoderJournal> m_encoders = std::make_shared<EncoderJournal>();
    bool m_real_encoders { false }; // files written by the real encoder
    std::shared_ptr<FakeOutput> m_out = std::make_shared<FakeOutput>();
    test_support::CapturedLog m_log { log::Level::Debug };
    test_support::TempDir m_dir { "local-capture" };
};

}
