// A take's disk that loses its power, or goes away, in the middle of a take,
// in the real `local_capture` service: the take's files sit on an ext4 disk
// of the test's own on a loop device (see `LoopDisk`). Needs root and the
// loop devices; the tests are skipped without them.

#include "process_fixture.hpp"

#include <zevrat/test_support/loop_disk.hpp>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>

namespace zevrat::service {
namespace {

    using namespace local_capture_process;

    using test_support::LoopDisk;

    // What a file holds that ffprobe can read; 0 when it reads nothing.
    double readable(std::filesystem::path const& file, bool video)
    {
        try {
            return video ? decoded_video(file) : media_test_support::sound_seconds(file);
        } catch (std::exception const&) {
            return 0;
        }
    }

    // The power goes off 6.5 s into a take: the disk as the cut leaves it
    // holds each file up to at most 2 s before what the service had written
    // (it syncs them every second), not an empty file. The service stands
    // still (SIGSTOP) from just before the cut until what it had written is
    // read, so that reading is what the writers had handed to the system at
    // the cut, however long the copy and its check take on a busy machine.
    TEST_F(LocalCaptureProcessTest, APowerCutMidTakeKeepsAllButTheLastSeconds)
    {
        media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        auto monitor = monitor_id();
        ASSERT_FALSE(monitor.empty());
        test_support::TempDir out { "local-capture-cut" };
        LoopDisk disk(out.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to cut the power of: " << disk.error();
        auto args = screen_and_mic(monitor, { 0, 0, 320, 180 });
        harness::Messages seen;
        std::unique_ptr<LoopDisk> after;
        std::map<std::string, double> written;
        run([&]() -> asio::awaitable<void> {
            auto ready = co_await ready_service(args, seen);
            ZV_CO_ASSERT(ready);
            auto& child = *ready;
            moving_pointer(20s);
            ZV_CO_ASSERT(co_await start_take(child, seen, monitor, take_options(monitor, disk.path()), 1));
            // Half a second off the syncs' rhythm, which starts with the take.
            co_await receive_for(child.messages(), seen, 6500ms);

            ZV_CO_ASSERT(::kill(child.pid(), SIGSTOP) == 0);
            after = disk.power_cut();
            written["screen"] = readable(disk.path() / "screen.mp4", true);
            written["mic"] = readable(disk.path() / "mic.wav", false);
            ZV_CO_ASSERT(::kill(child.pid(), SIGCONT) == 0);
            co_await stop_then_exit(child, seen, 1);
        });
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(after && after->mounted()) << (after ? after->error() : std::string());
        EXPECT_GE(written["screen"], 3.0);
        EXPECT_GE(written["mic"], 3.0);
        double const screen = readable(after->path() / "screen.mp4", true);
        double const sound = readable(after->path() / "mic.wav", false);
        EXPECT_GE(screen, written["screen"] - 2.0) << after->check_report();
        EXPECT_GE(sound, written["mic"] - 2.0) << after->check_report();
        std::cout << "written by the cut: screen " << written["screen"] << " s, sound " << written["mic"]
                  << " s; on the disk after it: screen " << screen << " s, sound " << sound << " s\n";
    }

    // A take whose project folder is renamed, or moved to another parent on
    // its disk, 1.5 s before the stop: its files went with the folder, whole,
    // so both sources end with their durations, as long as the files at the
    // new place, and nothing is told of a disk that went away.
    TEST_F(LocalCaptureProcessTest, ATakeWhoseFolderMovedBeforeTheStopEndsWhole)
    {
        media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        auto monitor = monitor_id();
        ASSERT_FALSE(monitor.empty());
        struct Case {
            char const* name;
            std::filesystem::path moved_to; // relative to the test's folder
        };
        for (auto const& c : { Case { "renamed in place", "Proj renamed" },
                 Case { "moved to another parent", std::filesystem::path("other parent") / "Proj" } }) {
            SCOPED_TRACE(c.name);
            test_support::TempDir out { "local-capture-moved" };
            auto const project = out.path() / "Proj";
            std::filesystem::create_directories(project / "medias");
            std::filesystem::create_directories(out.path() / "other parent");
            auto args = screen_and_mic(monitor);
            harness::Messages seen;
            run([&]() -> asio::awaitable<void> {
                auto ready = co_await ready_service(args, seen);
                ZV_CO_ASSERT(ready);
                auto& child = *ready;
                ZV_CO_ASSERT(co_await start_take(child, seen, monitor, take_options(monitor, project / "medias"), 1));
                co_await receive_for(child.messages(), seen, 2s);
                std::filesystem::rename(project, out.path() / c.moved_to);
                co_await receive_for(child.messages(), seen, 1500ms);
                co_await stop_then_exit(child, seen, 1);
            });
            if (HasFatalFailure())
                return;
            for (auto const& packet : all<out_msg::ErrorPacket>(seen))
                EXPECT_FALSE(packet.source.has_value()) << "a source failed";
            EXPECT_FALSE(error_of(seen, monitor, "disk went away"));
            EXPECT_FALSE(error_of(seen, "mic", "disk went away"));
            auto const takes = ended_takes(seen);
            ASSERT_EQ(takes.size(), 1u);
            ASSERT_TRUE(takes[0].contains(monitor));
            ASSERT_TRUE(takes[0].contains("mic"));
            auto const medias = out.path() / c.moved_to / "medias";
            EXPECT_NEAR(takes[0].at("mic"), media_test_support::sound_seconds(medias / "mic.wav"), 1.0 / 30.0);
            EXPECT_NEAR(takes[0].at(monitor), decoded_video(medias / "screen.mp4"), 0.2);
            EXPECT_GT(takes[0].at("mic"), 3.0);
        }
    }

    // The disk is unmounted lazily 2 s into a take (pulled out: the files
    // stay open, the path leads to them no more). At the stop both sources
    // are reported, saying the recording's disk went away, and get no
    // duration; the next take, onto a disk mounted there again, records.
    TEST_F(LocalCaptureProcessTest, ATakeWhoseDiskWentAwayIsNoSuccessAndTheNextRecords)
    {
        media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        auto monitor = monitor_id();
        ASSERT_FALSE(monitor.empty());
        test_support::TempDir out { "local-capture-gone" };
        LoopDisk disk(out.path(), 64);
        if (!disk.mounted())
            GTEST_SKIP() << "no loop device to pull out: " << disk.error();
        auto args = screen_and_mic(monitor);
        harness::Messages seen;
        run([&]() -> asio::awaitable<void> {
            auto ready = co_await ready_service(args, seen);
            ZV_CO_ASSERT(ready);
            auto& child = *ready;
            for (std::size_t take = 1; take <= 2; ++take) {
                ZV_CO_ASSERT(co_await start_take(child, seen, monitor, take_options(monitor, disk.path()), take));
                co_await receive_for(child.messages(), seen, 2s);
                if (take == 1)
                    disk.unmount_lazily();
                co_await receive_for(child.messages(), seen, 1s);
                ZV_CO_ASSERT(co_await child.send(local_capture_main::StopRecording {}));
                ZV_CO_ASSERT(co_await receive_until(
                    child.messages(), seen, [&] { return ended_takes(seen).size() == take; }, 60s));
                if (take == 1)
                    ZV_CO_ASSERT(disk.mount_fresh());
            }
            ZV_CO_ASSERT(co_await child.ask_exit());
            auto exit = co_await child.exited_within(10s);
            ZV_CO_ASSERT(exit);
            EXPECT_TRUE(exit->success()) << exit->describe();
        });
        if (HasFatalFailure())
            return;
        auto const gone = "The recording's disk went away: ";
        EXPECT_TRUE(error_of(seen, monitor, gone + (disk.path() / "screen.mp4").string()));
        EXPECT_TRUE(error_of(seen, "mic", gone + (disk.path() / "mic.wav").string()));
        std::size_t of_sources = 0;
        for (auto const& packet : all<out_msg::ErrorPacket>(seen))
            of_sources += packet.source.has_value();
        EXPECT_EQ(of_sources, 2u);
        auto const takes = ended_takes(seen);
        ASSERT_EQ(takes.size(), 2u);
        EXPECT_TRUE(takes[0].empty()) << "a file nobody can reach is given a duration";
        ASSERT_TRUE(takes[1].contains(monitor));
        ASSERT_TRUE(takes[1].contains("mic"));
        EXPECT_NEAR(takes[1].at("mic"), media_test_support::sound_seconds(disk.path() / "mic.wav"), 1.0 / 30.0);
    }

}
}
