// The buffer lookup of a video source: which frame answers a time, or how
// far the buffer lags behind or runs ahead of it.

#include "video/pipeline/source/video/closest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zevrat::render {
namespace {

    sample::VideoSamplePtr frame_at_time(double seconds)
    {
        // The time is counted in thousandths, so the tests can place frames to the millisecond.
        // One pixel of four zero bytes is enough, as the checks look at the frame's time alone.
        return std::make_shared<sample::OwnedVideoSample>(1, 1, time::Time { static_cast<std::int64_t>(seconds * 1000), 1000 },
            sample::VideoSampleFormat { sample::video_format::RGBA {} },
            std::vector<sample::OwnedVideoSample::Plane> { { std::vector<std::byte>(4), 4 } });
    }

    std::deque<sample::VideoSamplePtr> buffer_of(std::initializer_list<double> times)
    {
        // Frames are queued in the order of the list, which the cases give in ascending time.
        std::deque<sample::VideoSamplePtr> buffer;
        for (double t : times)
            buffer.push_back(frame_at_time(t));
        return buffer;
    }

    // "Found(<seconds>)", the result's text, or the error.
    std::string lookup(std::deque<sample::VideoSamplePtr> const& buffer, bool eof, double t)
    {
        auto result = find_closest_sample(buffer, eof, t);
        if (!result)
            return result.error().to_string();
        // The text shows the time of the frame that was picked, not the time asked for, so a wrong
        // neighbour is visible in a failure. fmt writes a zero as "0", which is why one case
        // expects Found(0) while the lag, worded by text(), reads 0.0.
        if (auto const* found = std::get_if<ClosestSample::Found>(&result->value))
            return fmt::format("Found({})", sample_seconds(*found->sample));
        return result->text();
    }

    // A still screen records a frame only when it changes: each frame is the
    // picture from its own time until the next one, however far away that is.
    TEST(ClosestSample, LookupCases)
    {
        struct Case {
            char const* name;
            std::initializer_list<double> times;
            bool eof;
            double t;
            char const* expected;
        };
        // An initializer_list refers to its elements without owning them. The cases copy only that
        // reference, so the named list has to stay in scope as long as they do.
        auto const sparse = { 0.283, 0.883, 0.983 };
        // The midpoint case rules out picking the nearest frame. A time 0.4 microseconds short of
        // a frame counts as having reached it, while 3 milliseconds short does not. At or past the
        // last frame the end of the media decides: while reading goes on, the answer is the lag,
        // 1.5 - 0.983 = 0.517, and after the end that frame is held.
        Case const cases[] = {
            { "before the first frame", sparse, false, 0.0, "Ahead(0.283)" },
            { "at the first frame", sparse, false, 0.283, "Found(0.283)" },
            { "between the first and second", sparse, false, 0.5, "Found(0.283)" },
            { "at the midpoint of the first and second", sparse, false, 0.583, "Found(0.283)" },
            { "just before the second", sparse, false, 0.88, "Found(0.283)" },
            { "a rounding hair before the second", sparse, false, 0.8829996, "Found(0.883)" },
            { "at the second frame", sparse, false, 0.883, "Found(0.883)" },
            { "between the second and the last", sparse, false, 0.95, "Found(0.883)" },
            { "a rounding hair before the last", sparse, false, 0.9829996, "Found(0.983)" },
            { "at the last frame, reading on", sparse, false, 0.983, "Lagging(0.0)" },
            { "at the last frame after the end", sparse, true, 0.983, "Found(0.983)" },
            { "after the last frame, reading on", sparse, false, 1.5, "Lagging(0.517)" },
            { "after the last frame after the end", sparse, true, 1.5, "Found(0.983)" },
            { "at the frame that starts the media", { 0.0, 0.5 }, false, 0.0, "Found(0)" },
            { "a lone frame a hair after the time", { 0.5 }, false, 0.4999996, "Found(0.5)" },
            { "empty", {}, false, 1.0, "Unable to find closest sample" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(lookup(buffer_of(c.times), c.eof, c.t), c.expected);
        }
    }

}
}
