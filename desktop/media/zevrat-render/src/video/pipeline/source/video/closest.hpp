#pragma once

// Which buffered frame of a video source answers a request for media time t:
// the frame on the screen at t, the latest one at or before it (a screen
// recording holds a frame only when the screen changes, so the next frame may
// be seconds away), or how far t lies after the newest frame (the source reads
// on, or seeks when it lags more than 0.05 s) or before the oldest (the source
// seeks).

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

// How far after t a frame may be stamped and still count as shown at t: the
// rounding of frame times to their timescale and of the request's arithmetic.
inline constexpr double frame_time_rounding = 0.001;

// Fails with "Unable to find closest sample" for an empty buffer or times out
// of order. A time before the oldest frame is `Ahead` unless that frame starts
// the media; at or past the newest it is `Lagging` until the media ended, and
// then that frame.
Result<ClosestSample> find_closest_sample(std::deque<sample::VideoSamplePtr> const& buffer, bool eof, double t);

}
