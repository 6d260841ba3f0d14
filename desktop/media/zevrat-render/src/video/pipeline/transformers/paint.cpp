/*
 * Turns the rectangles, opacities and samples held in the render context into canvas calls. Layers
 * and cursor take the same path: a PaintParams is filled in, draw_layer_image wraps the sample's
 * pixels as a Paint, and the canvas draws that into the destination rectangle. The previous frame
 * is consulted only to decide on motion blur. Nothing here changes the context, so the steps
 * before must have settled every value.
 */
#include "video/pipeline/canvas.hpp"
#include "video/pipeline/transformers/paint.hpp"

#include <pixman.h>

#include <cmath>

namespace zevrat::render {

// Wraps the sample's first plane without copying it: pixman uses the caller's memory, so the
// sample moves into the Paint next to the image to keep those bytes alive.
Result<Paint> draw_layer_image(sample::VideoSamplePtr sample, PaintParams const& params)
{
    auto const view = sample->view();
    if (view.planes.empty())
        return Error("No sample planes found");
    pixman_format_code_t format;
    // Pixman names channels from the high bits of a 32-bit word, so on a little-endian machine the
    // bytes B, G, R, A read as a8r8g8b8.
    if (std::holds_alternative<sample::video_format::BGRA>(view.format))
        format = PIXMAN_a8r8g8b8;
    else if (std::holds_alternative<sample::video_format::RGBA>(view.format))
        format = PIXMAN_a8b8g8r8;
    else
        return Error("NV12 format is not supported");
    auto const& plane = view.planes.front();
    auto const width = static_cast<int>(sample->width()), height = static_cast<int>(sample->height());
    auto const address = reinterpret_cast<std::uintptr_t>(plane.data.data());
    // Pixman reads whole 32-bit words, hence the multiples of 4. The last two tests keep its reads
    // inside the plane: a 1920x1080 picture needs rows of at least 7680 bytes and 8294400 bytes in
    // all.
    if (width <= 0 || height <= 0 || plane.bytes_per_row % 4 != 0 || address % 4 != 0
        || plane.bytes_per_row < sample->width() * 4
        || plane.data.size() < static_cast<std::size_t>(plane.bytes_per_row) * sample->height())
        return Error("Unable to create image from data");
    // pixman only reads a source image: the sample's bytes are never written.
    PixmanImage image(pixman_image_create_bits(format, width, height,
        reinterpret_cast<std::uint32_t*>(const_cast<std::byte*>(plane.data.data())), static_cast<int>(plane.bytes_per_row)));
    if (!image)
        return Error("Unable to create image from data");
    Edges const whole { 0, 0, static_cast<float>(width), static_cast<float>(height) };
    // Without explicit rectangles the whole picture is painted at its own size from the origin.
    return Paint { std::move(sample), std::move(image), params.source.value_or(whole), params.destination.value_or(whole),
        params.opacity, params.shadow, params.motion, params.blur_strength };
}

namespace transformers {

    namespace {
        constexpr DropShadow shadow { 0, 20, 20, 0x64000000u };
        constexpr float blur_strength = 0.75f;

        // Converts origin and size to sides: x 10, y 20, width 100, height 50 gives 10, 20, 110,
        // 70.
        Edges edges(Rect const& r) { return { r.x, r.y, r.x + r.width, r.y + r.height }; }
        Edges edges(AnimatedValue const& x, AnimatedValue const& y, AnimatedValue const& w, AnimatedValue const& h)
        {
            return edges(Rect { x.current, y.current, w.current, h.current });
        }
        bool moved(Edges const& a, Edges const& b)
        {
            // Each side is compared on its own, so a resize counts even when the origin stays:
            // growing from 100 to 102 wide shifts the right side by 2. A shift of exactly 1 does
            // not count.
            return std::fabs(a.left - b.left) > 1.0f || std::fabs(a.top - b.top) > 1.0f || std::fabs(a.right - b.right) > 1.0f
                || std::fabs(a.bottom - b.bottom) > 1.0f;
        }
    }

    void draw_background(FrameInput const& input, RenderContext const& context, Canvas& canvas)
    {
        auto segment = background_at(input.timeline, context.time);
        if (!segment) {
            canvas.fill({});
            return;
        }
        if (auto const* solid = std::get_if<background::Solid>(&segment->kind)) {
            canvas.fill({ solid->color.r, solid->color.g, solid->color.b });
            return;
        }
        // std::get throws on a mismatch, so a further kind of background needs its own branch
        // above.
        auto const& gradient = std::get<background::Gradient>(segment->kind);
        canvas.fill_gradient({ gradient.start.r, gradient.start.g, gradient.start.b }, { gradient.end.r, gradient.end.g, gradient.end.b });
    }

    Result<void> draw_layers(FrameInput const& input, RenderContext const& context, Canvas& canvas)
    {
        for (auto const& layer : context.layers) {
            PaintParams params;
            params.shadow = shadow;
            params.blur_strength = blur_strength;
            params.opacity = layer.opacity.current;
            // Skipping transitions paints the target rectangles directly and leaves motion unset;
            // opacity and radius still come from their current values.
            if (input.skip_transitions) {
                params.source = edges(layer.crop_target);
                params.destination = edges(layer.layout_rect);
            } else {
                params.source = edges(layer.crop_x, layer.crop_y, layer.crop_width, layer.crop_height);
                params.destination = edges(layer.x, layer.y, layer.width, layer.height);
                // A layer that was not in the previous frame has nothing to move from and gets no
                // motion.
                if (auto const* before = input.previous_layer(layer.id)) {
                    auto const previous = edges(before->x, before->y, before->width, before->height);
                    if (moved(previous, *params.destination))
                        params.motion = previous;
                }
            }
            // A layer without a picture is passed over, not treated as an error, and the layers
            // after it are still drawn.
            if (!layer.sample)
                continue;
            ZV_TRY(auto paint, draw_layer_image(layer.sample, params));
            canvas.draw_rounded_rect(*params.destination, layer.radius.current, paint);
        }
        return {};
    }

    Result<void> draw_cursor_image(FrameInput const& input, RenderContext const& context, Canvas& canvas)
    {
        if (!context.cursor || !context.cursor->image)
            return {};
        auto const& cursor = *context.cursor;
        PaintParams params;
        params.destination = edges(cursor.x, cursor.y, cursor.width, cursor.height);
        params.shadow = shadow;
        params.blur_strength = blur_strength;
        params.opacity = cursor.opacity.current;
        if (input.previous && input.previous->cursor) {
            auto const& before = *input.previous->cursor;
            auto const previous = edges(before.x, before.y, before.width, before.height);
            if (moved(previous, *params.destination))
                params.motion = previous;
        }
        // This can return early, so it comes before the canvas is rotated.
        ZV_TRY(auto paint, draw_layer_image(cursor.image, params));
        float const rotation = cursor.rotation.current;
        // The turn is around the destination's top left corner. It stays on the canvas, so the
        // opposite turn around the same point must follow the draw, or later painting would be
        // rotated too.
        canvas.rotate(rotation, params.destination->left, params.destination->top);
        canvas.draw_rounded_rect(*params.destination, 0, paint);
        canvas.rotate(-rotation, params.destination->left, params.destination->top);
        return {};
    }

}

}
