#pragma once

// A decoded or rendered sample as a frame the window host presents. The frame
// keeps the sample alive (and with it the shared-memory buffer its planes lie
// in) and reads its planes in place; nothing is copied.

#include <zevrat/sample/samples.hpp>
#include <zevrat/window/messages.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zevrat::process::main::runtime::actors::window {

// `shown`, when given, is told the instant the window's paint that first
// drew the frame ended (on the main thread).
zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample,
    std::function<void(std::chrono::steady_clock::time_point)> shown = {});

// The sample a frame of `window_frame` carries (its time, its size); null for
// a frame made otherwise.
sample::VideoSample const* sample_of(zevrat::window::VideoSample const& frame);

// The latest frame a window painted of a played stream: its time (seconds)
// and when its paint ended, told on the main thread by the frames' `shown`
// and taken by the actor that tells the stream's service, with the next
// frame it forwards.
class LatestPaint {
public:
    struct Paint {
        double time = 0;
        // The monotonic clock, in nanoseconds.
        std::int64_t at = 0;
    };

    // The `shown` of the frame of `time` seconds; it does nothing once
    // `latest` is gone.
    static std::function<void(std::chrono::steady_clock::time_point)> recorder(
        std::shared_ptr<LatestPaint> const& latest, double time);
    // The paint told since the last take, if any.
    std::optional<Paint> take();

private:
    std::mutex m_mutex;
    std::optional<Paint> m_latest;
};

}
