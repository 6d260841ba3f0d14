#pragma once

// Where the layout at a frame's time places each loaded layer: a destination
// rectangle on the surface, a crop in the layer's source pixels, a corner
// radius and whether the cursor hides it. One function per layout kind; all
// geometry in floats, W x H the surface (render) size and M its longer side.

#include "video/pipeline/context.hpp"

#include <zevrat/base/result.hpp>

#include <string>
#include <vector>

namespace zevrat::render::layout {

// A loaded layer as the layouts see it: its id and its natural size (the
// size of its crop target, the whole sample when freshly loaded).
struct LayerInput {
    std::string const* name;
    float sw, sh;
};

struct LayerPlacement {
    std::string layer;
    Rect rect;
    Rect crop; // relative to the visible content
    float border_radius = 0;
    bool hide_on_cursor_overlap = false;
};

struct Sizes {
    float W, H;   // the surface
    Size output;  // what was asked of the renderer
    float M() const { return W > H ? W : H; }
};

using Inputs = std::vector<LayerInput>;
using Placements = std::vector<LayerPlacement>;

// The first input with this name, byte for byte.
LayerInput const* find(Inputs const&, std::optional<std::string> const& name);

// The centred crop of a sw x sh source that fills a bw x bh box.
Rect cover_crop(float sw, float sh, float bw, float bh);
// The source inside the surface with a 1.25 % margin and 1 % corners; the
// whole surface, square-cornered, when the aspects are within 0.01.
LayerPlacement inset_fit(LayerInput const&, Sizes const&, bool hide_on_cursor_overlap);

Result<Placements> place_fullscreen(Inputs const&, TimelineLayoutKind const&, Sizes const&);
Result<Placements> place_corner(Inputs const&, TimelineLayoutKind const&, Sizes const&);
Result<Placements> place_side(Inputs const&, TimelineLayoutKind const&, Sizes const&);
Result<Placements> place_floating_side(Inputs const&, TimelineLayoutKind const&, Sizes const&);
Placements place_custom(Inputs const&, layout_kind::Custom const&, Sizes const&);

}

namespace zevrat::render::transformers {

// Places every layer for the layout at the context's time. No layout (or one
// without a kind) at that time warns and leaves the layers as they are; a kind
// without the layer names it needs is an error.
Result<void> calculate_layout(FrameInput const&, RenderContext&);

}
