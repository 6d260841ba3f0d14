// Layout placements at 1920x1080, checked in the numbers the frame metadata
// reports: the cases the layouts are known by (a corner camera of 288 px at
// 38.4 px from the corner, a side layout that turns floating, custom sources
// at preview scale).

#include "video/pipeline/metadata.hpp"
#include "video/pipeline/transformers/transformers.hpp"

#include <zevrat/test_support/captured_log.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace zevrat::render {
namespace {

    using test_support::CapturedLog;

    // The default span of 0 to 10 s covers the frame times used below (0, 0.5 and 1), so a test
    // passes its own span just when the lookup by time matters.
    std::shared_ptr<LayoutSegment const> segment(TimelineLayoutKind kind, double start = 0, double end = 10)
    {
        return std::make_shared<LayoutSegment const>(LayoutSegment { std::move(kind), start, end, false });
    }

    Timeline timeline_with(std::vector<std::shared_ptr<LayoutSegment const>> segments)
    {
        auto timeline = make_timeline();
        timeline.layout = std::make_shared<LayoutTrack const>(LayoutTrack { std::move(segments) });
        return timeline;
    }

    // The crop starts as the whole source, which is how the layout learns the source's size, and
    // the layout then narrows it in place. A 1280x720 camera can come out as { 280, 0, 720, 720 },
    // so each case builds new layers.
    RenderLayer loaded(std::string id, float width, float height)
    {
        RenderLayer layer;
        layer.id = std::move(id);
        layer.crop_target = { 0, 0, width, height };
        return layer;
    }

    // Filled by position in the tests: timeline, context, then a preview scale where it isn't 1.
    // The context is both input and result, so `layer` shows placements after `layout` has run.
    struct Frame {
        Timeline timeline;
        RenderContext context;
        float scale = 1;
        Size output { 1920, 1080 };

        // The render size is the output size divided by the scale and truncated: at scale 2,
        // 1920x1080 becomes 960x540. State and previous frame stay null, as placement here depends
        // on the timeline and the loaded layers alone.
        FrameInput input() const
        {
            Size render { static_cast<std::uint32_t>(static_cast<float>(output.width) / scale),
                static_cast<std::uint32_t>(static_cast<float>(output.height) / scale) };
            return FrameInput { timeline, nullptr, 30, nullptr, output, render, scale, false };
        }
        Result<void> layout() { return transformers::calculate_layout(input(), context); }
        // Dereferences the lookup directly, so the id must be one of the context's layers.
        RenderLayer const& layer(std::string_view id) const { return *context.find(id); }
    };

    // The tolerance absorbs float rounding, since values such as 38.4 have no exact binary form;
    // it is far too small to hide an error of a whole pixel.
    void expect_rect(Rect const& actual, Rect const& expected)
    {
        EXPECT_NEAR(actual.x, expected.x, 0.01f);
        EXPECT_NEAR(actual.y, expected.y, 0.01f);
        EXPECT_NEAR(actual.width, expected.width, 0.01f);
        EXPECT_NEAR(actual.height, expected.height, 0.01f);
    }

