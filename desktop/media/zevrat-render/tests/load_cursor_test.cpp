// The cursor of a frame comes from the first layer that needs one drawn; its
// picture is made once per shape family and shared by later frames.

#include "video/pipeline/state.hpp"

#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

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
        VideoRendererState state(1920, 1080, 1);
        FrameInput input { timeline, &state, 30, nullptr, { 1920, 1080 }, { 1920, 1080 }, 1, false };
        auto run = [&](RenderContext& context) {
            return runtime->block_on(transformers::load_cursor(&input, &context));
        };

        RenderContext none { { with_cursor("camera", false, CursorInfo {}), with_cursor("screen", true, std::nullopt) }, {}, 0 };
        ASSERT_TRUE(run(none));
        EXPECT_FALSE(none.cursor);

        struct Case {
            std::uint8_t shape;
            bool pressed;
            std::uint8_t index;
            std::uint32_t width;
        };
        Case const cases[] = { { 19, false, 0, 510 }, { 1, true, 2, 555 }, { 2, false, 1, 270 }, { 7, false, 0, 510 } };
        for (auto const& c : cases) {
            RenderContext context { { with_cursor("a", false, CursorInfo {}),
                                        with_cursor("first", true, CursorInfo { {}, CursorPoint { 0.5f, 0.5f }, c.pressed, c.shape }),
                                        with_cursor("second", true, CursorInfo { {}, {}, false, 2 }) },
                {}, 0 };
            ASSERT_TRUE(run(context));
            ASSERT_TRUE(context.cursor);
            EXPECT_EQ(context.cursor->layer, "first");
            EXPECT_EQ(context.cursor->image_index, c.index);
            EXPECT_EQ(context.cursor->image->width(), c.width);
            EXPECT_EQ(context.cursor->position_settings, CursorState::position_settings_for(c.pressed));
            EXPECT_EQ(context.cursor->opacity.current, 1.0f);
        }
        auto cache = state.cursor_images.try_lock();
        ASSERT_TRUE(cache);
        EXPECT_EQ((*cache)->size(), 3u);
    }

}
}
