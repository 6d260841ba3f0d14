#include "service/services/local_capture/record/timing.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace zevrat::service::services::local_capture::record {
namespace {

using namespace std::chrono_literals;

Instant const t0 {};

time::Time at(double seconds)
{
    return time::Time { std::llround(seconds * 1e9), 1'000'000'000 };
}

class TimingTest : public ::testing::Test {
protected:
    SessionTiming make(std::map<std::string, std::string> media, std::map<std::string, std::uint32_t> rates = {})
    {
        return SessionTiming(std::move(media), std::move(rates), t0);
    }

    // The re-based time of an accepted frame; fails the test otherwise.
    time::Time accept(SessionTiming& timing, std::string const& source, double capture, Instant now)
    {
        auto accepted = timing.on_video(source, at(capture), now);
        EXPECT_TRUE(accepted && *accepted);
        return accepted && *accepted ? (*accepted)->time : time::Time {};
    }

    test_support::CapturedLog m_log;
};

// Offsets go out once, when the last recorded source starts: the latest
// start gets 0, earlier ones how much earlier they started.
TEST_F(TimingTest, StartOffsetsOnceEverySourceStarted)
{
    auto timing = make({ { "mic", "m2" }, { "screen", "m1" } });
    auto first = timing.on_video("screen", at(10.0), t0);
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE((*first)->offsets.empty());
    ASSERT_TRUE(timing.on_video("screen", at(10.2), t0 + 200ms));
    auto second = timing.on_audio("mic", at(10.4), 480, 48000, t0 + 400ms);
    ASSERT_TRUE(second && *second);
    ASSERT_EQ((*second)->offsets.size(), 2u);
    EXPECT_EQ((*second)->offsets[0].source_id, "mic");
    EXPECT_EQ((*second)->offsets[0].media_id, "m2");
    EXPECT_DOUBLE_EQ((*second)->offsets[0].offset, 0.0);
    EXPECT_EQ((*second)->offsets[1].source_id, "screen");
    EXPECT_NEAR((*second)->offsets[1].offset, 0.4, 1e-9);
    auto later = timing.on_audio("mic", at(10.41), 480, 48000, t0 + 410ms);
    EXPECT_TRUE(later && *later && (*later)->offsets.empty());

    auto single = make({ { "screen", "m1" } });
    auto only = single.on_video("screen", at(3.0), t0);
    ASSERT_TRUE(only && *only);
    EXPECT_EQ((*only)->offsets, (std::vector<MediaOffset> { { "screen", "m1", 0.0 } }));
}

// After a 2 s pause every later frame and cursor event is 2 s earlier. What
// is captured during the pause is dropped and changes nothing, whenever it
// arrives; what was captured before it is kept, even when it arrives late.
// Capture times here are read on the steady clock, as the service's are.
TEST_F(TimingTest, APauseShiftsLaterTimes)
{
    auto timing = make({ { "screen", "m1" } }, { { "screen", 30 } });
    EXPECT_EQ(accept(timing, "screen", 0.0, t0), at(0.0));
    timing.clock().pause(t0 + 1s);
    timing.clock().pause(t0 + 2s); // a second pause changes nothing
    auto dropped = timing.on_video("screen", at(1.5), t0 + 1500ms);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(*dropped);
    EXPECT_EQ(timing.last_sample_time("screen"), at(0.0));
    EXPECT_EQ(timing.end_time("screen"), at(0.033333333));
    auto paused_cursor = timing.on_cursor("screen", at(1.5));
    ASSERT_TRUE(paused_cursor);
    EXPECT_FALSE(*paused_cursor);
    EXPECT_EQ(accept(timing, "screen", 0.99, t0 + 1200ms), at(0.99)); // late, from before the pause

    timing.clock().resume(t0 + 3s);
    auto late = timing.on_video("screen", at(2.9), t0 + 3100ms); // from inside the pause
    ASSERT_TRUE(late);
    EXPECT_FALSE(*late);
    EXPECT_EQ(timing.last_sample_time("screen"), at(0.99));
    EXPECT_EQ(accept(timing, "screen", 3.5, t0 + 3500ms), at(1.5));
    auto cursor = timing.on_cursor("screen", at(3.5));
    ASSERT_TRUE(cursor && *cursor);
    EXPECT_EQ(**cursor, at(1.5));
    EXPECT_EQ(timing.clock().paused_duration(t0 + 4s), 2s);
    EXPECT_EQ(timing.clock().recorded_duration(t0 + 4s), 2s);

    // A second pause adds to the first for what comes after both only.
    timing.clock().pause(t0 + 5s);
    timing.clock().resume(t0 + 6s);
    EXPECT_EQ(accept(timing, "screen", 4.5, t0 + 6100ms), at(2.5));
    EXPECT_EQ(accept(timing, "screen", 6.5, t0 + 6500ms), at(3.5));
}

TEST_F(TimingTest, EndTimesFollowTheSampleLength)
{
    struct Case {
        char const* name;
        bool video;
        std::optional<std::uint32_t> frame_rate;
        std::uint64_t samples;
        std::uint32_t sample_rate;
        time::Time expected_end;
    };
    Case const cases[] = {
        { "video at 30 fps", true, 30, 0, 0, at(5.0 + 0.033333333) },
        { "video of unknown rate lasts a second", true, std::nullopt, 0, 0, at(6.0) },
        { "video at rate 0 has no length", true, 0, 0, 0, at(5.0) },
        { "audio of 480 samples at 48 kHz", false, {}, 480, 48000, at(5.01) },
        { "audio at rate 0 has no length", false, {}, 480, 0, at(5.0) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::uint32_t> rates;
        if (c.frame_rate)
            rates["s"] = *c.frame_rate;
        auto timing = make({ { "s", "m" } }, rates);
        auto accepted = c.video ? timing.on_video("s", at(5.0), t0) : timing.on_audio("s", at(5.0), c.samples, c.sample_rate, t0);
        ASSERT_TRUE(accepted && *accepted);
        EXPECT_EQ(timing.end_time("s"), c.expected_end);
    }
}

TEST_F(TimingTest, LogsFirstSamplesAndBackwardJumps)
{
    auto timing = make({ { "screen", "m1" } });
    for (double t : { 1.0, 1.1, 1.05, 1.2, 1.3, 1.4, 1.5 })
        accept(timing, "screen", t, t0);
    EXPECT_EQ(m_log.count("Received sample for source screen at time"), 5u);
    EXPECT_EQ(m_log.count("Setting start time for source screen to 1 - Media m1"), 1u);
    EXPECT_EQ(m_log.count("Detected jump in start times for source screen, current 1.05, previous 1.1"), 1u);
    EXPECT_EQ(timing.last_sample_time("screen"), at(1.5));

    // A chunk stamped back leaves the end where it was.
    auto sound = make({ { "mic", "m2" } });
    ASSERT_TRUE(sound.on_audio("mic", at(2.0), 4800, 48000, t0));
    ASSERT_TRUE(sound.on_audio("mic", at(1.95), 480, 48000, t0));
    EXPECT_EQ(sound.end_time("mic"), at(2.1));
}

// Video is extended to the end of the take by one repeated frame, which ends
// there; audio is not. The time since the last frame was captured counts, so
// one that came in late (a starved capture, a service that stood still past
// the stop) still reaches the end; where the made-up capture times and the
// arrivals disagree, the time since it came in counts. After a pause the end
// and the moment are compared both re-based, so a frame that already reaches
// the end gets no repeat inside itself.
TEST_F(TimingTest, SyntheticLastFrames)
{
    // Ending at 51.5 s, one frame of 30 a second before it.
    time::Time const repeat { 51'500'000'000 - 33'333'333, 1'000'000'000 };
    struct Case {
        char const* name;
        double captured;
        Instant came_in;
        Instant stop;
        std::optional<time::Time> expected;
    };
    Case const cases[] = {
        { "at once", 50.0, t0 + 50s, t0 + 51500ms, repeat },
        { "late", 50.0, t0 + 51400ms, t0 + 51500ms, repeat },
        { "after the stop", 50.0, t0 + 52500ms, t0 + 51500ms, repeat },
        { "reaching the end", 51.49, t0 + 51490ms, t0 + 51500ms, std::nullopt },
        { "on another clock", 50.0, t0, t0 + 1500ms, repeat },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto timing = make({ { "mic", "m2" }, { "screen", "m1" } }, { { "mic", 1 }, { "screen", 30 } });
        accept(timing, "screen", c.captured, c.came_in);
        ASSERT_TRUE(timing.on_audio("mic", at(c.captured), 480, 48000, c.came_in));
        auto synthetic = timing.synthetic_last_times({ "screen" }, c.stop);
        ASSERT_TRUE(synthetic);
        std::vector<std::pair<std::string, time::Time>> expected;
        if (c.expected)
            expected.emplace_back("screen", *c.expected);
        EXPECT_EQ(*synthetic, expected);
        auto without_frame = timing.synthetic_last_times({}, c.stop);
        ASSERT_TRUE(without_frame);
        EXPECT_TRUE(without_frame->empty());
    }

    auto paused = make({ { "screen", "m1" } }, { { "screen", 30 } });
    paused.clock().pause(t0);
    paused.clock().resume(t0 + 2s);
    accept(paused, "screen", 20.0, t0 + 3s);
    auto inside = paused.synthetic_last_times({ "screen" }, t0 + 3010ms);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(inside->empty());
}

// Every video ends where the take does, the pauses before taken out, and
// where a pause in progress began: one whose last frame, given its nominal
// length, runs on past the end (a camera's frame taken just before the
// stop) is cut there, one that ends short of it is held there. One whose
// last frame was captured at or after the end (taken in before the stop
// reached the service) ends right after it; the sound keeps its end.
TEST_F(TimingTest, EndVideosAtEndsEveryVideoWhereTheTakeEnds)
{
    struct Case {
        char const* name;
        std::optional<std::pair<Instant, Instant>> pause; // from, to (to: t0 when in progress)
        double captured;
        Instant ended;
        double expected;
    };
    Case const cases[] = {
        { "past the end", std::nullopt, 10.0, t0 + 10020ms, 10.02 },
        { "short of the end", std::nullopt, 10.0, t0 + 10050ms, 10.05 },
        { "captured at the end", std::nullopt, 10.0, t0 + 10000ms, 10.001 },
        { "captured after the end", std::nullopt, 10.03, t0 + 10020ms, 10.031 },
        { "in a pause begun before the end", std::pair { t0 + 10010ms, t0 }, 10.0, t0 + 10500ms, 10.01 },
        { "after a pause that ended", std::pair { t0 + 5s, t0 + 7s }, 10.0, t0 + 10020ms, 8.02 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto timing = make({ { "cam", "m1" }, { "mic", "m2" } }, { { "cam", 30 }, { "mic", 1 } });
        if (c.pause) {
            timing.clock().pause(c.pause->first);
            if (c.pause->second != t0)
                timing.clock().resume(c.pause->second);
        }
        accept(timing, "cam", c.captured, t0 + 10s);
        ASSERT_TRUE(timing.on_audio("mic", at(9.99), 4800, 48000, t0 + 10s));
        auto const sound = timing.end_time("mic");
        ASSERT_TRUE(timing.end_videos_at(c.ended));
        ASSERT_TRUE(timing.end_time("cam"));
        EXPECT_NEAR(time::to_seconds(*timing.end_time("cam")), c.expected, 1e-9);
        EXPECT_EQ(timing.end_time("mic"), sound);
    }
}

TEST_F(TimingTest, Errors)
{
    auto timing = make({ { "screen", "m1" } });
    auto before_start = timing.on_cursor("screen", at(1.0));
    ASSERT_TRUE(before_start);
    EXPECT_FALSE(*before_start);

    accept(timing, "screen", 1.0, t0);
    auto mismatched = timing.on_cursor("screen", time::Time { 2, 1 });
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().to_string(),
        "Failed to difference cursor event time from first associated sample time: Timescales do not match");

    auto unknown = timing.on_video("camera", at(1.0), t0);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Unknown source camera");
}

}
}
