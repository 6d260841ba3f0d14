// The `local_capture` service as the main process runs it: the built
// executable started as `service --service local_capture` by a service
// handle, under a private X server and PulseAudio daemon, its files checked
// with ffprobe.

#include "../ipc/fixture.hpp"

#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"
#include "service/services/local_capture/record/timing.hpp"
#include "util/directory.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/cursor_analyzer/analyzer.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <cstdlib>
#include <iostream>
#include <filesystem>

namespace zevrat::service {
namespace {

using namespace std::chrono_literals;
using zevrat::testing::IpcTest;
namespace record = services::local_capture::record;
using LocalCapture = ServiceHandle<LocalCaptureKind>;
namespace out_msg = local_capture_service;

class LocalCaptureProcessTest : public IpcTest {
protected:
    static void SetUpTestSuite()
    {
        IpcTest::SetUpTestSuite();
        // The capture's shared buffers take their locks in the runtime
        // folder, which a session's login would have made.
        if (char const* runtime = std::getenv("XDG_RUNTIME_DIR")) {
            std::filesystem::create_directories(runtime);
            std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        }
        static test_support::VirtualDisplay display;
        display.apply_to_this_process();
    }

    static std::string monitor_id()
    {
        auto sources = capture::list_screen_sources();
        if (!sources || sources.value().empty())
            return {};
        return sources.value().front()->id();
    }

    static LocalCaptureArgs args_for(std::vector<std::string> ids)
    {
        LocalCaptureArgs args;
        for (auto& id : ids)
            args.sources.push_back({ std::move(id), std::nullopt });
        args.queue_configuration = queue_configuration::Balanced {};
        args.preserve_original_cursor = true;
        return args;
    }

    static asio::awaitable<std::optional<LocalCapture>> spawn(LocalCaptureArgs args)
    {
        auto folder = util::directory::ipc_dir();
        auto manager = co_await ipc::IpcManager::start(folder.value());
        EXPECT_TRUE(manager) << manager.error().to_string();
        if (!manager)
            co_return std::nullopt;
        auto handle = co_await LocalCapture::spawn(std::move(manager).value(), std::move(args));
        EXPECT_TRUE(handle) << handle.error().to_string();
        if (!handle)
            co_return std::nullopt;
        co_return std::move(handle).value();
    }

    // Messages until `done` says so or `limit` passes; each goes to `seen`.
    template<typename Done>
    static asio::awaitable<bool> receive_until(rt::Receiver<LocalCaptureServiceMessage>& messages,
        std::vector<LocalCaptureServiceMessage>& seen, Done done, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0ms)
                co_return false;
            auto event = co_await rt::select(messages, rt::Timeout::after(left));
            if (event.index() == 1)
                co_return done();
            auto& message = std::get<0>(event);
            if (!message)
                co_return done();
            seen.push_back(std::move(*message));
        }
        co_return true;
    }

    template<typename T> static std::vector<T> all(std::vector<LocalCaptureServiceMessage> const& seen)
    {
        std::vector<T> found;
        for (auto const& message : seen)
            if (auto const* value = std::get_if<T>(&message))
                found.push_back(*value);
        return found;
    }

    static bool ready_seen(std::vector<LocalCaptureServiceMessage> const& seen)
    {
        for (auto const& status : all<out_msg::StatusUpdate>(seen))
            if (std::holds_alternative<capture_status::Ready>(status.status))
                return true;
        return false;
    }

    // Moves the pointer back and forth from a background shell for `length`.
    static void moving_pointer(std::chrono::milliseconds length)
    {
        auto steps = std::to_string(length.count() / 20);
        auto command = "sh -c 'for i in $(seq 1 " + steps
            + "); do xdotool mousemove_relative --sync -- 3 0; xdotool mousemove_relative --sync -- -3 0; sleep 0.02; "
              "done' >/dev/null 2>&1 &";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    static void xdotool(std::string const& arguments)
    {
        EXPECT_EQ(std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()), 0) << arguments;
    }
};

