/*
 * Places the synthetic cursor over its layer and moves it there over time. draw_cursor turns the
 * recorded position into a target rectangle, rotation and opacity; animate_cursor steps the
 * animated values towards those targets from the previous frame's values, so it relies on the
 * targets being set first.
 */
#include "video/pipeline/transformers/transformers.hpp"

#include <algorithm>

namespace zevrat::render::transformers {

CursorPicture const& cursor_picture(std::uint8_t index)
{
    static constexpr CursorPicture pictures[] = {
        { 510, 690, 0.2647059f, 0.1608696f }, // arrow
        { 270, 540, 0.6428571f, 0.5974843f }, // text beam
        { 555, 549, 0.3297297f, 0.1912568f }, // pointing hand
    };
    // An index beyond the table falls back to the arrow instead of reading past the end.
    return pictures[index < 3 ? index : 0];
}

void draw_cursor(FrameInput const& input, RenderContext& context)
{
    if (!context.cursor || !context.cursor->information.position)
        return;
    auto& cursor = *context.cursor;
    auto const* layer = context.find(cursor.layer);
    if (!layer)
        return;
    Rect const& crop = layer->crop_target;
    if (crop.width == 0 || crop.height == 0 || !layer->sample)
        return;
    float const sw = static_cast<float>(layer->sample->width()), sh = static_cast<float>(layer->sample->height());
    auto const position = *cursor.information.position;
    // The position is a fraction of the whole sample, remapped to a fraction of the crop. With a
    // sample 1920 wide, a crop starting at 480 and 960 wide, position 0.5 gives (960 - 480) / 960
    // = 0.5. The check above keeps the divisors from being zero.
    float const rx = (position.x * sw - crop.x) / crop.width;
    float const ry = (position.y * sh - crop.y) / crop.height;
    // The layer's current, animated rectangle is used, so the cursor stays on its spot while the
    // layer is moving.
    float const px = layer->x.current + rx * layer->width.current;
    float const py = layer->y.current + ry * layer->height.current;

    // The cursor grows with the zoom, shrinks while a button is down and keeps
    // its size relative to the output at any preview scale.
    float const k = (layer->destination.width / layer->layout_rect.width) * (cursor.information.pressed ? 0.7f : 1.0f)
        / input.scale;
    auto const& picture = cursor_picture(cursor.image_index);
    float const width = k * static_cast<float>(picture.width) / 10.0f;
    float const height = k * static_cast<float>(picture.height) / 10.0f;
    // The hotspot, not the corner, must land on the point. With k = 1 the arrow is 51 x 69 and its
    // hotspot lies about 13.5 and 11.1 inside, so a point at (100, 100) puts the corner near
    // (86.5, 88.9).
    cursor.target = { px - picture.hotspot_x * width, py - picture.hotspot_y * height, width, height };

    cursor.rotation_target = 0.0f;
    // The tilt follows the horizontal change of the target since the previous frame: 50 to the
    // right gives 15, and 200 would give 60 but is held at 30. Without a previous cursor it stays
    // 0.
    if (input.previous && input.previous->cursor)
        cursor.rotation_target = std::clamp((cursor.target.x - input.previous->cursor->target.x) * 0.3f, -30.0f, 30.0f);
    cursor.opacity_target = 1.0f;
    cursor.x.rest_at(cursor.target.x);
    cursor.y.rest_at(cursor.target.y);
    cursor.width.rest_at(cursor.target.width);
    cursor.height.rest_at(cursor.target.height);
    cursor.rotation.rest_at(cursor.rotation_target);
    cursor.opacity.rest_at(1.0f);
}

void animate_cursor(FrameInput const& input, RenderContext& context)
{
    if (!context.cursor)
        return;
    auto& cursor = *context.cursor;
    // Null on the first frame or when the previous one had no cursor; each step is then given no
    // earlier value to continue from.
    CursorState const* before = input.previous && input.previous->cursor ? &*input.previous->cursor : nullptr;
    float const dt = input.dt();
    auto step = [&](AnimatedValue CursorState::*value, AnimationSettings const& settings, float target) {
        (cursor.*value).step(settings, target, before ? &(before->*value) : nullptr, dt);
    };
    step(&CursorState::x, cursor.position_settings, cursor.target.x);
    step(&CursorState::y, cursor.position_settings, cursor.target.y);
    step(&CursorState::width, cursor.size_settings, cursor.target.width);
    step(&CursorState::height, cursor.size_settings, cursor.target.height);
    step(&CursorState::rotation, cursor.rotation_settings, cursor.rotation_target);
    step(&CursorState::opacity, cursor.opacity_settings, cursor.opacity_target);
}

}
