#pragma once

// Which buffered frame of a video source answers a request for media time t:
// the closer of the two frames around t, or how far t lies after the newest
// frame (the source reads on, or seeks when it lags more than 0.05 s) or
// before the oldest (the source seeks).

#include <zevrat/base/result.hpp>
#include <zevrat/sample/samples.hpp>

#include <deque>
#include <string>
#include <variant>

namespace zevrat::render {

struct ClosestSample {
    struct Found {
        sample::VideoSamplePtr sample;
    };
    struct Lagging {
        double seconds;
    };
    struct Ahead {
        double seconds;
    };
    std::variant<Found, Lagging, Ahead> value;

    // "Lagging(0.5)", "Ahead(1.25)", "Found": seconds with at least one
    // fractional digit.
    std::string text() const;
};

double sample_seconds(sample::VideoSample const&);

// Fails with "Unable to find closest sample" for an empty buffer or times out
// of order. A time at the oldest frame is `Ahead(0.0)` unless that frame
// starts the media; past the newest it is that frame once the media ended.
// An exact middle goes to the later frame.
Result<ClosestSample> find_closest_sample(std::deque<sample::VideoSamplePtr> const& buffer, bool eof, double t);

}
