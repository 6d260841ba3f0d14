// A screen region the capture cannot use, in the real `local_capture`
// service: the screen says why, once, and the service runs on with its other
// sources instead of exiting (which its owner would answer with a restart).

#include "process_fixture.hpp"

#include <chrono>

namespace zevrat::service {
namespace {

using namespace local_capture_process;

TEST_F(LocalCaptureProcessTest, AScreenRegionThatCannotBeCapturedIsToldAndTheServiceRunsOn)
{
    media_test_support::PulseServer pulse;
    pulse.feed_microphone();
    auto monitor = monitor_id();
    ASSERT_FALSE(monitor.empty());
    struct Case {
        char const* name;
        capture::ScreenCaptureRegion region;
        std::string reason;
    };
    Case const cases[] = {
        { "no height", { 0, 0, 1, 0 }, "Invalid capture region: 1x0 at (0, 0) has no area on the " },
        { "off the screen and larger than it", { -5, -5, 100000, 100000 },
            "Invalid capture region: 100000x100000 at (-5, -5) is larger than the " },
        { "beside the screen", { 100000, 0, 64, 64 }, "Invalid capture region: 64x64 at (100000, 0) lies outside the " },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = screen_and_mic(monitor, c.region);
        harness::Messages seen;
        run([&]() -> asio::awaitable<void> {
            auto spawned = co_await harness::BareLocalCapture::spawn(args);
            ZV_CO_ASSERT(spawned);
            auto& child = spawned.value();
            auto told = [&] { return error_of(seen, monitor, c.reason); };
            EXPECT_TRUE(co_await receive_until(child.messages(), seen, told, 15s));
            // The microphone captures on; the service is still there to
            // answer the exit it is asked for.
            auto mic_ready = [&] {
                for (auto const& ready : all<out_msg::SourceReady>(seen))
                    if (ready.source == "mic")
                        return true;
                return false;
            };
            EXPECT_TRUE(co_await receive_until(child.messages(), seen, mic_ready, 15s));
            co_await receive_for(child.messages(), seen, 2s);
            ZV_CO_ASSERT(co_await child.ask_exit());
            auto exit = co_await child.exited_within(10s);
            ZV_CO_ASSERT(exit);
            EXPECT_TRUE(exit->success()) << exit->describe();
        });
        std::size_t reports = 0;
        for (auto const& packet : all<out_msg::ErrorPacket>(seen))
            reports += packet.source == monitor;
        EXPECT_EQ(reports, 1u);
    }
}

}
}
