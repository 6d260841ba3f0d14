#pragma once

// The synchronous steps of a video frame, run in this order after the load
// stage: calculate_layout, apply_zoom, animate_layout, draw_cursor,
// animate_cursor, hide_on_cursor_overlap, animate_opacity, then the three
// painting steps. Each takes the frame's input and context, never suspends,
// and runs every frame; the conditions it honours change what it does.

#include "video/pipeline/transformers/layout/calculate_layout.hpp"

namespace zevrat::render::transformers {

// Enlarges the zoom layer (the first `Screen` layer, else the first with
// cursor data) around the focus point during a zoom segment; after one ends
// the layer glides back on a soft spring for up to a second.
void apply_zoom(FrameInput const&, RenderContext&);
// Moves each layer's rectangles and radius one step towards its targets,
// keeping the painted crop at the destination's aspect.
void animate_layout(FrameInput const&, RenderContext&);
// Sets the cursor's target rectangle over its layer.
void draw_cursor(FrameInput const&, RenderContext&);
void animate_cursor(FrameInput const&, RenderContext&);
// Fades out flagged layers the cursor touches. A cursor without a known
// position takes no part.
void hide_on_cursor_overlap(FrameInput const&, RenderContext&);
void animate_opacity(FrameInput const&, RenderContext&);

// The built-in cursor pictures: size in pixels and hotspot as fractions.
struct CursorPicture {
    std::uint32_t width, height;
    float hotspot_x, hotspot_y;
};
CursorPicture const& cursor_picture(std::uint8_t index);

}
