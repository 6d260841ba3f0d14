// The buffer lookup of a video source: which frame answers a time, or how
// far the buffer lags behind or runs ahead of it.

#include "video/pipeline/source/video/closest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zevrat::render {
namespace {

    sample::VideoSamplePtr frame_at_time(double seconds)
    {
        return std::make_shared<sample::OwnedVideoSample>(1, 1, time::Time { static_cast<std::int64_t>(seconds * 1000), 1000 },
            sample::VideoSampleFormat { sample::video_format::RGBA {} },
            std::vector<sample::OwnedVideoSample::Plane> { { std::vector<std::byte>(4), 4 } });
    }

    std::deque<sample::VideoSamplePtr> buffer_of(std::initializer_list<double> times)
    {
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
        if (auto const* found = std::get_if<ClosestSample::Found>(&result->value))
            return fmt::format("Found({})", sample_seconds(*found->sample));
        return result->text();
    }

    TEST(ClosestSample, LookupCases)
    {
        struct Case {
            char const* name;
            std::initializer_list<double> times;
            bool eof;
            double t;
            char const* expected;
        };
        Case const cases[] = {
            { "exact middle goes to the later frame", { 1.0, 1.5 }, false, 1.25, "Found(1.5)" },
            { "closer to the earlier frame", { 1.0, 1.5 }, false, 1.2, "Found(1)" },
            { "at the oldest frame mid-media", { 0.5, 1.0 }, false, 0.5, "Ahead(0.0)" },
            { "at the frame that starts the media", { 0.0, 0.5 }, false, 0.0, "Found(0)" },
            { "before the oldest", { 1.0, 1.5 }, false, 0.75, "Ahead(0.25)" },
            { "past the newest, reading on", { 1.0, 2.0 }, false, 2.5, "Lagging(0.5)" },
            { "past the newest after the end holds it", { 1.0, 2.0 }, true, 9.0, "Found(2)" },
            { "empty", {}, false, 1.0, "Unable to find closest sample" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(lookup(buffer_of(c.times), c.eof, c.t), c.expected);
        }
    }

}
}
