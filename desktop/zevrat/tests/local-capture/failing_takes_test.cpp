// Takes that go wrong in the real `local_capture` service: a screen file
// that cannot be written when the take stops, a start onto a destination
// that takes no byte, and a main process that dies mid-take. A file-size
// limit set on the running service (prlimit, as its own user may) stands in
// for a full disk: the service ignores SIGXFSZ, so each write past the limit
// fails with "File too large" as one onto a full disk fails.

#include "process/service/service_process.hpp"
#include "process_fixture.hpp"
#include "service/services/local_capture/record/take_files.hpp"
#include "service/services/local_capture/requests.hpp"

#include <zevrat/media_test_support/cues.hpp>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace zevrat::service {
namespace {

using namespace local_capture_process;

// Limits the service's file sizes to `bytes` from now on (none: no limit).
void limit_file_sizes(int pid, std::optional<std::uintmax_t> bytes)
{
    auto soft = bytes ? std::to_string(*bytes) : std::string("unlimited");
    auto command = "prlimit --pid " + std::to_string(pid) + " --fsize=" + soft + ":unlimited";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Whether every source of the take has given its first sample: their start
// offsets go out then.
bool take_begun(harness::Messages const& seen)
{
    for (auto const& updates : all<out_msg::MediaUpdates>(seen))
        if (!updates.updates.empty() && updates.updates.front().offset)
            return true;
    return false;
}

bool take_ended(harness::Messages const& seen)
{
    for (auto const& updates : all<out_msg::MediaUpdates>(seen))
        if (updates.updates.empty() || !updates.updates.front().offset)
            return true;
    return false;
}

// The video ffprobe decodes from `file`; 0 for a file it cannot read.
double decodable_video(std::filesystem::path const& file)
{
    try {
        return decoded_video(file);
    } catch (std::exception const& error) {
        std::cout << file.filename() << " cannot be read: " << error.what() << "\n";
        return 0;
    }
}

// The screen's file stops taking bytes just before the take is stopped: its
// last fragment and its end cannot be written. The main process is told
// that the screen's file failed, and is given no duration longer than what
// the file holds.
TEST_F(LocalCaptureProcessTest, AScreenFileThatCannotBeFinishedIsReported)
{
    media_test_support::PulseServer pulse;
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir out { "local-capture-unwritable" };
    auto args = args_for({ monitor });
    // The limit counts the capture's shared frame buffers too: a part of the
    // screen keeps each of them below the file's size.
    args.sources[0].configuration = source_configuration::Screen { capture::ScreenCaptureRegion { 0, 0, 160, 90 } };
    auto options = take_options(monitor, out.path());
    options.destination_ids.erase("mic");
    options.destination_paths.erase("m-mic");
    harness::Messages seen;
    run([&]() -> asio::awaitable<void> {
        auto ready = co_await ready_service(args, seen);
        ZV_CO_ASSERT(ready);
        auto& child = *ready;
        moving_pointer(8s);
        LocalCaptureMainMessage start = local_capture_main::StartRecording { { monitor }, options };
        ZV_CO_ASSERT(co_await child.send(std::move(start)));
        ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return recording_seen(seen); }, 15s));
        co_await receive_for(child.messages(), seen, 3s);

        limit_file_sizes(child.pid(), std::filesystem::file_size(out / "screen.mp4"));
        ZV_CO_ASSERT(co_await child.send(local_capture_main::StopRecording {}));
        EXPECT_TRUE(co_await receive_until(child.messages(), seen, [&] { return take_ended(seen); }, 60s));
        limit_file_sizes(child.pid(), std::nullopt);
        (void)co_await child.ask_exit();
        EXPECT_TRUE(co_await child.exited_within(10s));
    });
    if (HasFatalFailure())
        return;

    EXPECT_TRUE(error_of(seen, monitor, "File too large"));
    double const decoded = decodable_video(out / "screen.mp4");
    auto reported = harness::durations(seen);
    if (reported.contains(monitor))
        EXPECT_LE(reported[monitor], decoded + 1.0 / 60.0);
    std::cout << "screen: decoded " << decoded << " s, reported "
              << (reported.contains(monitor) ? std::to_string(reported[monitor]) : std::string("nothing")) << "\n";
}

