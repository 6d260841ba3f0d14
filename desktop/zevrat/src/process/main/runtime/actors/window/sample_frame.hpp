#pragma once

// A decoded or rendered sample as a frame the window host presents. The frame
// keeps the sample alive (and with it the shared-memory buffer its planes lie
// in) and reads its planes in place; nothing is copied.

#include <zevrat/sample/samples.hpp>
#include <zevrat/window/messages.hpp>

namespace zevrat::process::main::runtime::actors::window {

zevrat::window::SharedVideoSample window_frame(sample::VideoSamplePtr sample);

// The sample a frame of `window_frame` carries (its time, its size); null for
// a frame made otherwise.
sample::VideoSample const* sample_of(zevrat::window::VideoSample const& frame);

}
