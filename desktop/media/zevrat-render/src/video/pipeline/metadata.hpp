#pragma once

// The geometry reported with every frame: where the layout placed each layer
// of the context (preserved, exiting and hidden layers included), in output
// pixels, not the zoomed or animated rectangle that was painted.

#include "video/pipeline/context.hpp"

#include <zevrat/sample/capture.hpp>

namespace zevrat::render {

capture::VideoMetadata video_metadata(RenderContext const&, float scale);

}
