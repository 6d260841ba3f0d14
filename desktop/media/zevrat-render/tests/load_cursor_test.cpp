// The cursor of a frame comes from the first layer that needs one drawn; its
// picture is made once per shape family and shared by later frames.

#include "video/pipeline/state.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // The need for a drawn cursor and the cursor data are set separately, as the tests need layers
    // that have one without the other.
    RenderLayer with_cursor(std::string id, bool synthetic, std::optional<CursorInfo> cursor)
    {
        RenderLayer layer;
        layer.id = std::move(id);
        layer.requires_synthetic_cursor = synthetic;
        layer.cursor = cursor;
        return layer;
    }

    TEST(LoadCursor, TheFirstLayerNeedingACursorGivesItAndPicturesAreCachedPerIndex)
    {
        auto runtime = test_support::current_thread();
        auto const timeline = make_timeline();
        // One state serves all the frames below; the picture cache checked at the end lives in it.
        VideoRendererState state(1920, 1080, 1);
        FrameInput input { timeline, &state, 30, nullptr, { 1920, 1080 }, { 1920, 1080 }, 1, false };
        auto run
            = [&](RenderContext& context) { return runtime->block_on(transformers::load_cursor(&input, &context)); };

        // Neither layer qualifies: the first has cursor data but needs no drawing, the second
        // needs it but has no data. The load succeeds and leaves the cursor unset.
        RenderContext none { { with_cursor("camera", false, CursorInfo {}), with_cursor("screen", true, std::nullopt) },
            {}, 0 };
        ASSERT_TRUE(run(none));
        EXPECT_FALSE(none.cursor);

        struct Case {
            zevrat::cursor::CursorShape shape;
            bool pressed;
            std::uint8_t index;
            std::uint32_t width;
        };
        // The track's numbering: the hand is 4, the text beam 2; the pictures
        // are the arrow, the text beam and the hand.
        using enum zevrat::cursor::CursorShape;
        // Shapes without a picture of their own, here `Reserved2` and `ResizeAll`, fall back to
        // the arrow at index 0.
        Case const cases[] = { { Arrow, false, 0, 510 }, { PointingHand, true, 2, 555 }, { IBeam, false, 1, 270 },
            { Reserved2, false, 0, 510 }, { ResizeAll, false, 0, 510 } };
        for (auto const& c : cases) {
            // "a" must be passed over although it has cursor data, and "second" must lose to
            // "first" although it qualifies too. In the `IBeam` row both would give the same
            // picture, so the layer's name decides.
            RenderContext context {
                { with_cursor("a", false, CursorInfo {}),
                    with_cursor("first", true, CursorInfo { {}, CursorPoint { 0.5f, 0.5f }, c.pressed, c.shape }),
                    with_cursor("second", true, CursorInfo { {}, {}, false, zevrat::cursor::CursorShape::IBeam }) },
                {}, 0
            };
            ASSERT_TRUE(run(context));
            ASSERT_TRUE(context.cursor);
            EXPECT_EQ(context.cursor->layer, "first");
            EXPECT_EQ(context.cursor->image_index, c.index);
            EXPECT_EQ(context.cursor->image->width(), c.width);
            EXPECT_EQ(context.cursor->position_settings, CursorState::position_settings_for(c.pressed));
            EXPECT_EQ(context.cursor->opacity.current, 1.0f);
        }
        // The runs have finished, so nothing should hold the lock and one attempt is enough. Five
        // frames leave three entries, because the three arrow rows share one.
        auto cache = state.cursor_images.try_lock();
        ASSERT_TRUE(cache);
        EXPECT_EQ((*cache)->size(), 3u);
    }

}
}
