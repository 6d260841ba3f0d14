/*
 * Chooses the placement function for the layout at the frame time, then writes the resulting
 * rectangles, crops and radii into the matching layers. The helpers work on a light view of the
 * layers, so nothing in the context changes until every placement is known, and a failed placement
 * leaves all layers untouched. The values are written both as targets and as resting values.
 * Layers that get no placement, such as those fading out, keep the geometry of their record.
 */
#include "video/pipeline/transformers/layout/calculate_layout.hpp"

#include <zevrat/base/log.hpp>

#include <cmath>

namespace zevrat::render::layout {

namespace {
    constexpr char const* layout_log_target = "zevrat_render::video::pipeline::transformers::layout::calculate_layout";
}

LayerInput const* find(Inputs const& inputs, std::optional<std::string> const& name)
{
    // A missing name matches nothing, the same result as a layer that was not loaded.
    if (!name)
        return nullptr;
    for (auto const& input : inputs)
        if (*input.name == *name)
            return &input;
    return nullptr;
}

Rect cover_crop(float sw, float sh, float bw, float bh)
{
    // Just the ratio of bw to bh counts, so callers may pass 1, 1 for a square. A 1920 x 1080
    // source then has a = 1 and s = 1.78, which gives a 1080 x 1080 crop at x = 420.
    float const a = bw / bh;
    float const s = sw / sh;
    float cw = sw, ch = sw / a;
    if (a < s) {
        cw = a * sh;
        ch = sh;
    }
    return { (sw - cw) * 0.5f, (sh - ch) * 0.5f, cw, ch };
}

LayerPlacement inset_fit(LayerInput const& input, Sizes const& sizes, bool hide)
{
    float const W = sizes.W, H = sizes.H, M = sizes.M();
    float const s = input.sw / input.sh;
    LayerPlacement placement { *input.name, {}, { 0, 0, input.sw, input.sh }, 0, hide };
    if (std::fabs(s - W / H) <= 0.01f) {
        placement.rect = { 0, 0, W, H };
        return placement;
    }
    // For a 4:3 source on a 1920 x 1080 surface, p is 24 and the free area is 1872 x 1032. The
    // source is narrower than that area, so it takes the full height, becomes 1376 wide and starts
    // at x = 272.
    float const p = M * 0.05f * 0.25f;
    float const aw = W - 2 * p, ah = H - 2 * p;
    if (s <= aw / ah) {
        float const width = s * ah;
        placement.rect = { (aw - width) * 0.5f + p, p, width, ah };
    } else {
        float const height = aw / s;
        placement.rect = { p, (ah - height) * 0.5f + p, aw, height };
    }
    placement.border_radius = M * 0.01f;
    return placement;
}

Placements place_custom(Inputs const& inputs, layout_kind::Custom const& kind, Sizes const& sizes)
{
    // Source positions are scaled from output pixels to surface pixels. With an output width of
    // 1920 and a surface width of 960, f is 0.5 and x = 100 becomes 50. One factor serves both
    // axes and the radius, so shapes keep their proportions.
    float const f = sizes.W / static_cast<float>(sizes.output.width);
    Placements placements;
    for (auto const& source : kind.sources) {
        auto const* input = find(inputs, source.id);
        if (!input) {
            ZV_ERROR(layout_log_target, "Source '{}' not found when calculating custom layout", source.id);
            // A source that is not loaded is skipped, and the others are still placed.
            continue;
        }
        Rect rect { static_cast<float>(source.x) * f, static_cast<float>(source.y) * f,
            static_cast<float>(source.width) * f, static_cast<float>(source.height) * f };
        float const a = rect.width / rect.height, s = input->sw / input->sh;
        float cw = input->sw, ch = input->sw / a;
        if (s > a) {
            cw = input->sh * a;
            ch = input->sh;
        }
        placements.push_back({ source.id, rect, { (input->sw - cw) * 0.5f, (input->sh - ch) * 0.5f, cw, ch },
            static_cast<float>(source.border_radius) * f, source.hide_on_cursor_overlap });
    }
    return placements;
}

}

namespace zevrat::render::transformers {

Result<void> calculate_layout(FrameInput const& input, RenderContext& context)
{
    using namespace layout;
    auto segment = layout_at(input.timeline, context.time);
    if (!segment) {
        ZV_WARN(layout_log_target, "Unable to find layout at time {}", format_time(context.time));
        return {};
    }
    if (!segment->kind) {
        ZV_WARN(layout_log_target, "Unable to find layout kind at time {}", format_time(context.time));
        return {};
    }
    // The inputs hold pointers to the ids inside context.layers, so that list must not grow or
    // shrink until the placements are made.
    Inputs inputs;
    for (auto const& layer : context.layers)
        inputs.push_back({ &layer.id, layer.crop_target.width, layer.crop_target.height });
    Sizes const sizes { static_cast<float>(input.render.width), static_cast<float>(input.render.height), input.output };

    auto const& kind = *segment->kind;
    Result<Placements> placements = Placements {};
    // The case numbers follow the order of the alternatives in the layout kind variant, so
    // reordering those means changing this switch. The default case expects Custom, and std::get
    // throws for any other alternative.
    switch (kind.index()) {
    case 1:
    case 2:
        placements = place_fullscreen(inputs, kind, sizes);
        break;
    case 3:
        placements = place_corner(inputs, kind, sizes);
        break;
    case 4:
        placements = place_side(inputs, kind, sizes);
        break;
    case 5:
        placements = place_floating_side(inputs, kind, sizes);
        break;
    default:
        placements = place_custom(inputs, std::get<layout_kind::Custom>(kind), sizes);
        break;
    }
    if (!placements)
        return std::move(placements).error();

    for (auto const& placement : *placements) {
        auto* layer = context.find(placement.layer);
        if (!layer) {
            ZV_WARN(layout_log_target, "Layer not found for calculated layout: {}", placement.layer);
            continue;
        }
        layer->layout_rect = layer->destination = placement.rect;
        // The crop is relative to what the layer already shows, so the old offset is added. A kept
        // record whose crop target is 1080 x 1080 at x = 420 gets a crop at 0 for a square box,
        // and the sum stays at 420 instead of jumping to the picture's left edge.
        Rect crop = placement.crop;
        crop.x += layer->crop_target.x;
        crop.y += layer->crop_target.y;
        layer->crop_target = crop;
        layer->unzoomed_radius = layer->radius_target = placement.border_radius;
        layer->hide_on_cursor_overlap = placement.hide_on_cursor_overlap;
        // The current values start at the layout's own geometry; apply_zoom may later move the
        // destination away from it.
        layer->crop_x.rest_at(crop.x);
        layer->crop_y.rest_at(crop.y);
        layer->crop_width.rest_at(crop.width);
        layer->crop_height.rest_at(crop.height);
        layer->x.rest_at(placement.rect.x);
        layer->y.rest_at(placement.rect.y);
        layer->width.rest_at(placement.rect.width);
        layer->height.rest_at(placement.rect.height);
        layer->radius.rest_at(placement.border_radius);
    }
    return {};
}

}
