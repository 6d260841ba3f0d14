#include "video/pipeline/source/video/closest.hpp"

#include <zevrat/time/time.hpp>

#include <fmt/format.h>


namespace zevrat::render {

namespace {
    std::string seconds_text(double seconds)
    {
        auto text = fmt::format("{}", seconds);
        if (text.find_first_of(".eEn") == std::string::npos)
            text += ".0";
        return text;
    }
}

std::string ClosestSample::text() const
{
    if (auto const* lagging = std::get_if<Lagging>(&value))
        return "Lagging(" + seconds_text(lagging->seconds) + ")";
    if (auto const* ahead = std::get_if<Ahead>(&value))
        return "Ahead(" + seconds_text(ahead->seconds) + ")";
    return "Found";
}

double sample_seconds(sample::VideoSample const& sample)
{
    return time::to_seconds(sample.time());
}

Result<ClosestSample> find_closest_sample(std::deque<sample::VideoSamplePtr> const& buffer, bool eof, double t)
{
    if (buffer.empty())
        return Error("Unable to find closest sample");
    // A frame stays on the screen from its own time until the next one; one
    // stamped at t, or a hair after it by rounding, is already shown at t.
    double const shown_by = t + frame_time_rounding;
    double const first = sample_seconds(*buffer.front());
    if (first > shown_by) {
        if (first < 0.0001)
            return ClosestSample { ClosestSample::Found { buffer.front() } };
        return ClosestSample { ClosestSample::Ahead { first - t } };
    }
    double const last = sample_seconds(*buffer.back());
    if (t >= last) {
        if (eof)
            return ClosestSample { ClosestSample::Found { buffer.back() } };
        return ClosestSample { ClosestSample::Lagging { t - last } };
    }
    // Reading on stops at the first frame after t, so the newest frame may be
    // the one stamped a hair after it.
    if (last <= shown_by)
        return ClosestSample { ClosestSample::Found { buffer.back() } };
    for (std::size_t i = 0; i + 1 < buffer.size(); ++i) {
        double const a = sample_seconds(*buffer[i]), b = sample_seconds(*buffer[i + 1]);
        if (a <= shown_by && shown_by < b)
            return ClosestSample { ClosestSample::Found { buffer[i] } };
    }
    return Error("Unable to find closest sample");
}

}
