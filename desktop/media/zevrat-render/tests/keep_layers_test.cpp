// Layers kept from the previous frame: a missing layer for up to 0.5 s in its
// layout place, an exiting one for less than 0.5 s under the others.

#include "video/pipeline/transformers/load/keep_layers.hpp"

#include <gtest/gtest.h>

namespace zevrat::render {
namespace {

    // Sets just the id and the load time; the tests below tell layers apart by id and work out
    // their age from the time.
    RenderLayer record(std::string id, double time)
    {
        RenderLayer layer;
        layer.id = std::move(id);
        layer.time = time;
        return layer;
    }

    // Keeps the order of the layers, so that the comparisons below check where a kept layer was
    // inserted as well as whether it was kept.
    std::vector<std::string> ids(RenderContext const& context)
    {
        std::vector<std::string> out;
        for (auto const& layer : context.layers)
            out.push_back(layer.id);
        return out;
    }

    Timeline corner_overlay()
    {
        auto timeline = make_timeline();
        timeline.layout = std::make_shared<LayoutTrack const>(LayoutTrack { { std::make_shared<LayoutSegment const>(
            LayoutSegment { layout_kind::CornerOverlay { "screen", "camera", corner::TopLeft {} }, 0, 10, false }) } });
        return timeline;
    }

    TEST(KeepLayers, AMissingLayerIsKeptForHalfASecondInItsLayoutPlace)
    {
        // The age is 1.0 - `loaded_at`. Both 1.0 and 0.5 are exact in binary, so the second row
        // lands on the limit itself, with no rounding to push it to either side.
        struct Case {
            char const* name;
            char const* missing;
            double loaded_at;
            std::vector<std::string> expected;
        };
        // Frame time 1.0; the record was loaded at `loaded_at`.
        Case const cases[] = {
            { "overlay 0.4 s old goes last", "camera", 0.6, { "screen", "camera" } },
            { "exactly 0.5 s old is still kept", "camera", 0.5, { "screen", "camera" } },
            { "0.6 s old is dropped", "camera", 0.4, { "screen" } },
            { "a missing main layer goes before the overlay", "screen", 0.9, { "screen", "camera" } },
        };
        auto const timeline = corner_overlay();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            RenderContext previous { { record("screen", c.loaded_at), record("camera", c.loaded_at) }, {}, c.loaded_at };
            // The current frame gets the other layer alone, so whatever else turns up in it must
            // have come from `previous`.
            std::string const present = std::string(c.missing) == "camera" ? "screen" : "camera";
            RenderContext context { { record(present, 1.0) }, {}, 1.0 };
            FrameInput input { timeline, nullptr, 30, &previous, {}, {}, 1, false };
            transformers::load::preserve_missing_layers(input, context);
            EXPECT_EQ(ids(context), c.expected);
            // The dropped case leaves one layer, and the lookup would then have no record to read
            // a time from.
            if (context.layers.size() == 2) {
                EXPECT_EQ(context.find(c.missing)->time, c.loaded_at); // copied unchanged
            }
        }
    }

    TEST(KeepLayers, ExitingLayersFadeUnderTheOthersForLessThanHalfASecond)
    {
        auto const timeline = corner_overlay();
        // Age is counted from each layer's own time, not from the previous frame's: "old" has 0.5
        // in a frame of 0.6 and is dropped, while the others are 0.4 s old. "screen" is in both
        // frames, so it isn't exiting and must not be added twice.
        RenderContext previous { { record("a", 0.6), record("b", 0.6), record("old", 0.5), record("screen", 0.6) }, {}, 0.6 };
        RenderContext context { { record("screen", 1.0) }, {}, 1.0 };
        FrameInput input { timeline, nullptr, 30, &previous, {}, {}, 1, false };
        transformers::load::load_exiting_layers(input, context);
        // "old" left exactly 0.5 s ago and is gone; A then B come back as B, A.
        EXPECT_EQ(ids(context), (std::vector<std::string> { "b", "a", "screen" }));
        // A layer brought back gets a target of 0 and so fades out; the one still present keeps
        // its target of 1.
        EXPECT_EQ(context.layers[0].opacity_target, 0.0f);
        EXPECT_EQ(context.layers[2].opacity_target, 1.0f);

        // A first frame keeps nothing.
        RenderContext first { { record("screen", 1.0) }, {}, 1.0 };
        FrameInput no_previous { timeline, nullptr, 30, nullptr, {}, {}, 1, false };
        transformers::load::load_exiting_layers(no_previous, first);
        transformers::load::preserve_missing_layers(no_previous, first);
        EXPECT_EQ(ids(first), (std::vector<std::string> { "screen" }));
    }

}
}
