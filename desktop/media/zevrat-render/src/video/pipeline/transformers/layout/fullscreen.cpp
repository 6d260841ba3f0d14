/*
 * Places a single layer over the surface, with one branch for a camera and one for a screen. Each
 * branch needs both its kind and a layer name, and anything else falls through to the error at the
 * end.
 */
#include "video/pipeline/transformers/layout/calculate_layout.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/json/json.hpp>

namespace zevrat::render::layout {

namespace {
    constexpr char const* fullscreen_log_target = "zevrat_render::video::pipeline::transformers::layout::calculate_layout::fullscreen";
}

// The camera fills the surface, cropped to cover it; the screen is inset so
// none of it is cut off.
Result<Placements> place_fullscreen(Inputs const& inputs, TimelineLayoutKind const& kind, Sizes const& sizes)
{
    if (auto const* camera = std::get_if<layout_kind::CameraFullscreen>(&kind); camera && camera->layer) {
        auto const* main = find(inputs, camera->layer);
        // A named layer that was not loaded gives an empty list, not an error, so calculate_layout
        // carries on without moving any layer.
        if (!main) {
            ZV_ERROR(fullscreen_log_target, "Main source not found for camera fullscreen layout");
            return Placements {};
        }
        return Placements { { *main->name, { 0, 0, sizes.W, sizes.H }, cover_crop(main->sw, main->sh, sizes.W, sizes.H), 0,
            false } };
    }
    if (auto const* screen = std::get_if<layout_kind::ScreenFullscreen>(&kind); screen && screen->layer) {
        auto const* main = find(inputs, screen->layer);
        if (!main) {
            ZV_ERROR(fullscreen_log_target, "Main source not found for screen fullscreen layout");
            return Placements {};
        }
        return Placements { inset_fit(*main, sizes, false) };
    }
    // Reached when the layer name is absent. Index 1 is the camera alternative here, matching the
    // order the switch in calculate_layout relies on.
    bool const camera = kind.index() == 1;
    return Error((camera ? "Invalid layout kind for camera fullscreen: " : "Invalid layout kind for screen fullscreen: ")
        + json::debug_text(kind));
}

}