// A start onto a destination that takes no byte is answered with an error
// at once, and leaves none of the take's files behind.
TEST_F(LocalCaptureProcessTest, AStartOntoAFullDestinationIsAnsweredAndLeavesNoFiles)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    test_support::TempDir out { "local-capture-full" };
    auto args = screen_and_mic(monitor);
    harness::Messages seen;
    double answered = -1;
    run([&]() -> asio::awaitable<void> {
        auto ready = co_await ready_service(args, seen);
        ZV_CO_ASSERT(ready);
        auto& child = *ready;
        limit_file_sizes(child.pid(), 0);
        auto const asked = std::chrono::steady_clock::now();
        LocalCaptureMainMessage start
            = local_capture_main::StartRecording { { monitor, "mic" }, take_options(monitor, out.path()) };
        ZV_CO_ASSERT(co_await child.send(std::move(start)));
        auto refused = [&] {
            for (auto const& packet : all<out_msg::ErrorPacket>(seen)) {
                auto const* refused = std::get_if<capture_error::StartRefused>(&packet.error);
                if (refused && refused->take_id == "take")
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(co_await receive_until(child.messages(), seen, refused, 10s));
        answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        limit_file_sizes(child.pid(), std::nullopt);
        ZV_CO_ASSERT(co_await child.ask_exit());
        auto exit = co_await child.exited_within(10s);
        ZV_CO_ASSERT(exit);
        EXPECT_TRUE(exit->success()) << exit->describe();
    });
    if (HasFatalFailure())
        return;

    EXPECT_GE(answered, 0);
    EXPECT_LT(answered, 2.0);
    // The limit holds for every file of the service: a microphone that makes
    // its shared buffers only after it (at its first frame) cannot, and the
    // start is then refused for the microphone before the screen's file is
    // tried.
    EXPECT_TRUE(error_of(seen, monitor, "File too large")
        || error_of(seen, "mic", "Failed to allocate shared buffer: Failed to create shared memory mapping 27"));
    EXPECT_FALSE(recording_seen(seen));
    std::vector<std::string> left;
    for (auto const& entry : std::filesystem::directory_iterator(out.path()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    std::cout << "start answered after " << answered << " s\n";
}

// The process that started the service is killed 3 s into a take (counted
// from the first sample of its last source), alone or with its end of the
// connection (a main process that dies), or the service itself is sent
// SIGTERM (a logout, a service manager's stop, `kill`): the service finishes
// the take's files and is gone. It has 2 s to finish them and then ends
// anyway; its own end (a sanitizer's leak check among it) comes on top, so
// the test gives it 3 s more before it counts the service as running on.
// Each file holds what was recorded until the kill, measured from that first
// sample, but for the last second that a take may lose (what its syncs
// promise): on a loaded machine the sound of the last moments reaches the
// service late or not at all.
TEST_F(LocalCaptureProcessTest, AParentThatDiesMidTakeLeavesFinishedFiles)
{
    struct Case {
        char const* name;
        bool connection_too;
        // The service is signalled, its parent left alone.
        bool service_terminated = false;
    };
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    // The service's own limit for finishing its files, and room to exit.
    constexpr std::chrono::seconds ending_limit = parent_death_finish_limit + 3s;
    for (auto const& c : { Case { "parent killed", false }, Case { "parent killed with the connection", true },
             Case { "service terminated", false, true } }) {
        SCOPED_TRACE(c.name);
        test_support::TempDir out { "local-capture-orphan" };
        harness::Messages seen;
        bool ended = false;
        double gone_after = -1;
        double recorded = -1; // from the last source's first sample to the kill
        run([&]() -> asio::awaitable<void> {
            auto args = args_for({ monitor, "mic" });
            auto ready = co_await ready_service(std::move(args), seen, true);
            ZV_CO_ASSERT(ready);
            auto& child = *ready;
            auto service = child.service_pid();
            ZV_CO_ASSERT(service);
            // The screen gives frames from the take's start on: a still
            // screen gives its first only when something moves.
            moving_pointer(10s);
            LocalCaptureMainMessage start
                = local_capture_main::StartRecording { { monitor, "mic" }, take_options(monitor, out.path()) };
            ZV_CO_ASSERT(co_await child.send(std::move(start)));
            ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return take_begun(seen); }, 15s));
            auto const begun = std::chrono::steady_clock::now();
            co_await receive_for(child.messages(), seen, 3s);

            if (c.service_terminated) {
                ZV_CO_ASSERT(::kill(*service, SIGTERM) == 0);
            } else {
                ZV_CO_ASSERT(child.kill());
            }
            auto const death = std::chrono::steady_clock::now();
            recorded = std::chrono::duration<double>(death - begun).count();
            if (c.connection_too)
                child.close_connection();
            ended = co_await harness::BareLocalCapture::ended_within(*service, ending_limit);
            gone_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - death).count();
            if (!c.connection_too)
                (void)co_await receive_until(child.messages(), seen, [&] { return take_ended(seen); }, 1s);
        });
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(ended) << "the service still ran " << ending_limit.count()
                           << " s after its parent died or it was signalled";

        double const video = decodable_video(out / "screen.mp4");
        double const sound = media_test_support::sound_seconds(out / "mic.wav");
        double const kept = recorded - std::chrono::duration<double>(services::local_capture::record::take_sync_interval).count();
        EXPECT_GE(video, kept) << "of " << recorded << " s recorded before the kill";
        EXPECT_GE(sound, kept) << "of " << recorded << " s recorded before the kill";
        // Still connected, the main side is told how long each file is: the
        // screen's span ends at its last capture time, the file at its last
        // whole frame, so on a busy machine they may part by a little more
        // than one frame.
        if (!c.connection_too) {
            auto reported = harness::durations(seen);
            EXPECT_NEAR(reported[monitor], video, 2.0 / 30.0);
            EXPECT_NEAR(reported["mic"], sound, 1.0 / 30.0);
        }
        std::cout << c.name << ": gone after " << gone_after << " s, " << recorded << " s recorded, video " << video
                  << " s, sound " << sound << " s\n";
    }
}

