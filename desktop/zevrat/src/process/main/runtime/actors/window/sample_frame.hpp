#pragma once

// A decoded or rendered sample as a frame the window host presents. The frame
// keeps the sample alive (and with it the shared-memory buffer its planes lie
// in) and reads its planes in place; nothing is copied.

#include <zevrat/sample/samples.hpp>
#include <zevrat/window/messages.hpp>

#include <chrono>
#include <functional>

namespace zevrat::process::main::runtime::actors::window {

// `shown`, when given, is told the instant the window's paint that first
// drew the frame ended (on the main thread).
zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample,
    std::function<void(std::chrono::steady_clock::time_point)> shown = {});

// The sample a frame of `window_frame` carries (its time, its size); null for
// a frame made otherwise.
sample::VideoSample const* sample_of(zevrat::window::VideoSample const& frame);

}
