#include <zevrat/audio_sink/reckoning.hpp>

#include <gtest/gtest.h>

namespace zevrat::audio_sink {
namespace {

    using namespace std::chrono_literals;

    // A device at 48 kHz asked for 10 ms at a time: each step gives it 480
    // frames and lets 10 ms go by, as steady play does.
    struct Device {
        Reckoning reckoning { 48000 };
        Reckoning::Clock::time_point now {};
        std::int64_t given = 0;
        std::uint64_t underflows = 0;

        std::optional<double> step(std::optional<double> told, std::int64_t frames = 480)
        {
            now += 10ms;
            given += frames;
            return reckoning.at(now, given, told, underflows);
        }
    };

    TEST(Reckoning, CountsOnFromItsAnchorAndFollowsALaterReckoningOnlyByTheDrift)
    {
        Device device;
        EXPECT_FALSE(device.step(std::nullopt)) << "none before the device tells";
        EXPECT_NEAR(*device.step(0.040), 0.040, 1e-9);
        // A second of steady play while the reckoning creeps up by 50 ms:
        // the device's clock may run two ten-thousandths off ours, no more.
        std::optional<double> latency;
        for (int i = 1; i <= 100; ++i)
            latency = device.step(0.040 + 0.0005 * i);
        EXPECT_NEAR(*latency, 0.0402, 1e-6);
        // The device took nothing for 20 ms: what it held played meanwhile.
        device.now += 20ms;
        EXPECT_NEAR(*device.reckoning.at(device.now, device.given, std::nullopt, 0), 0.0202, 1e-6)
            << "without a reckoning the count goes on alone";
        // Given a burst of silence while the reckoning is gone: all held.
        EXPECT_NEAR(*device.step(std::nullopt, 4800), 0.1102, 1e-6);
        // A count that says the device played more than it was given is wrong.
        device.now += 500ms;
        EXPECT_NEAR(*device.step(0.030), 0.030, 1e-9);
    }

    TEST(Reckoning, TakesASoonerReckoningOnlyWhenAllForASpanWereSoonerAndSettlesAgainAfterAnUnderflow)
    {
        Device device;
        (void)device.step(0.060);
        EXPECT_NEAR(*device.step(0.030), 0.060, 1e-4) << "one sooner reckoning alone may be a glitch";
        // Two seconds of a reckoning creeping down, as a starved server's
        // does: the count holds, but for the drift.
        std::optional<double> latency;
        for (int i = 0; i < 200; ++i)
            latency = device.step(0.055 - 0.0001 * i);
        EXPECT_NEAR(*latency, 0.060, 5e-4);
        EXPECT_NEAR(*device.step(0.065), 0.060, 5e-4) << "a later one: the sooner run starts over";
        // The device's latency really fell: every reckoning for the span is
        // sooner, jittering between 35 and 38 ms. The least sooner is taken.
        int const span_steps = static_cast<int>(Reckoning::sooner_span / std::chrono::milliseconds(10));
        for (int i = 0; i < span_steps; ++i)
            latency = device.step(i % 2 ? 0.038 : 0.035);
        EXPECT_NEAR(*latency, 0.059, 5e-4) << "not before the span is over: the count, but for the drift";
        EXPECT_NEAR(*device.step(0.035), 0.038, 1e-4);
        EXPECT_NEAR(*device.step(0.039), 0.038, 1e-4);
        // The device ran dry and lost its place: its next reckoning counts,
        // and for the settling span so does a later one, as the device's
        // reckonings catch up with its starting again. A sooner one does not.
        ++device.underflows;
        EXPECT_NEAR(*device.step(0.0), 0.0, 1e-9);
        EXPECT_NEAR(*device.step(0.030), 0.030, 1e-9);
        EXPECT_NEAR(*device.step(0.055), 0.055, 1e-9);
        EXPECT_NEAR(*device.step(0.040), 0.055, 1e-4);
        int const settle_steps = static_cast<int>(Reckoning::settle_span / std::chrono::milliseconds(10));
        for (int i = 0; i < settle_steps; ++i)
            latency = device.step(0.055);
        EXPECT_NEAR(*device.step(0.080), 0.055, 5e-4) << "settled: a later one moves it by the drift alone";
    }

    // A device that ran dry and starts again may be called for sound before
    // it tells its first reckoning since: what it was given since the call
    // before is all it holds (no more than it ever told it held), counted on
    // from there, and its first reckoning then holds, sooner or later.
    TEST(Reckoning, CountsWhatADryDeviceWasGivenUntilItTellsAgain)
    {
        struct Case {
            // Frames given between the last call before and the first after.
            std::int64_t given;
            double held;
            // The device's first reckoning after.
            double first;
        };
        // Its start (50 ms) after the server stood still; 2 s of silence
        // given while nothing asked (the device held at most 60 ms).
        for (auto const [given, held, first] :
            { Case { 2400, 0.050, 0.030 }, Case { 2400, 0.050, 0.070 }, Case { 96000, 0.060, 0.045 } }) {
            SCOPED_TRACE(given);
            Device device;
            (void)device.step(0.060);
            for (int i = 0; i < 200; ++i)
                (void)device.step(0.040);
            // The server stands still 600 ms: nothing given, no reckoning.
            for (int i = 0; i < 60; ++i)
                (void)device.step(std::nullopt, 0);
            // It ran dry, was given more and started again.
            ++device.underflows;
            auto const started = device.step(std::nullopt, given);
            ASSERT_TRUE(started) << "sound handed out now would go out as if in step";
            EXPECT_NEAR(*started, held, 1e-9);
            EXPECT_NEAR(*device.step(std::nullopt), held, 1e-9) << "counted on as it plays";
            EXPECT_NEAR(*device.step(first), first, 1e-9);
            EXPECT_NEAR(*device.step(first), first, 1e-4) << "then followed as before";
        }
    }

}
}