// Whether every thread of `pid` has taken its stop (state T), waiting up to
// 2 s: a thread that was running when the signal came goes on for a moment,
// more on a loaded machine, so a stop's length counts from then.
bool stood_still(pid_t pid)
{
    auto const until = std::chrono::steady_clock::now() + 2s;
    do {
        std::error_code error;
        bool every = true;
        for (auto const& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto const name_end = line.rfind(") ");
            if (name_end == std::string::npos || name_end + 2 >= line.size()
                || (line[name_end + 2] != 'T' && line[name_end + 2] != 't')) {
                every = false;
                break;
            }
        }
        if (every && !error)
            return true;
        std::this_thread::sleep_for(1ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Starts the service and, once it is ready, a take of the screen and the
// microphone into `folder`, and lets it record for 2 s; none when a step
// failed.
asio::awaitable<std::optional<harness::BareLocalCapture>> begin_take(LocalCaptureArgs args, harness::Messages& seen,
    std::string const& monitor, std::filesystem::path const& folder)
{
    auto ready = co_await ready_service(std::move(args), seen);
    if (!ready)
        co_return std::nullopt;
    auto child = std::move(*ready);
    LocalCaptureMainMessage start
        = local_capture_main::StartRecording { { monitor, "mic" }, take_options(monitor, folder) };
    bool const sent = (co_await child.send(std::move(start))).has_value();
    EXPECT_TRUE(sent);
    bool const begun = sent && co_await receive_until(child.messages(), seen, [&] { return take_begun(seen); }, 15s);
    EXPECT_TRUE(begun);
    if (!begun)
        co_return std::nullopt;
    co_await receive_for(child.messages(), seen, 2s);
    co_return std::optional(std::move(child));
}

// Stops the take, waits for its end and for the service to exit well.
asio::awaitable<void> end_take(harness::BareLocalCapture& child, harness::Messages& seen)
{
    ZV_CO_ASSERT(co_await child.send(local_capture_main::StopRecording {}));
    ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return take_ended(seen); }, 60s));
    ZV_CO_ASSERT(co_await child.ask_exit());
    auto exit = co_await child.exited_within(10s);
    ZV_CO_ASSERT(exit);
    EXPECT_TRUE(exit->success()) << exit->describe();
}