    TEST(Layout, CornerOverlayPlacesA288PixelSquareInEachCorner)
    {
        struct Case {
            Corner corner;
            Rect expected;
        };
        // Right and bottom positions subtract both the size and the margin from the output: the
        // last row is x = 1920 - 288 - 38.4 = 1593.6 and y = 1080 - 288 - 38.4 = 753.6.
        Case const cases[] = {
            { corner::TopLeft {}, { 38.4f, 38.4f, 288, 288 } },
            { corner::TopRight {}, { 1920 - 288 - 38.4f, 38.4f, 288, 288 } },
            { corner::BottomLeft {}, { 38.4f, 1080 - 288 - 38.4f, 288, 288 } },
            { corner::BottomRight {}, { 1920 - 288 - 38.4f, 1080 - 288 - 38.4f, 288, 288 } },
        };
        for (auto const& c : cases) {
            Frame frame { timeline_with({ segment(layout_kind::CornerOverlay { "screen", "camera", c.corner }) }),
                RenderContext { { loaded("screen", 1920, 1080), loaded("camera", 1280, 720) }, {}, 1.0 } };
            ASSERT_TRUE(frame.layout());
            auto const& camera = frame.layer("camera");
            expect_rect(camera.layout_rect, c.expected);
            EXPECT_NEAR(camera.unzoomed_radius, 19.2f, 0.001f);
            EXPECT_TRUE(camera.hide_on_cursor_overlap);
            // A centred square of the camera's height.
            expect_rect(camera.crop_target, { 280, 0, 720, 720 });
            // The screen has the output's aspect: it fills the output, square-cornered.
            expect_rect(frame.layer("screen").layout_rect, { 0, 0, 1920, 1080 });
            EXPECT_EQ(frame.layer("screen").unzoomed_radius, 0);
            EXPECT_FALSE(frame.layer("screen").hide_on_cursor_overlap);
        }
    }

    TEST(Layout, ScreenFullscreenInsetsASourceJustOutsideTheOutputAspect)
    {
        // 16:9 within 0.01 fills; 4:3 is inset by 1.25 % of 1920 = 24 px with a 19.2 px radius.
        struct Case {
            float sw, sh;
            Rect expected;
            float radius;
        };
        // `p` is the inset and `ah` the height left inside it, 1032; the width left is 1872. The
        // 4:3 source is limited by height: 1376 wide at x = (1872 - 1376) / 2 + 24 = 272. The
        // 3.2:1 source is limited by width: 585 high at y = (1032 - 585) / 2 + 24 = 247.5. In the
        // first row 1920 / 1081 is about 1.776 against 1.778, close enough to fill.
        float const p = 24, ah = 1080 - 48;
        Case const cases[] = {
            { 1920, 1081, { 0, 0, 1920, 1080 }, 0 },
            { 1600, 1200, { (1872 - ah * 4 / 3) / 2 + p, p, ah * 4 / 3, ah }, 19.2f },
            { 1920, 600, { p, (ah - 1872 / 3.2f) / 2 + p, 1872, 1872 / 3.2f }, 19.2f },
        };
        for (auto const& c : cases) {
            Frame frame { timeline_with({ segment(layout_kind::ScreenFullscreen { "screen" }) }),
                RenderContext { { loaded("screen", c.sw, c.sh) }, {}, 0 } };
            ASSERT_TRUE(frame.layout());
            expect_rect(frame.layer("screen").layout_rect, c.expected);
            EXPECT_NEAR(frame.layer("screen").unzoomed_radius, c.radius, 0.001f);
            // The source is fitted and never cropped in these cases; even the 1081-row one that
            // fills the output keeps its full crop.
            expect_rect(frame.layer("screen").crop_target, { 0, 0, c.sw, c.sh });
        }
    }

    TEST(Layout, CameraFullscreenCoversTheOutput)
    {
        Frame frame { timeline_with({ segment(layout_kind::CameraFullscreen { "camera" }) }),
            RenderContext { { loaded("camera", 640, 480) }, {}, 0 } };
        ASSERT_TRUE(frame.layout());
        expect_rect(frame.layer("camera").layout_rect, { 0, 0, 1920, 1080 });
        // Covering crops instead of insetting: 640 px at 16:9 needs 360 rows, so (480 - 360) / 2 =
        // 60 rows go from the top and as many from the bottom.
        expect_rect(frame.layer("camera").crop_target, { 0, 60, 640, 360 });
    }

