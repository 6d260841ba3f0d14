/*
 * Places a main layer and a small square overlay in one of the four corners. Names absent from the
 * layout are an error, while a named layer that is not loaded is left out and the other is still
 * placed.
 */
#include "video/pipeline/transformers/layout/calculate_layout.hpp"

namespace zevrat::render::layout {

// The main layer inset; the overlay a square of 15 % of the longer side, 2 %
// from the chosen corner.
Result<Placements> place_corner(Inputs const& inputs, TimelineLayoutKind const& kind, Sizes const& sizes)
{
    auto const* overlay = std::get_if<layout_kind::CornerOverlay>(&kind);
    if (!overlay || !overlay->main_layer || !overlay->overlay_layer)
        return Error("Invalid layout kind for corner overlay");
    Placements placements;
    if (auto const* main = find(inputs, overlay->main_layer))
        placements.push_back(inset_fit(*main, sizes, false));
    if (auto const* layer = find(inputs, overlay->overlay_layer)) {
        float const W = sizes.W, H = sizes.H, M = sizes.M();
        // On a 1920 x 1080 surface l is 288 and m is 38.4, so a bottom right overlay starts at x =
        // 1593.6, y = 753.6. A corner that is neither right nor bottom falls to the top left.
        float const l = M * 0.15f, m = M * 0.08f * 0.25f;
        bool const right = std::holds_alternative<corner::TopRight>(overlay->corner)
            || std::holds_alternative<corner::BottomRight>(overlay->corner);
        bool const bottom = std::holds_alternative<corner::BottomLeft>(overlay->corner)
            || std::holds_alternative<corner::BottomRight>(overlay->corner);
        Rect const rect { right ? W - l - m : m, bottom ? H - l - m : m, l, l };
        // The square crop matches the square box, and the last value lets the cursor hide the
        // overlay.
        placements.push_back({ *layer->name, rect, cover_crop(layer->sw, layer->sh, 1, 1), M * 0.01f, true });
    }
    return placements;
}

}