// The service is stopped (SIGSTOP) 2 s into a take of the screen and the
// microphone, then goes on: from 3 s the stall is told once, as such and
// with its length, below that not at all, and never as a source's failure;
// the take records on to its stop, each file with the hole. A stop just past
// the sources' silence limit (3 s) counts whole, also when the service's
// tick fell due during it, and one just short of it blames no source.
TEST_F(LocalCaptureProcessTest, AServiceThatStoodStillIsToldAsAStallAndRecordsOn)
{
    auto stood_still_for = [&](std::chrono::duration<double> stop) {
        media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        auto monitor = monitor_id();
        ASSERT_FALSE(monitor.empty());
        test_support::TempDir out { "local-capture-stall" };
        auto args = screen_and_mic(monitor);
        harness::Messages seen;
        run([&]() -> asio::awaitable<void> {
            auto begun = co_await begin_take(args, seen, monitor, out.path());
            ZV_CO_ASSERT(begun);
            auto& child = *begun;

            ZV_CO_ASSERT(::kill(child.pid(), SIGSTOP) == 0);
            ZV_CO_ASSERT(stood_still(child.pid()));
            co_await rt::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(stop));
            ZV_CO_ASSERT(::kill(child.pid(), SIGCONT) == 0);
            auto stalled = [&] { return !all<out_msg::ErrorPacket>(seen).empty(); };
            if (stop.count() >= 3.0)
                EXPECT_TRUE(co_await receive_until(child.messages(), seen, stalled, 15s));
            // Past the sources' silence limit, and recording on.
            co_await receive_for(child.messages(), seen, 5s);
            co_await end_take(child, seen);
        });
        if (HasFatalFailure())
            return;

        // Only stalls are told, of no source: the stop (and any the loaded
        // machine made). A machine of few cores catching up on the sound the
        // server held through the stall may fall behind the microphone once
        // more; that is told as sound lost, of the microphone, never as a
        // failure of either source. The screen's encoder, behind after the
        // stall, may be paced to a lower rate: that is a note, no error.
        double longest = 0;
        for (auto const& error : all<out_msg::ErrorPacket>(seen)) {
            if (error.source == "mic") {
                auto const* other = std::get_if<capture_error::Other>(&error.error);
                ASSERT_TRUE(other) << "the microphone failed: " << error.error.index();
                EXPECT_NE(other->message.find("of the sound was lost"), std::string::npos) << other->message;
                continue;
            }
            EXPECT_FALSE(error.source) << *error.source;
            auto const* stall = std::get_if<capture_error::Stalled>(&error.error);
            ASSERT_TRUE(stall) << "a stall is no source's failure: " << error.error.index();
            // A shorter one is told as nothing (a loaded machine may make
            // the service's own stand-still longer than the stop).
            EXPECT_GE(stall->seconds, 3.0);
            longest = std::max(longest, stall->seconds);
        }
        if (stop.count() >= 3.0)
            EXPECT_GE(longest, 0.9 * stop.count());
        EXPECT_LT(longest, stop.count() + 20.0);
        auto durations = harness::durations(seen);
        ASSERT_TRUE(durations.contains(monitor));
        ASSERT_TRUE(durations.contains("mic"));
        // 2 s, the stall and 5 s: the hole is in each file.
        EXPECT_GE(durations[monitor], stop.count() + 5.0);
        EXPECT_GE(durations["mic"], stop.count() + 5.0);
        EXPECT_NEAR(durations["mic"], media_test_support::sound_seconds(out / "mic.wav"), 1.0 / 30.0);
        std::cout << "stopped " << stop.count() << " s, stood still " << longest << " s; screen " << durations[monitor]
                  << " s, sound " << durations["mic"] << " s\n";
    };
    for (double const stop : { 2.5, 2.7, 2.9, 3.0, 3.5, 4.0, 10.0 }) {
        SCOPED_TRACE(stop);
        stood_still_for(std::chrono::duration<double>(stop));
        if (HasFatalFailure())
            return;
    }
}