    TEST(Layout, SideLayoutSplitsTheOutputAndTurnsFloatingWhenTheStripIsTooNarrow)
    {
        float const p = 19.2f, ah = 1080 - 2 * p;
        {
            // A 4:3 screen leaves a wide enough strip: side layer before it.
            Frame frame { timeline_with({ segment(layout_kind::Side { "screen", "camera", side_position::Before {} }) }),
                RenderContext { { loaded("screen", 1440, 1080), loaded("camera", 1280, 720) }, {}, 0 } };
            ASSERT_TRUE(frame.layout());
            // 1041.6 * 4 / 3 = 1388.8, which puts the screen at x = 1920 - 1388.8 - 19.2 = 512.
            float const main_width = ah * 4 / 3;
            expect_rect(frame.layer("screen").layout_rect, { 1920 - main_width - p, p, main_width, ah });
            // The strip left for the camera is 1881.6 - 1408 = 473.6 px, about 25 % of the output.
            // It ends at 492.8, one padding short of the screen at 512.
            float const r = (1920 - 2 * p) - (p + main_width);
            expect_rect(frame.layer("camera").layout_rect, { p, p, r, ah });
            EXPECT_TRUE(frame.layer("camera").hide_on_cursor_overlap);
            EXPECT_NEAR(frame.layer("camera").unzoomed_radius, p, 0.001f);
        }
        {
            // A 16:9 screen leaves under 15 %: the camera floats over it, a
            // quarter wide, after the screen.
            Frame frame { timeline_with({ segment(layout_kind::Side { "screen", "camera", side_position::After {} }) }),
                RenderContext { { loaded("screen", 1920, 1080), loaded("camera", 1280, 720) }, {}, 0 } };
            ASSERT_TRUE(frame.layout());
            expect_rect(frame.layer("screen").layout_rect, { 0, 0, 1920, 1080 });
            // The floating margin is 48 px, so the camera stands at x = 1920 - 48 - 480 = 1392 and
            // is 1080 - 96 = 984 high.
            float const m = 1920 * 0.1f * 0.25f;
            expect_rect(frame.layer("camera").layout_rect, { 1920 - m - 480, m, 480, 1080 - 2 * m });
        }
    }

    TEST(Layout, FloatingSidePushesTheMainLayerAwayFromTheSide)
    {
        float const p = 19.2f;
        Frame frame { timeline_with({ segment(layout_kind::FloatingSide { "screen", "camera", side_position::Before {} }) }),
            RenderContext { { loaded("screen", 1440, 1080), loaded("camera", 720, 720) }, {}, 0 } };
        ASSERT_TRUE(frame.layout());
        float const k = (1080 - 2 * p) / 1080, width = 1440 * k;
        float const x0 = ((1920 - 2 * p) - width) / 2 + p;
        // Centred, the screen would start at x0 = 265.6. A side layer before it pushes it right by
        // 240 to 505.6, just below the limit of 1920 - 1388.8 - 19.2 = 512 that keeps its right
        // padding.
        expect_rect(frame.layer("screen").layout_rect, { std::min(x0 + 240, 1920 - width - p), p, width, 1080 - 2 * p });
        // Without its main layer the side layer is not placed.
        Frame lonely { frame.timeline, RenderContext { { loaded("camera", 720, 720) }, {}, 0 } };
        // An absent main layer is no error: the call succeeds and the camera's rectangle stays
        // empty.
        ASSERT_TRUE(lonely.layout());
        expect_rect(lonely.layer("camera").layout_rect, {});
    }

    TEST(Layout, CustomSourcesScaleWithThePreview)
    {
        // Custom sources are given in output pixels and divided by the scale of 2: x 100 becomes
        // 50, y -40 becomes -20 without being clamped to the surface, and the radius 20 becomes
        // 10.
        Frame frame { timeline_with({ segment(layout_kind::Custom {
                          { { "camera", 100, -40, 400, 300, 20, true }, { "missing", 0, 0, 10, 10, 0, false } } }) }),
            RenderContext { { loaded("camera", 1280, 720) }, {}, 0 }, 2.0f };
        // Has to exist before `layout` runs in order to capture its message.
        CapturedLog log;
        ASSERT_TRUE(frame.layout());
        expect_rect(frame.layer("camera").layout_rect, { 50, -20, 200, 150 });
        EXPECT_NEAR(frame.layer("camera").unzoomed_radius, 10, 0.001f);
        // The crop takes the target's 4:3 shape: 720 * 4 / 3 = 960 wide, starting at (1280 - 960)
        // / 2 = 160.
        expect_rect(frame.layer("camera").crop_target, { 160, 0, 960, 720 });
        EXPECT_EQ(log.count("Source 'missing' not found when calculating custom layout"), 1u);
    }

