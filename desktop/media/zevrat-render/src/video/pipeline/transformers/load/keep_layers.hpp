#pragma once

// The two steps after a frame's layers are loaded, which patch the list with
// records of the previous frame: a layer the layout still shows but that
// could not be loaded keeps its last record for up to 0.5 s, and a layer the
// layout no longer shows fades out from its last record for less than 0.5 s.
// Both do nothing on a first frame (no previous context).

#include "video/pipeline/context.hpp"

namespace zevrat::render::transformers::load {

void preserve_missing_layers(FrameInput const&, RenderContext&);
void load_exiting_layers(FrameInput const&, RenderContext&);

}
