// A disk that fills in the middle of a take, in the real `local_capture`
// service: the screen's file sits on a small file system of its own (a
// tmpfs mounted for the test), the microphone's on the usual one, and the
// small one is filled up once the take runs. Needs the right to mount; the
// test is skipped without it.

#include "process_fixture.hpp"

#include <zevrat/test_support/small_disk.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <vector>

namespace zevrat::service {
namespace {

    using namespace local_capture_process;

    using test_support::SmallDisk;

    std::size_t errors_of(harness::Messages const& seen, std::string const& source)
    {
        std::size_t count = 0;
        for (auto const& packet : all<out_msg::ErrorPacket>(seen))
            count += packet.source == source;
        return count;
    }

    // The screen's disk fills 2 s into a take of screen and microphone. The
    // screen is reported once, with the system's reason; the microphone
    // records on to the stop and is given the duration its file holds; the
    // service stays up and records the next take of both.
    TEST_F(LocalCaptureProcessTest, AScreenWhoseDiskFillsEndsAloneAndTheServiceGoesOn)
    {
        media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        auto monitor = monitor_id();
        ASSERT_FALSE(monitor.empty());
        test_support::TempDir out { "local-capture-full-disk" };
        SmallDisk disk(out.path(), 2048);
        if (!disk.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
        // A part of the screen large enough that its fragments fill the
        // file's write buffer in a few seconds.
        auto args = screen_and_mic(monitor, { 0, 0, 640, 360 });
        auto first = take_options(monitor, out.path());
        first.destination_paths["m-screen"] = disk.path() / "screen.mp4";
        first.destination_cursor_tracking_paths["m-screen"] = disk.path() / "screen.cursor";
        auto second = take_options(monitor, out.path() / "next");
        std::filesystem::create_directories(out.path() / "next");
        harness::Messages seen;
        run([&]() -> asio::awaitable<void> {
            auto ready = co_await ready_service(args, seen);
            ZV_CO_ASSERT(ready);
            auto& child = *ready;
            moving_pointer(60s);
            ZV_CO_ASSERT(co_await start_take(child, seen, monitor, first, 1));
            co_await receive_for(child.messages(), seen, 2s);

            disk.fill();
            ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return errors_of(seen, monitor) > 0; }, 45s));
            // The microphone records on after the screen has ended.
            co_await receive_for(child.messages(), seen, 2s);
            ZV_CO_ASSERT(co_await child.send(local_capture_main::StopRecording {}));
            ZV_CO_ASSERT(co_await receive_until(child.messages(), seen, [&] { return ended_takes(seen).size() == 1; }, 60s));

            ZV_CO_ASSERT(co_await start_take(child, seen, monitor, second, 2));
            co_await receive_for(child.messages(), seen, 2s);
            co_await stop_then_exit(child, seen, 2);
        });
        if (HasFatalFailure())
            return;

        EXPECT_TRUE(error_of(seen, monitor, "No space left on device"));
        EXPECT_EQ(errors_of(seen, monitor), 1u);
        EXPECT_EQ(errors_of(seen, "mic"), 0u);

        auto takes = ended_takes(seen);
        ASSERT_EQ(takes.size(), 2u);
        double const sound = media_test_support::sound_seconds(out / "mic.wav");
        ASSERT_TRUE(takes[0].contains("mic"));
        EXPECT_NEAR(takes[0]["mic"], sound, 1.0 / 30.0);
        EXPECT_GE(sound, 3.5);
        EXPECT_FALSE(takes[0].contains(monitor));
        ASSERT_TRUE(takes[1].contains(monitor));
        ASSERT_TRUE(takes[1].contains("mic"));
        EXPECT_NEAR(takes[1][monitor], decoded_video(out / "next" / "screen.mp4"), 2.0 / 30.0);
        EXPECT_NEAR(takes[1]["mic"], media_test_support::sound_seconds(out / "next" / "mic.wav"), 1.0 / 30.0);
        std::cout << "first take: microphone " << takes[0]["mic"] << " s reported, " << sound << " s in its file\n";
    }

}
}
