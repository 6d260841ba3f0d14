// Selection expansion by group and to the layouts and zooms over clips.

#include "support.hpp"
#include "timeline_fixture.hpp"

#include <zevrat/store_manager/selection.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    using Selection = std::vector<TimelineSelection>;

    TimelineSelection entry(std::string scene, std::string segment)
    {
        return { .scene_id = std::move(scene), .segment_id = std::move(segment) };
    }

    std::vector<std::string> ids(Selection const& selection)
    {
        std::vector<std::string> out;
        for (auto const& e : selection)
            out.push_back(e.scene_id + "/" + e.segment_id);
        return out;
    }

    struct GroupTest : ::testing::Test {
        Project project;

        GroupTest()
        {
            auto& s = add_scene(project, "s");
            put(s, segment("a", 0, 1, screen_clip(), "g"));
            put(s, segment("b", 0, 1, camera_clip(), "g"));
            put(s, segment("x", 0, 1, camera_clip()));
            put(add_scene(project, "t"), segment("c", 0, 1, audio_clip(), "g"));
        }
    };

    TEST_F(GroupTest, OneMemberSelectsTheWholeGroupChosenFirst)
    {
        EXPECT_EQ(ids(expand_selection_groups(project, { entry("s", "b") })),
            (std::vector<std::string> { "s/b", "s/a", "t/c" }));
        Selection whole { entry("t", "c"), entry("s", "a"), entry("s", "b") };
        EXPECT_EQ(expand_selection_groups(project, whole), whole);
        // Ungrouped segments and entries of the wrong scene bring nothing.
        EXPECT_EQ(ids(expand_selection_groups(project, { entry("s", "x"), entry("t", "a") })),
            (std::vector<std::string> { "s/x", "t/a" }));
        EXPECT_TRUE(expand_selection_groups(project, {}).empty());
    }

    TEST_F(GroupTest, PartialSelectionOfAGroupInOneScene)
    {
        auto& s = project.scenes.at("s");
        put(s, segment("d", 0, 1, screen_clip(), "g"));
        EXPECT_TRUE(has_partially_selected_group(s, { entry("s", "a"), entry("s", "b") }));
        EXPECT_FALSE(has_partially_selected_group(s, { entry("s", "a"), entry("s", "b"), entry("s", "d") }));
        EXPECT_FALSE(has_partially_selected_group(s, {}));
        EXPECT_FALSE(has_partially_selected_group(s, { entry("s", "x") }));
    }

    // A screen clip [0, 2) s with a camera clip, an audio clip, a layout and a
    // zoom over it, and a zoom that starts where the clip ends.
    struct OverlayTest : ::testing::Test {
        Project project;

        OverlayTest()
        {
            auto& s = add_scene(project, "s");
            put(s, segment("screen", 0, 2, screen_clip()));
            put(s, segment("camera", 0, 2, camera_clip()));
            put(s, segment("mic", 0, 2, audio_clip()));
            put(s, segment("late", 2, 2, camera_clip()));
            put(s, segment("layout", 0.5, 1, user_layout()));
            put(s, segment("zoom", 0.5, 1, screen_zoom()));
            put(s, segment("after", 2, 1, screen_zoom()));
        }

        std::vector<std::string> extended(Selection const& selection)
        {
            return ids(extend_selection_to_overlays(resolve(project), selection));
        }
    };

    TEST_F(OverlayTest, ClipsBringTheOverlaysTheirKindOpens)
    {
        EXPECT_EQ(extended({ entry("s", "screen") }), (std::vector<std::string> { "s/screen", "s/layout", "s/zoom" }));
        EXPECT_EQ(extended({ entry("s", "camera") }), (std::vector<std::string> { "s/camera", "s/layout" }));
        EXPECT_EQ(extended({ entry("s", "mic") }), (std::vector<std::string> { "s/mic" }));
        // A zoom starting where the selected clip ends does not overlap it; one
        // already selected is not added twice.
        EXPECT_EQ(extended({ entry("s", "zoom"), entry("s", "screen") }),
            (std::vector<std::string> { "s/zoom", "s/screen", "s/layout" }));
    }

    // Once a video clip opens the layouts, an audio hit counts as well.
    TEST_F(OverlayTest, OpenListsTakeOverlaysOverAnyHit)
    {
        put(project.scenes.at("s"), segment("late_layout", 2.5, 1, user_layout()));
        put(project.scenes.at("s"), segment("late_mic", 2, 2, audio_clip()));
        EXPECT_EQ(extended({ entry("s", "late_mic") }), (std::vector<std::string> { "s/late_mic" }));
        EXPECT_EQ(extended({ entry("s", "late_mic"), entry("s", "mic"), entry("s", "camera") }),
            (std::vector<std::string> { "s/late_mic", "s/mic", "s/camera", "s/layout", "s/late_layout" }));
    }

}
}
