/*
 * Splits the surface between two layers along its longer axis, or hands over to the floating
 * layout when too little room would be left.
 */
#include "video/pipeline/transformers/layout/calculate_layout.hpp"

namespace zevrat::render::layout {

// The main layer against one edge, the side layer filling the strip that is
// left; a strip under 15 % of the long side makes it a floating side layout.
Result<Placements> place_side(Inputs const& inputs, TimelineLayoutKind const& kind, Sizes const& sizes)
{
    auto const* layout = std::get_if<layout_kind::Side>(&kind);
    if (!layout || !layout->main_layer || !layout->side_layer)
        return Error("Invalid layout kind for side");
    float const W = sizes.W, H = sizes.H, M = sizes.M();
    bool const landscape = H < W;
    bool const before = std::holds_alternative<side_position::Before>(layout->side_position);
    auto const* main = find(inputs, layout->main_layer);
    if (main) {
        float const s = main->sw / main->sh;
        // e is the main layer's length along the long axis once it fills the short axis between
        // two margins. The test below also takes off three margins: two outer and one between the
        // layers. On 1920 x 1080 a 16:9 main layer leaves about 11 pixels, or 0.6 %, and goes
        // floating; a 4:3 one leaves 473.6, or 25 %, and stays here.
        float const e = landscape ? (H - M * 0.02f) * s : (W - M * 0.02f) / s;
        float const D = landscape ? W : H;
        if (((D - e) - M * 0.03f) / D < 0.15f)
            return place_floating_side(inputs,
                TimelineLayoutKind { layout_kind::FloatingSide { layout->main_layer, layout->side_layer,
                    layout->side_position } },
                sizes);
    }
    float const p = M * 0.01f;
    Placements placements;
    // Without a loaded main layer the side layer gets the full length between the margins.
    float r = landscape ? W - 2 * p : H - 2 * p;
    if (main) {
        float const s = main->sw / main->sh;
        Rect rect;
        if (landscape) {
            float const ah = H - 2 * p, width = s * ah;
            rect = { before ? W - width - p : p, p, width, ah };
            // The strip is what remains after the main layer and three margins: 1920 - 1388.8 -
            // 57.6 = 473.6 in the 4:3 case.
            r = (W - 2 * p) - (p + width);
        } else {
            float const aw = W - 2 * p, height = aw / s;
            rect = { p, before ? H - height - p : p, aw, height };
            r = (H - 2 * p) - (p + height);
        }
        placements.push_back({ *main->name, rect, { 0, 0, main->sw, main->sh }, p, false });
    }
    if (auto const* layer = find(inputs, layout->side_layer)) {
        // Before puts the side layer at the left or top edge and the main layer at the opposite
        // one, so both rectangles must read the flag in opposite ways.
        Rect const rect = landscape ? Rect { before ? p : W - r - p, p, r, H - 2 * p }
                                    : Rect { p, before ? p : H - r - p, W - 2 * p, r };
        placements.push_back({ *layer->name, rect, cover_crop(layer->sw, layer->sh, rect.width, rect.height), p, true });
    }
    return placements;
}

}