// The service stands still (SIGSTOP) longer than the sound server's queue
// for the take's record stream holds (4 MB: about 22 s of mono float
// sound), so the server throws the rest away. The loss is told once, with
// its length, as that of the microphone; the file holds it as silence where
// it was lost, right before the sound of the moment the service went on; and
// the sound after the stall stays with the picture: each beep with its
// flash, on the take's clock (each file's time less its start offset).
TEST_F(LocalCaptureProcessTest, SoundLostInALongStallIsPlacedWhereItWasLost)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone(440.0, 0.02f);
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    media_test_support::ScreenFlash screen({ 0, 0, 160, 90 });
    test_support::TempDir out { "local-capture-long-stall" };
    auto args = screen_and_mic(monitor);
    harness::Messages seen;
    std::vector<std::chrono::steady_clock::time_point> flashed;
    std::chrono::steady_clock::time_point stopped, went_on;
    run([&]() -> asio::awaitable<void> {
        auto begun = co_await begin_take(args, seen, monitor, out.path());
        ZV_CO_ASSERT(begun);
        auto& child = *begun;
        flashed.push_back(screen.flash(pulse));
        co_await receive_for(child.messages(), seen, 1s);

        stopped = std::chrono::steady_clock::now();
        ZV_CO_ASSERT(::kill(child.pid(), SIGSTOP) == 0);
        co_await rt::sleep(26s);
        went_on = std::chrono::steady_clock::now();
        ZV_CO_ASSERT(::kill(child.pid(), SIGCONT) == 0);
        co_await receive_for(child.messages(), seen, 3s);
        for (int i = 0; i < 3; ++i) {
            flashed.push_back(screen.flash(pulse));
            co_await receive_for(child.messages(), seen, 700ms);
        }
        co_await receive_for(child.messages(), seen, 1s);
        co_await end_take(child, seen);
    });
    if (HasFatalFailure())
        return;

    std::vector<double> told;
    for (auto const& error : all<out_msg::ErrorPacket>(seen)) {
        auto const* other = std::get_if<capture_error::Other>(&error.error);
        if (other && other->message.find("of the sound was lost") != std::string::npos) {
            EXPECT_EQ(error.source, std::optional<std::string>("mic"));
            told.push_back(std::stod(other->message));
        }
    }
    ASSERT_EQ(told.size(), 1u) << "the loss is told once";

    std::map<std::string, double> offsets;
    for (auto const& updates : all<out_msg::MediaUpdates>(seen))
        for (auto const& update : updates.updates)
            if (update.offset)
                offsets[update.source_id] = *update.offset;
    ASSERT_TRUE(offsets.contains(monitor) && offsets.contains("mic"));
    auto flashes = media_test_support::flash_times(out / "screen.mp4");
    auto const sound = media_test_support::sound_samples(out / "mic.wav");
    auto beeps = media_test_support::beep_times(sound);
    ASSERT_EQ(flashes.size(), flashed.size());
    ASSERT_EQ(beeps.size(), flashed.size()) << fmt::format("beeps at {}", fmt::join(beeps, " "));
    std::string pairs;
    std::vector<double> apart;
    for (std::size_t i = 0; i < flashes.size(); ++i) {
        apart.push_back((beeps[i] - offsets["mic"]) - (flashes[i] - offsets[monitor]));
        pairs += fmt::format(" {:+.1f}", apart.back() * 1000);
    }
    std::cout << "each beep less its flash (ms):" << pairs << "\n";
    for (std::size_t i = 1; i < apart.size(); ++i)
        EXPECT_NEAR(apart[i], 0.0, 0.040) << "after the stall, beep less flash (ms):" << pairs;

    // The silence the file holds for the loss (the microphone is never
    // quiet otherwise), on the take's clock, against when the service stood
    // still and went on there (by the first flash's place in the take).
    std::size_t longest = 0, longest_end = 0, run_length = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        run_length = sound[i] == 0.0f ? run_length + 1 : 0;
        if (run_length > longest) {
            longest = run_length;
            longest_end = i + 1;
        }
    }
    double const silence = static_cast<double>(longest) / 48000.0;
    double const silence_end = static_cast<double>(longest_end) / 48000.0 - offsets["mic"];
    auto const take_time = [&](std::chrono::steady_clock::time_point at) {
        return flashes[0] - offsets[monitor] + std::chrono::duration<double>(at - flashed[0]).count();
    };
    std::cout << "told " << told[0] << " s lost; silence of " << silence << " s ending at " << silence_end
              << " s; the service stood still from " << take_time(stopped) << " s to " << take_time(went_on)
              << " s\n";
    EXPECT_GT(told[0], 1.0);
    EXPECT_NEAR(told[0], silence, 0.1);
    EXPECT_NEAR(silence_end, take_time(went_on), 0.1);
}

}
}
