/*
 * Enlarges one layer for a zoom and then moves every layer's geometry and opacity a step towards
 * its targets, starting from the record with the same id in the previous frame. The steps pass
 * data through the layers in context, so their order matters. apply_zoom changes destinations and
 * springs, so it must come before animate_layout reads them. hide_on_cursor_overlap tests the
 * current rectangles that animate_layout leaves, and it sets an opacity target that
 * animate_opacity then has to pick up.
 */
#include "video/pipeline/transformers/transformers.hpp"

#include <cmath>

namespace zevrat::render::transformers {

namespace {
    constexpr auto zoom_spring = AnimationSettings::spring(4.0f, 1.5f, 0.1f);

    // A screen layer wins wherever it stands in the list; a layer with a cursor is the fallback.
    // The result points into context.layers, so it must not be kept across an insertion there.
    RenderLayer* zoom_layer(RenderContext& context)
    {
        for (auto& layer : context.layers)
            if (layer.content_kind && std::holds_alternative<content_kind::Screen>(*layer.content_kind))
                return &layer;
        for (auto& layer : context.layers)
            if (layer.cursor)
                return &layer;
        return nullptr;
    }

    // Edges count as contact: a rectangle ending at x = 10 touches one that begins at x = 10.
    bool touches(Rect const& a, Rect const& b)
    {
        return b.y <= a.bottom() && a.y <= b.bottom() && a.x <= b.right() && b.x <= a.right();
    }
}

void apply_zoom(FrameInput const& input, RenderContext& context)
{
    if (input.skip_transitions || context.layers.empty())
        return;
    auto* layer = zoom_layer(context);
    if (!layer)
        return;
    auto segment = screen_zoom_at(input.timeline, context.time);
    // A factor of 1 counts as no zoom. For one second after the last zoomed frame the way back to
    // the layout rectangle still uses the zoom spring, so zooming out moves like zooming in.
    if (!segment || std::fabs(segment->zoom_factor - 1.0f) < 0.0001f) {
        if (layer->zoomed && context.time - *layer->zoomed < 1.0)
            layer->layout_settings = zoom_spring;
        return;
    }
    float fx, fy;
    if (segment->manual_focus_point) {
        fx = segment->manual_focus_point->x_ratio;
        fy = segment->manual_focus_point->y_ratio;
    } else if (layer->cursor && layer->cursor->lookahead_position) {
        fx = layer->cursor->lookahead_position->x;
        fy = layer->cursor->lookahead_position->y;
    } else {
        return;
    }
    float const factor = segment->zoom_factor;
    // Half the share of the layer that stays in view. Clamping the focus to h and 1 - h keeps the
    // enlarged picture covering its layout rectangle. At factor 2, h is 0.25, so a focus of 0.1
    // becomes 0.25 and the destination's left edge lands exactly on l.x.
    float const h = (1.0f / factor) * 0.5f;
    fx = std::fmin(std::fmax(fx, h), 1.0f - h);
    fy = std::fmin(std::fmax(fy, h), 1.0f - h);
    Rect const& l = layer->layout_rect;
    layer->destination = { l.x + l.width * 0.5f - fx * l.width * factor, l.y + l.height * 0.5f - fy * l.height * factor,
        factor * l.width, factor * l.height };
    layer->radius_target = layer->unzoomed_radius * factor;
    layer->layout_settings = zoom_spring;
    // load_layer copies this time into the next frame's record, which is how the one-second test
    // above can see it.
    layer->zoomed = context.time;
    // A first frame has no earlier position to ease from, so it starts already zoomed.
    if (!input.previous) {
        layer->x.rest_at(layer->destination.x);
        layer->y.rest_at(layer->destination.y);
        layer->width.rest_at(layer->destination.width);
        layer->height.rest_at(layer->destination.height);
        layer->radius.rest_at(layer->radius_target);
    }
}

void animate_layout(FrameInput const& input, RenderContext& context)
{
    float const dt = input.dt();
    for (auto& layer : context.layers) {
        auto const* before = input.previous_layer(layer.id);
        // Position, size, crop and radius share these settings, so a zoom spring set by apply_zoom
        // drives all of them.
        auto const& settings = layer.layout_settings;
        auto step = [&](AnimatedValue RenderLayer::*value, float target) {
            (layer.*value).step(settings, target, before ? &(before->*value) : nullptr, dt);
        };
        step(&RenderLayer::x, layer.destination.x);
        step(&RenderLayer::y, layer.destination.y);
        step(&RenderLayer::width, layer.destination.width);
        step(&RenderLayer::height, layer.destination.height);
        step(&RenderLayer::crop_x, layer.crop_target.x);
        step(&RenderLayer::crop_y, layer.crop_target.y);
        step(&RenderLayer::crop_width, layer.crop_target.width);
        step(&RenderLayer::crop_height, layer.crop_target.height);

        // The painted picture is never stretched: the crop takes the
        // destination's aspect and stays centred.
        float const cw = layer.crop_width.current, ch = layer.crop_height.current;
        // The side that is too long is trimmed. A 1920 x 1080 crop in a 500 x 500 destination has
        // c = 1.78 and d = 1, so it becomes 1080 x 1080 and crop_x moves right by 420. This uses
        // the stepped sizes, so it must follow the steps above.
        float const c = cw / ch, d = layer.width.current / layer.height.current;
        float const new_width = d <= c ? d * ch : cw;
        float const new_height = c < d ? cw / d : ch;
        layer.crop_x.current += (cw - new_width) * 0.5f;
        layer.crop_y.current += (ch - new_height) * 0.5f;
        layer.crop_width.current = new_width;
        layer.crop_height.current = new_height;

        step(&RenderLayer::radius, layer.radius_target);
    }
}

void hide_on_cursor_overlap(FrameInput const& input, RenderContext& context)
{
    if (input.skip_transitions || !context.cursor || !context.cursor->information.position)
        return;
    auto const& c = *context.cursor;
    Rect const cursor { c.x.current, c.y.current, c.width.current, c.height.current };
    for (auto& layer : context.layers) {
        if (!layer.hide_on_cursor_overlap)
            continue;
        Rect const rect { layer.x.current, layer.y.current, layer.width.current, layer.height.current };
        if (!touches(rect, cursor))
            continue;
        // Lowering the target lets animate_opacity fade the layer; on a first frame the value
        // itself is also set to 0.
        layer.opacity_target = 0.0f;
        if (!input.previous)
            layer.opacity.rest_at(0.0f);
    }
}

void animate_opacity(FrameInput const& input, RenderContext& context)
{
    for (auto& layer : context.layers) {
        auto const* before = input.previous_layer(layer.id);
        layer.opacity.step(layer.opacity_settings, layer.opacity_target, before ? &before->opacity : nullptr, input.dt());
    }
}

}