// Readiness of a monitor and the sine source, paced screen previews that
// open through a consumer pool, and an unknown source reported at start-up.
TEST_F(LocalCaptureProcessTest, PreviewsAndReadiness)
{
    media_test_support::PulseServer pulse;
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    auto args = args_for({ monitor, media_test_support::PulseServer::sine_source, "nope" });
    run([&]() -> asio::awaitable<void> {
        auto handle = co_await spawn(args);
        ZV_CO_ASSERT_TRUE(handle);
        auto messages = co_await handle->take_receiver();
        ZV_CO_ASSERT_TRUE(messages);
        std::vector<LocalCaptureServiceMessage> seen;
        // A moving pointer makes the screen deliver frames far faster than
        // previews may go out.
        moving_pointer(2s);
        // Each preview is opened as it comes: its buffer may be handed out
        // again 100 ms after the service let it go.
        shared_pool::ConsumerPool pool;
        std::vector<double> times;
        std::size_t previews = 0;
        std::size_t checked = 0;
        auto enough = [&] {
            for (; checked < seen.size(); ++checked) {
                auto const* preview = std::get_if<out_msg::PreviewVideoPacket>(&seen[checked]);
                if (!preview)
                    continue;
                ++previews;
                EXPECT_EQ(preview->source, monitor);
                auto frame = sample::video::from_packet(preview->packet, pool);
                EXPECT_TRUE(frame) << frame.error().to_string();
                if (frame)
                    times.push_back(record::seconds_of(frame.value()->time()));
            }
            return all<out_msg::SourceReady>(seen).size() >= 2 && previews >= 8;
        };
        bool done = co_await receive_until(messages.value(), seen, enough, 20s);
        EXPECT_TRUE(done);
        EXPECT_GE(times.size(), 4u);
        // Paced on their arrival in the service, at most one every 66 ms; the
        // frames' own times jitter with their delivery, so the pace is taken
        // over the whole run: about 15 a second, against up to 60 captured.
        if (times.size() >= 2) {
            EXPECT_GE((times.back() - times.front()) / static_cast<double>(times.size() - 1), 0.060);
        }
        auto errors = all<out_msg::ErrorPacket>(seen);
        ZV_CO_ASSERT_TRUE(!errors.empty());
        EXPECT_EQ(errors.front(), (out_msg::ErrorPacket { "nope", capture_error::SourceNotFound {} }));
        auto ready = all<out_msg::SourceReady>(seen);
        std::set<std::string> ready_ids;
        for (auto const& r : ready)
            ready_ids.insert(r.source);
        EXPECT_TRUE(ready_ids.contains(monitor));
        EXPECT_TRUE(ready_ids.contains("sine"));
        EXPECT_FALSE(ready_seen(seen)); // "nope" never delivers
        co_await handle->terminate(std::chrono::seconds(5));
        auto status = co_await handle->status();
        EXPECT_TRUE(status.is_exited() && status.success);
    });
}

}
}


namespace zevrat::service {
namespace {

// A take of a monitor and a microphone with a pause in the middle, the
// pointer moved and clicked through XTest: each file as long as reported,
// video times increasing with the pause taken out, a cursor track that
// analyzes; then a silenced microphone reported and a clean exit.
TEST_F(LocalCaptureProcessTest, RecordsATakeWithAPause)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir out { "local-capture-take" };
    auto args = args_for({ monitor, media_test_support::PulseServer::microphone_source });

    LocalCaptureRecordingOptions options;
    options.context = { "project", "scene", "take" };
    options.destination_ids[monitor] = "m-screen";
    options.destination_ids["mic"] = "m-mic";
    options.destination_paths["m-screen"] = out / "screen.mp4";
    options.destination_paths["m-mic"] = out / "mic.wav";
    options.destination_cursor_tracking_paths["m-screen"] = out / "screen.cursor";
    options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, options };

