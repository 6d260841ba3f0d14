#pragma once

// What the process tests of the `local_capture` service share: the built
// executable started as `service --service local_capture`, under a private X
// server and PulseAudio daemon, its files checked with ffprobe.

#include "../ipc/fixture.hpp"

#include "local_capture_child.hpp"
#include "service/services/local_capture/record/timing.hpp"

#include <zevrat/capture/screen/screen.hpp>
#include <zevrat/media_test_support/media.hpp>
#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/sample/serialization.hpp>
#include <zevrat/test_support/environment.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::service::local_capture_process {

using namespace std::chrono_literals;
using zevrat::testing::IpcTest;
namespace record = services::local_capture::record;
using harness::all;
using harness::args_for;
using harness::LocalCapture;
using harness::ready_seen;
using harness::receive_for;
using harness::receive_until;
namespace out_msg = local_capture_service;

// Whether an `Other` error of `source` says `text`.
inline bool error_of(harness::Messages const& seen, std::string const& source, std::string const& text)
{
    for (auto const& packet : all<out_msg::ErrorPacket>(seen)) {
        auto const* other = std::get_if<capture_error::Other>(&packet.error);
        auto const* refused = std::get_if<capture_error::StartRefused>(&packet.error);
        auto const& said = other ? other->message : refused ? refused->reason : std::string();
        if (packet.source == source && said.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// The end of a decoded video (its last frame's time plus its length),
// measured from its first frame.
inline double decoded_video(std::filesystem::path const& file)
{
    double first = -1;
    double end = 0;
    auto const probed = media_test_support::probe(file, "-select_streams v -show_frames");
    for (auto const& frame : probed["frames"]) {
        double time = std::stod(frame["pts_time"].get<std::string>());
        if (first < 0)
            first = time;
        end = time + std::stod(frame["pkt_duration_time"].get<std::string>()) - first;
    }
    return end;
}

inline LocalCaptureRecordingOptions take_options(std::string const& monitor, std::filesystem::path const& folder)
{
    LocalCaptureRecordingOptions options;
    options.context = { "project", "scene", "take" };
    options.destination_ids[monitor] = "m-screen";
    options.destination_ids["mic"] = "m-mic";
    options.destination_paths["m-screen"] = folder / "screen.mp4";
    options.destination_paths["m-mic"] = folder / "mic.wav";
    options.destination_cursor_tracking_paths["m-screen"] = folder / "screen.cursor";
    options.preferred_video_encoder = store::VideoEncoderKind::HardwareLegacy;
    return options;
}

// The arguments of a service of the microphone and of the screen `monitor`
// captured in `region` (by default a small part, quick to encode).
inline LocalCaptureArgs screen_and_mic(
    std::string const& monitor, capture::ScreenCaptureRegion region = { 0, 0, 160, 90 })
{
    auto args = args_for({ monitor, "mic" });
    args.sources[0].configuration = source_configuration::Screen { region };
    return args;
}

inline bool recording_seen(harness::Messages const& seen)
{
    for (auto const& status : all<out_msg::StatusUpdate>(seen))
        if (std::holds_alternative<capture_status::Recording>(status.status))
            return true;
    return false;
}

// How many times the service went into `Recording`.
inline std::size_t recordings_seen(harness::Messages const& seen)
{
    std::size_t count = 0;
    bool recording = false;
    for (auto const& status : all<out_msg::StatusUpdate>(seen)) {
        bool now = std::holds_alternative<capture_status::Recording>(status.status);
        count += now && !recording;
        recording = now;
    }
    return count;
}

// The durations of each ended take (an update without start offsets).
inline std::vector<std::map<std::string, double>> ended_takes(harness::Messages const& seen)
{
    std::vector<std::map<std::string, double>> takes;
    for (auto const& updates : all<out_msg::MediaUpdates>(seen)) {
        if (!updates.updates.empty() && updates.updates.front().offset)
            continue;
        auto& take = takes.emplace_back();
        for (auto const& update : updates.updates)
            if (update.duration)
                take[update.source_id] = *update.duration;
    }
    return takes;
}

// Starts the service (see `BareLocalCapture::spawn`) and waits until every
// source is ready; none when either step failed, which fails the test.
inline asio::awaitable<std::optional<harness::BareLocalCapture>> ready_service(
    LocalCaptureArgs args, harness::Messages& seen, bool through_parent = false)
{
    auto spawned = co_await harness::BareLocalCapture::spawn(std::move(args), through_parent);
    EXPECT_TRUE(spawned);
    if (!spawned)
        co_return std::nullopt;
    auto child = std::move(spawned).value();
    bool const ready = co_await receive_until(child.messages(), seen, [&] { return ready_seen(seen); }, 15s);
    EXPECT_TRUE(ready);
    if (!ready)
        co_return std::nullopt;
    co_return std::optional(std::move(child));
}

// Starts a take of the screen `monitor` and the microphone with `options`,
// and waits until it is the `takes`th take the service records.
inline asio::awaitable<bool> start_take(harness::BareLocalCapture& child, harness::Messages& seen,
    std::string const& monitor, LocalCaptureRecordingOptions options, std::size_t takes)
{
    LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor, "mic" }, std::move(options) };
    co_return co_await child.send(std::move(start))
        && co_await receive_until(child.messages(), seen, [&] { return recordings_seen(seen) == takes; }, 15s);
}

// Stops the service's running take, waits until it is the `takes`th that
// ended, then has the service exit, which it must do cleanly.
inline asio::awaitable<void> stop_then_exit(harness::BareLocalCapture& child, harness::Messages& seen, std::size_t takes)
{
    ZV_CO_ASSERT(co_await child.send(local_capture_main::StopRecording {}));
    ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return ended_takes(seen).size() == takes; }, 60s));
    ZV_CO_ASSERT(co_await child.ask_exit());
    auto exit = co_await child.exited_within(10s);
    ZV_CO_ASSERT(exit);
    EXPECT_TRUE(exit->success()) << exit->describe();
}

class LocalCaptureProcessTest : public IpcTest {
protected:
    static void SetUpTestSuite()
    {
        IpcTest::SetUpTestSuite();
        harness::make_runtime_folder();
        static test_support::VirtualDisplay display;
        display.apply_to_this_process();
        // The services run in the sidekick scope, which no test's `zevrat
        // main` runs in: a main of the prod or dev scope started by a test
        // beside this one clears the shared memory its scope's capture pools
        // left behind, and would take the buffers from under these services.
        s_scope.emplace();
        s_scope->set("ZEVRAT_EXECUTION_SCOPE", "sidekick");
    }

    // The suites after this one in the process see the scope it found.
    static void TearDownTestSuite() { s_scope.reset(); }

    static inline std::optional<test_support::ScopedEnvironment> s_scope;

    static std::string monitor_id()
    {
        auto sources = capture::list_screen_sources();
        if (!sources || sources.value().empty())
            return {};
        return sources.value().front()->id();
    }

    static asio::awaitable<std::optional<LocalCapture>> spawn(LocalCaptureArgs args)
    {
        auto handle = co_await harness::spawn(std::move(args));
        EXPECT_TRUE(handle) << handle.error().to_string();
        if (!handle)
            co_return std::nullopt;
        co_return std::move(handle).value();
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

}