    TEST(Layout, MetadataReportsTheLayoutInOutputPixels)
    {
        // A corner camera at preview scale 2: laid out on a 960 x 540 surface,
        // reported at 1920 x 1080, truncated toward zero.
        Frame frame { timeline_with({ segment(layout_kind::CornerOverlay { "screen", "camera", corner::BottomRight {} }) }),
            RenderContext { { loaded("screen", 1920, 1080), loaded("camera", 1280, 720) }, {}, 0 }, 2.0f };
        ASSERT_TRUE(frame.layout());
        auto const metadata = video_metadata(frame.context, frame.scale);
        ASSERT_EQ(metadata.layers.size(), 2u);
        EXPECT_EQ(metadata.layers[0], (capture::LayerBoundingBox { "screen", 0, 0, 1920, 1080, 0, false }));
        // On the 960x540 surface the camera is at (796.8, 376.8) with a radius of 9.6. Doubled,
        // that is 1593.6, 753.6 and 19.2, and the fractions are cut off, not rounded.
        EXPECT_EQ(metadata.layers[1], (capture::LayerBoundingBox { "camera", 1593, 753, 288, 288, 19, true }));

        // Saturation: 10.5 at scale 2 is 21; a negative size, NaN and a huge
        // position are clamped.
        RenderContext odd { { loaded("a", 1, 1) }, {}, 0 };
        // Field by field: x doubles to 21, the NaN y becomes 0, the negative width becomes 0, and
        // the height of 6e10 stops at the largest unsigned 32-bit value.
        odd.layers[0].layout_rect = { 10.5f, std::nanf(""), -4, 3e10f };
        auto const clamped = video_metadata(odd, 2.0f).layers.at(0);
        EXPECT_EQ(clamped, (capture::LayerBoundingBox { "a", 21, 0, 0, 4294967295u, 0, false }));
    }

    TEST(Layout, MissingLayoutsAndIncompleteKinds)
    {
        CapturedLog log;
        // The segment ends at 1 and the frame is at 1.0: the end is exclusive, so no segment
        // matches. That is logged and the frame still succeeds.
        Frame none { timeline_with({ segment(layout_kind::ScreenFullscreen { "screen" }, 0, 1) }),
            RenderContext { { loaded("screen", 1920, 1080) }, {}, 1.0 } };
        ASSERT_TRUE(none.layout());
        EXPECT_EQ(log.count("Unable to find layout at time 1"), 1u);

        // Here a segment does match the time but holds no kind, which is also logged without
        // failing the frame.
        Frame no_kind { timeline_with({ std::make_shared<LayoutSegment const>(LayoutSegment { {}, 0, 2, false }) }),
            RenderContext { {}, {}, 0.5 } };
        ASSERT_TRUE(no_kind.layout());
        EXPECT_EQ(log.count("Unable to find layout kind at time 0.5"), 1u);

        struct Case {
            TimelineLayoutKind kind;
            std::string error;
        };
        // A kind that lacks one of its layer ids fails the frame, unlike a missing layout or kind
        // above, so a caller has to handle the error.
        Case const cases[] = {
            { layout_kind::CornerOverlay { "screen", {}, corner::TopLeft {} }, "Invalid layout kind for corner overlay" },
            { layout_kind::FloatingSide { {}, "camera", side_position::Before {} }, "Invalid layout kind for floating side" },
            { layout_kind::CameraFullscreen { {} }, "Invalid layout kind for camera fullscreen: CameraFullscreen { layer: None }" },
        };
        for (auto const& c : cases) {
            Frame frame { timeline_with({ segment(c.kind) }), RenderContext { { loaded("screen", 1920, 1080) }, {}, 0 } };
            auto result = frame.layout();
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), c.error);
        }
    }

}
}