    std::vector<LocalCaptureServiceMessage> seen;
    run([&]() -> asio::awaitable<void> {
        auto handle = co_await spawn(args);
        ZV_CO_ASSERT_TRUE(handle);
        auto messages = co_await handle->take_receiver();
        ZV_CO_ASSERT_TRUE(messages);
        bool ready = co_await receive_until(messages.value(), seen, [&] { return ready_seen(seen); }, 15s);
        ZV_CO_ASSERT_TRUE(ready);

        auto send = [&](LocalCaptureMainMessage message) -> asio::awaitable<bool> {
            auto sent = co_await handle->send(std::move(message));
            co_return sent.has_value();
        };
        auto wait = [&](std::chrono::milliseconds length) -> asio::awaitable<void> {
            (void)co_await receive_until(messages.value(), seen, [] { return false; }, length);
        };
        auto copy = start;
        ZV_CO_ASSERT_TRUE(co_await send(std::move(copy)));
        moving_pointer(900ms);
        co_await wait(500ms);
        xdotool("click 1");
        co_await wait(500ms);
        ZV_CO_ASSERT_TRUE(co_await send(local_capture_main::PauseRecording {}));
        co_await wait(1000ms);
        ZV_CO_ASSERT_TRUE(co_await send(local_capture_main::ResumeRecording {}));
        moving_pointer(900ms);
        co_await wait(500ms);
        xdotool("click 1");
        co_await wait(500ms);
        ZV_CO_ASSERT_TRUE(co_await send(local_capture_main::StopRecording {}));
        auto finished = [&] {
            for (auto const& updates : all<out_msg::MediaUpdates>(seen))
                if (!updates.updates.empty() && updates.updates.front().duration)
                    return true;
            return false;
        };
        // Finishing a 1080p file can take seconds on a loaded machine.
        bool stopped = co_await receive_until(messages.value(), seen, finished, 60s);
        EXPECT_TRUE(stopped);

        // A microphone that stops delivering is reported after 3 s.
        pulse.pactl("suspend-source mic 1");
        auto silent = [&] {
            auto errors = all<out_msg::ErrorPacket>(seen);
            return std::count(errors.begin(), errors.end(),
                       out_msg::ErrorPacket { std::string("mic"), capture_error::ReadySourcePacketTimeout {} })
                > 0;
        };
        bool reported = co_await receive_until(messages.value(), seen, silent, 10s);
        EXPECT_TRUE(reported);

        // A loaded machine may still be catching up on the take's finishing
        // work when Exit arrives; the limit only stops a hung child.
        co_await handle->terminate(std::chrono::seconds(30));
        auto status = co_await handle->status();
        EXPECT_TRUE(status.is_exited() && status.success);
    });
    if (HasFatalFailure())
        return;

    std::map<std::string, double> durations;
    for (auto const& updates : all<out_msg::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.duration)
                durations[update.source_id] = *update.duration;
    ASSERT_EQ(durations.size(), 2u);
    // Three seconds of take, one of them paused, the first frame at most a
    // second late (a still screen gives a frame a second) and the session's
    // start on top.
    EXPECT_GT(durations[monitor], 1.6);
    EXPECT_LT(durations[monitor], 3.4);

    // The video from its first frame to the end of its last: within a frame of
    // the reported duration; times increasing; the paused second taken out.
    auto frames = media_test_support::probe(out / "screen.mp4", "-select_streams v -show_frames");
    double first = -1;
    double previous = -1;
    double end = 0;
    double widest = 0;
    for (auto const& frame : frames["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        EXPECT_GT(time, previous);
        if (previous >= 0)
            widest = std::max(widest, time - previous);
        else
            first = time;
        previous = time;
        end = time + std::stod(frame["pkt_duration_time"].get<std::string>());
    }
    EXPECT_NEAR(end - first, durations[monitor], 1.0 / 30.0);
    // A still screen gives a frame a second (later on a loaded machine); a
    // pause left in would add its whole second to one of the gaps.
    EXPECT_LT(widest, 1.5);

    // The sound file's samples span the reported duration. The pause cuts
    // the sound where fragments happen to arrive while its length comes off
    // the clock: 10 ms fragments, one frame of the take apart on an idle
    // machine, but a fragment delivered late at the pause is dropped though
    // captured before it (seen 112 ms on a loaded machine), and on a slow
    // build the worker's short queue skips fragments while the file opens
    // (60 ms under the sanitizers). Before fragments were timed by their
    // frames, a fifth of the take went missing.
    auto sound = media_test_support::probe(out / "mic.wav");
    double sound_duration = std::stod(sound["format"]["duration"].get<std::string>());
    EXPECT_NEAR(sound_duration, durations["mic"], 0.25);
    std::cout << "microphone: reported " << durations["mic"] << " s, file " << sound_duration << " s\n";

    auto track = std::filesystem::file_size(out / "screen.cursor");
    EXPECT_GT(track, 4u);
    EXPECT_EQ((track - 4) % 34, 0u);
    auto analysis = cursor_analyzer::analyze(out / "screen.cursor");
    ASSERT_TRUE(analysis) << analysis.error().to_string();
    EXPECT_FALSE(analysis.value().positions.empty());
}

}
}
