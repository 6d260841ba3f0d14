// Zoom, layout and opacity animation, cursor placement and the cursor-overlap
// fade: one frame at a time, from hand-made contexts.

#include "video/pipeline/transformers/transformers.hpp"

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // The byte vector starts out zeroed, and each row takes width * 4 bytes with no padding. Tests
    // use it for its dimensions, not its content.
    sample::VideoSamplePtr blank_picture(std::uint32_t width, std::uint32_t height)
    {
        return std::make_shared<sample::OwnedVideoSample>(width, height, time::Time {},
            sample::VideoSampleFormat { sample::video_format::RGBA {} },
            std::vector<sample::OwnedVideoSample::Plane> { { std::vector<std::byte>(width * height * 4), width * 4 } });
    }

    // A screen layer placed at `rect` (its layout), at rest.
    RenderLayer screen(Rect rect, float sw = 1920, float sh = 1080)
    {
        // The animated position, size and crop size all rest at the given values, so any movement
        // a test sees comes from the step it runs. Crop offsets and opacity keep their defaults.
        RenderLayer layer;
        layer.id = "screen";
        layer.content_kind = content_kind::Screen {};
        layer.sample = blank_picture(static_cast<std::uint32_t>(sw), static_cast<std::uint32_t>(sh));
        layer.crop_target = { 0, 0, sw, sh };
        layer.layout_rect = layer.destination = rect;
        layer.x.rest_at(rect.x);
        layer.y.rest_at(rect.y);
        layer.width.rest_at(rect.width);
        layer.height.rest_at(rect.height);
        layer.crop_width.rest_at(sw);
        layer.crop_height.rest_at(sh);
        return layer;
    }

    // The default range from 0 to 10 holds the context times 1.0 and 5.0 used by the zoom tests.
    Timeline zoom_timeline(float factor, std::optional<FocusPoint> focus, double start = 0, double end = 10)
    {
        auto timeline = make_timeline();
        timeline.screen_zoom = std::make_shared<ScreenZoomTrack const>(ScreenZoomTrack {
            { std::make_shared<ScreenZoomSegment const>(ScreenZoomSegment { start, end, factor, focus }) } });
        return timeline;
    }

    // A null previous context stands for the first frame, where animated values take their targets
    // at once. When one is given, it is held by pointer and must outlive the input.
    FrameInput frame_input(Timeline const& timeline, RenderContext const* previous = nullptr, float scale = 1)
    {
        return FrameInput { timeline, nullptr, 30, previous, { 1920, 1080 }, { 1920, 1080 }, scale, false };
    }

    TEST(Zoom, FocusIsClampedSoTheViewNeverLeavesTheLayer)
    {
        // At factor 2 the view covers half the layer, so its centre must stay between 0.25 and
        // 0.75. An unclamped focus of 0 would put the left edge at 960 - 0 * 3840 = 960 and leave
        // a gap; at 0.25 it is 960 - 960 = 0.
        auto timeline = zoom_timeline(2.0f, FocusPoint { 0, 0 });
        RenderContext context { { screen({ 0, 0, 1920, 1080 }) }, {}, 1.0 };
        context.layers[0].unzoomed_radius = 10;
        transformers::apply_zoom(frame_input(timeline), context);
        auto const& layer = context.layers[0];
        // Clamped to (0.25, 0.25): the top-left quarter fills the layout.
        EXPECT_EQ(layer.destination, (Rect { 0, 0, 3840, 2160 }));
        // The corner radius grows with the zoom: 10 * 2 = 20.
        EXPECT_EQ(layer.radius_target, 20);
        // This is the context's time, not a factor. Later frames measure from it how long ago the
        // zoom ended.
        EXPECT_EQ(layer.zoomed, 1.0);
        EXPECT_EQ(layer.layout_settings, AnimationSettings::spring(4, 1.5f, 0.1f));
        // First frame: at the zoomed rectangle at once.
        EXPECT_EQ(layer.width.current, 3840);
        EXPECT_FALSE(layer.width.moving);
    }

    TEST(Zoom, AFactorWithinATenThousandthOfOneIsNoZoomAndTheLayerGlidesBackForASecond)
    {
        struct Case {
            float factor;
            std::optional<double> zoomed;
            AnimationSettings expected;
        };
        auto const layout_spring = AnimationSettings::spring(30, 3.8f, 0.2f);
        auto const zoom_spring = AnimationSettings::spring(4, 1.5f, 0.1f);
        // The context time is 5.0. A zoom last seen at 4.5 is 0.5 s old and keeps the zoom spring;
        // one seen at 4.0 is exactly 1 s old, which is already too long. A layer never zoomed uses
        // the layout spring.
        Case const cases[] = {
            { 1.00005f, std::nullopt, layout_spring }, { 1.00005f, 4.5, zoom_spring }, // ended 0.5 s ago
            { 1.0f, 4.0, layout_spring }, // a full second ago
        };
        for (auto const& c : cases) {
            // The focus is far off centre, so a factor wrongly taken as a zoom would show in the
            // exact comparison of the destination.
            auto timeline = zoom_timeline(c.factor, FocusPoint { 0.9f, 0.9f });
            RenderContext context { { screen({ 0, 0, 1920, 1080 }) }, {}, 5.0 };
            context.layers[0].zoomed = c.zoomed;
            transformers::apply_zoom(frame_input(timeline), context);
            EXPECT_EQ(context.layers[0].destination, (Rect { 0, 0, 1920, 1080 }));
            EXPECT_EQ(context.layers[0].layout_settings, c.expected);
        }
    }

    TEST(Animation, SpringLinearAndInstantSteps)
    {
        float const dt = 1.0f / 30;
        AnimatedValue value = AnimatedValue::at_rest(0);
        // Spring from 0 at rest towards 100: v' = dt * (100 * 30 / 0.2).
        value.step(AnimationSettings::spring(30, 3.8f, 0.2f), 100, nullptr, dt);
        EXPECT_TRUE(value.moving);
        // The acceleration is 100 * 30 / 0.2 = 15000, and a thirtieth of it is 500. The position
        // then moves by the new velocity, not the old one, to about 16.67.
        EXPECT_NEAR(value.velocity, 500.0f, 0.01f);
        EXPECT_NEAR(value.current, 500.0f * dt, 0.01f);
        EXPECT_EQ(value.previous, 0);
        // The next step starts from the previous frame's value and velocity.
        AnimatedValue next = AnimatedValue::at_rest(0);
        // The state comes from the previous value passed in, not from next's own zero. Damping
        // gives -1900 and the pull +2500, so the velocity gains 600 / 0.2 / 30 = 100 and reaches
        // 600, and the position reaches about 36.67.
        next.step(AnimationSettings::spring(30, 3.8f, 0.2f), 100, &value, dt);
        float const v = 500 + dt * ((-3.8f * 500 - (value.current - 100) * 30) / 0.2f);
        EXPECT_NEAR(next.velocity, v, 0.01f);
        EXPECT_NEAR(next.current, value.current + dt * v, 0.01f);

        // Linear: 0.3 s for a full fade, never overshooting.
        AnimatedValue opacity = AnimatedValue::at_rest(0);
        int frames = 0;
        // Each round steps a copy, so the value being written is never the one start points to.
        // The first round has no previous value.
        for (AnimatedValue const* start = nullptr; opacity.current < 1.0f; ++frames) {
            AnimatedValue step = opacity;
            step.step(AnimationSettings::linear(10.0f / 3.0f), 1.0f, start, dt);
            opacity = step;
            start = &opacity;
            // Ends the loop if the fade never arrives.
            ASSERT_LE(frames, 20);
        }
        // Each frame adds 10/3 / 30 = 1/9, so nine frames make a full fade, and the exact 1.0
        // below shows that the last step is capped.
        EXPECT_EQ(frames, 9);
        EXPECT_EQ(opacity.current, 1.0f);

        AnimatedValue instant = AnimatedValue::at_rest(3);
        instant.step(AnimationSettings { AnimationMode::Instant }, 7, nullptr, dt);
        EXPECT_EQ(instant.current, 7);
        EXPECT_FALSE(instant.moving);
    }

    TEST(Animation, LayoutCropKeepsTheDestinationAspect)
    {
        auto timeline = make_timeline();
        // Both frames begin with the same layer at rest, a thirtieth of a second apart, so the
        // changed destination is the sole cause of movement.
        RenderContext previous { { screen({ 0, 0, 1920, 1080 }) }, {}, 0 };
        RenderContext context { { screen({ 0, 0, 1920, 1080 }) }, {}, 1.0 / 30 };
        // The layout now wants a square: the width springs towards it, the
        // crop follows the painted aspect, centred.
        context.layers[0].destination = { 0, 0, 1080, 1080 };
        transformers::animate_layout(frame_input(timeline, &previous), context);
        auto const& layer = context.layers[0];
        // The aspect is taken from the current animated size, somewhere between 16:9 and the
        // square. A crop cut for the final square would stretch the picture while the width is
        // still moving.
        float const aspect = layer.width.current / layer.height.current;
        EXPECT_LT(layer.width.current, 1920);
        EXPECT_NEAR(layer.crop_width.current / layer.crop_height.current, aspect, 0.001f);
        // Whatever the crop loses in width is split evenly between left and right.
        EXPECT_NEAR(layer.crop_x.current, (1920 - layer.crop_width.current) / 2, 0.01f);
    }

    // Holds a whole frame with one screen layer and a cursor tied to it by the id "screen". The
    // timeline is kept as a member so it lives as long as the context, and scale can be changed
    // before place is called.
    struct CursorFrame {
        Timeline timeline = make_timeline();
        RenderContext context;
        float scale = 1;

        explicit CursorFrame(CursorInfo info, Rect destination = { 0, 0, 1920, 1080 })
        {
            context.layers.push_back(screen({ 0, 0, 1920, 1080 }));
            // Just the destination changes, while the layout rectangle stays at 1920x1080. The
            // ratio between them is how a test expresses zoom: 3840 / 1920 = 2.
            context.layers[0].destination = destination;
            CursorState cursor;
            cursor.layer = "screen";
            cursor.information = info;
            cursor.image_index = cursor_image_index(info.shape);
            context.cursor = cursor;
        }
        // Drawing comes first because the animation step works on the cursor that drawing has set
        // up. Without a previous context the values land on their targets, so tests can read
        // current directly.
        void place(RenderContext const* previous = nullptr)
        {
            auto input = frame_input(timeline, previous, scale);
            transformers::draw_cursor(input, context);
            transformers::animate_cursor(input, context);
        }
    };

    TEST(Cursor, ArrowSizeAndHotspotFollowZoomPressAndScale)
    {
        struct Case {
            char const* name;
            bool pressed;
            Rect destination;
            float scale;
            float width, height;
        };
        // The plain size is the base for the others: pressing shrinks it to 0.7 (51 * 0.7 = 35.7),
        // a doubled destination doubles it, and a scale of 2 halves it.
        Case const cases[] = {
            { "plain", false, { 0, 0, 1920, 1080 }, 1, 51, 69 },
            { "pressed", true, { 0, 0, 1920, 1080 }, 1, 35.7f, 48.3f },
            { "zoomed twice", false, { 0, 0, 3840, 2160 }, 1, 102, 138 },
            { "preview at half size", false, { 0, 0, 1920, 1080 }, 2, 25.5f, 34.5f },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            CursorFrame frame(CursorInfo { {}, CursorPoint { 0.5f, 0.25f }, c.pressed }, c.destination);
            frame.scale = c.scale;
            frame.place();
            auto const& cursor = *frame.context.cursor;
            EXPECT_NEAR(cursor.width.current, c.width, 0.01f);
            // The recorded point (0.5, 0.25) lies at (960, 270) in a 1920x1080 layer. The hotspot
            // is a fraction of the picture, so the top-left corner shifts with the size: 960 -
            // 0.2647059 * 51 = 946.5 in the plain case.
            EXPECT_NEAR(cursor.height.current, c.height, 0.01f);
            // The hotspot stays on the recorded point.
            EXPECT_NEAR(cursor.x.current + 0.2647059f * c.width, 960, 0.01f);
            EXPECT_NEAR(cursor.y.current + 0.1608696f * c.height, 270, 0.01f);
        }
    }

    TEST(Cursor, TiltIsClampedAndAZeroCropGetsNoCursor)
    {
        CursorFrame first(CursorInfo { {}, CursorPoint { 0.1f, 0.5f }, false });
        first.place();
        // The cursor jumps 200 pixels to the right within one frame, enough for the tilt to hit
        // its limit of 30.
        CursorFrame moved(CursorInfo { {}, CursorPoint { 0.1f + 200.0f / 1920, 0.5f }, false });
        moved.place(&first.context);
        EXPECT_EQ(moved.context.cursor->rotation_target, 30.0f);
        // The same point as the frame before means no movement, so the target returns to zero even
        // though the previous frame was tilted.
        CursorFrame still(CursorInfo { {}, CursorPoint { 0.1f + 200.0f / 1920, 0.5f }, false });
        still.place(&moved.context);
        EXPECT_EQ(still.context.cursor->rotation_target, 0.0f);

        // The cursor entry stays in the context, which is why it can still be read, but its width
        // is 0 and so nothing is drawn.
        CursorFrame zero(CursorInfo { {}, CursorPoint { 0.5f, 0.5f }, false });
        zero.context.layers[0].crop_target.width = 0;
        zero.place();
        EXPECT_EQ(zero.context.cursor->width.current, 0);
    }

    TEST(CursorOverlap, TouchingHidesAtOnceOnAFirstFrameAndAnUnknownPositionHidesNothing)
    {
        // The first camera overlaps the arrow by just 0.1 pixel each way, the second starts 0.5
        // pixel past its right edge. The third sits at the origin, where a missing position
        // mistaken for (0, 0) would hide it.
        struct Case {
            char const* name;
            std::optional<CursorPoint> position;
            Rect camera;
            float opacity;
        };
        // The arrow at (960, 270) spans x 946.5 .. 997.5, y 258.9 .. 327.9.
        Case const cases[] = {
            { "edge touches", CursorPoint { 0.5f, 0.25f }, { 997.4f, 327.8f, 100, 100 }, 0 },
            { "apart", CursorPoint { 0.5f, 0.25f }, { 998, 100, 100, 100 }, 1 },
            { "no position, layer at the origin", std::nullopt, { 0, 0, 100, 100 }, 1 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            CursorFrame frame(CursorInfo { {}, c.position, false });
            // The arrow needs its placed rectangle before the overlap with the camera can be
            // judged.
            frame.place();
            auto camera = screen(c.camera, 100, 100);
            camera.id = "camera";
            // Layers opt in to hiding through this flag. The screen layer lies under the cursor as
            // well but is not given it here.
            camera.hide_on_cursor_overlap = true;
            frame.context.layers.push_back(camera);
            auto input = frame_input(frame.timeline);
            // The overlap step decides the opacity and the animation step then applies it, so the
            // order matters. With no previous frame there is no fade, and the result is exactly 0
            // or 1.
            transformers::hide_on_cursor_overlap(input, frame.context);
            transformers::animate_opacity(input, frame.context);
            EXPECT_EQ(frame.context.layers[1].opacity.current, c.opacity);
        }
    }

}
}
