#include "video/pipeline/transformers/layout/calculate_layout.hpp"

#include <algorithm>
#include <cmath>

namespace zevrat::render::layout {

// The main layer fitted and pushed away from the side by an eighth of the long
// side; the side layer a quarter-wide panel floating over it. Without its main
// layer the side layer has nothing to float over and is not placed.
Result<Placements> place_floating_side(Inputs const& inputs, TimelineLayoutKind const& kind, Sizes const& sizes)
{
    auto const* layout = std::get_if<layout_kind::FloatingSide>(&kind);
    if (!layout || !layout->main_layer || !layout->side_layer)
        return Error("Invalid layout kind for floating side");
    float const W = sizes.W, H = sizes.H, M = sizes.M();
    float const p = M * 0.01f;
    bool const landscape = H < W;
    bool const before = std::holds_alternative<side_position::Before>(layout->side_position);
    Placements placements;
    auto const* main = find(inputs, layout->main_layer);
    if (!main)
        return placements;
    if (std::fabs(main->sw / main->sh - W / H) >= 0.01f) {
        float const k = std::fmin((W - 2 * p) / main->sw, (H - 2 * p) / main->sh);
        float const width = k * main->sw, height = k * main->sh;
        float x = ((W - 2 * p) - width) * 0.5f + p;
        float y = ((H - 2 * p) - height) * 0.5f + p;
        if (landscape)
            x = before ? std::min(x + W * 0.25f * 0.5f, W - width - p) : std::max(x - W * 0.25f * 0.5f, p);
        else
            y = before ? std::min(y + H * 0.25f * 0.5f, H - height - p) : std::max(y - H * 0.25f * 0.5f, p);
        placements.push_back({ *main->name, { x, y, width, height }, cover_crop(main->sw, main->sh, width, height), p, false });
    } else {
        placements.push_back(inset_fit(*main, sizes, false));
    }
    if (auto const* layer = find(inputs, layout->side_layer)) {
        Rect rect;
        if (landscape) {
            float const m = W * 0.1f * 0.25f;
            rect = { before ? m : W - m - W * 0.25f, m, W * 0.25f, H - 2 * m };
        } else {
            float const m = H * 0.1f * 0.25f;
            rect = { m, before ? m : H - m - H * 0.25f, W - 2 * m, H * 0.25f };
        }
        placements.push_back({ *layer->name, rect, cover_crop(layer->sw, layer->sh, rect.width, rect.height), p, true });
    }
    return placements;
}

}
