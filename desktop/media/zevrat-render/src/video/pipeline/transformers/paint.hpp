#pragma once

// The three painting steps, last in every frame: the background over the
// whole surface, every layer in list order with its animated rectangles,
// radius, opacity, shadow and (when it moved more than a pixel since the
// previous frame) motion blur, and the cursor on top.

#include "video/pipeline/canvas.hpp"
#include "video/pipeline/context.hpp"

namespace zevrat::render::transformers {

// Opaque black without a background segment at the frame's time.
void draw_background(FrameInput const&, RenderContext const&, Canvas&);
// Fails with the error of a picture that cannot be drawn ("NV12 format is
// not supported").
Result<void> draw_layers(FrameInput const&, RenderContext const&, Canvas&);
Result<void> draw_cursor_image(FrameInput const&, RenderContext const&, Canvas&);

}
