// Resolution of scene timelines into absolute scenes, layers and tracks.

#include "support.hpp"

#include <zevrat/store_manager/resolve.hpp>

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using testing::CapturedLog;

    SceneTimelineSegment segment(std::string id, double start, double duration, SceneTimelineSegmentKind kind)
    {
        SceneTimelineSegment s;
        s.id = std::move(id);
        s.start = start;
        s.duration = duration;
        s.kind = std::move(kind);
        return s;
    }

    SceneTimelineSegmentKind screen_clip()
    {
        SceneTimelineSegmentKind::VideoClip clip;
        clip.content_kind = VideoContentKind::Screen;
        return clip;
    }

    Scene& add_scene(Project& project, std::string id)
    {
        auto& scene = project.scenes[id];
        scene.id = id;
        scene.seq.value = id;
        return scene;
    }

    std::vector<std::int64_t> ends(ResolvedTimeline const& timeline)
    {
        std::vector<std::int64_t> out;
        for (auto const& scene : timeline.scenes)
            out.push_back(scene.end.count());
        return out;
    }

    TEST(ResolveTest, SceneBoundariesAreQuantisedFromTheRunningSum)
    {
        Project project;
        for (auto const* id : { "a", "b", "c" })
            add_scene(project, id).timeline.segments["v"] = segment("v", 0, 0.33333, screen_clip());
        auto& zoom_only = add_scene(project, "d");
        zoom_only.timeline.segments["z"] = segment("z", 0, 9, SceneTimelineSegmentKind::ScreenZoom {});
        auto& empty_clip = add_scene(project, "e");
        empty_clip.timeline.segments["v"] = segment("v", -1, 0.5, screen_clip());

        auto timeline = resolve(project);
        // A scene with only a zoom lasts 3 s; one whose clips end before 0 s lasts 0.
        EXPECT_EQ(ends(timeline), std::vector<std::int64_t>({ 3333, 6667, 10000, 40000, 40000 }));
        EXPECT_EQ(timeline.duration.count(), 40000);
        EXPECT_EQ(resolve(Project {}).duration.count(), 0);
        ASSERT_EQ(timeline.screen_zoom_segments.size(), 1u);
        EXPECT_EQ(timeline.screen_zoom_segments[0].start.count(), 10000);
    }

    TEST(ResolveTest, OverlappingClipsTakeTheFirstFreeLayer)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        scene.timeline.segments["1"] = segment("1", 0, 1, screen_clip());
        scene.timeline.segments["2"] = segment("2", 1, 1, screen_clip());
        scene.timeline.segments["3"] = segment("3", 0.5, 1, screen_clip());
        auto timeline = resolve(project);
        auto const& layers = timeline.video_layers.at(VideoContentKind::Screen);
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0].size(), 2u); // touching ends do not overlap
        EXPECT_EQ(layers[1][0].segment->id, "3");
        EXPECT_EQ(timeline.segment_tracks.at("3"), 2u);
    }

    // The 31st clip busy at the same moment is left out, with a warning.
    TEST(ResolveTest, ClipBeyondTheLastLayerIsLeftOutWithAWarning)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        for (int i = 0; i < 31; ++i) {
            auto id = fmt::format("c{:02}", i);
            scene.timeline.segments[id] = segment(id, 0, 1, screen_clip());
        }
        CapturedLog log;
        auto timeline = resolve(project);
        EXPECT_EQ(timeline.video_layers.at(VideoContentKind::Screen).size(), max_layers);
        EXPECT_FALSE(timeline.segment_tracks.contains("c30"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].find("c30") != std::string::npos);
    }

    TEST(ResolveTest, SceneAtABoundaryDependsOnTheBoundaryRule)
    {
        Project project;
        for (auto const* id : { "a", "b" })
            add_scene(project, id).timeline.segments["v"] = segment("v", 0, 1, screen_clip());
        auto timeline = resolve(project);
        Ticks const boundary(10000);
        EXPECT_EQ(find_scene_at(timeline, boundary, SceneBoundary::StartInclusive)->scene.scene->id, "b");
        EXPECT_EQ(find_scene_at(timeline, boundary, SceneBoundary::EndInclusive)->scene.scene->id, "a");
        EXPECT_FALSE(find_scene_at(timeline, boundary, SceneBoundary::Exclusive));
        EXPECT_EQ(find_scene_at(timeline, Ticks(12500), SceneBoundary::Inclusive)->offset.count(), 2500);
    }

    TEST(ResolveTest, PositionsCapOnlyAtTheDuration)
    {
        Project project;
        add_scene(project, "a").timeline.segments["z"] = segment("z", 0, 1, SceneTimelineSegmentKind::ScreenZoom {});
        add_scene(project, "b").timeline.segments["z"] = segment("z", 0, 1, SceneTimelineSegmentKind::ScreenZoom {});
        auto timeline = resolve(project); // two 3 s scenes
        auto relative = [](std::string id, double time) {
            return TimelinePosition { TimelinePosition::Relative { std::move(id), time } };
        };
        auto absolute = [](double time) { return TimelinePosition { TimelinePosition::Absolute { time } }; };
        // 5 s into a 3 s scene passes its end; only the duration caps.
        EXPECT_EQ(position_to_ticks(timeline, relative("a", 5)).value().count(), 50000);
        EXPECT_EQ(position_to_ticks(timeline, relative("b", 5)).value().count(), 60000);
        EXPECT_EQ(position_to_ticks(timeline, absolute(-1)).value().count(), -10000);
        EXPECT_EQ(position_to_ticks(timeline, relative("x", 0)).error().to_string(), "Scene not found x");
        auto range = range_to_ticks(timeline, TimelineRange { absolute(1), relative("y", 0), std::nullopt });
        EXPECT_EQ(range.error().to_string(), "Scene not found y");
        EXPECT_EQ(find_scene_at(timeline, relative("a", 5), SceneBoundary::Exclusive)->offset.count(), 50000);
        EXPECT_EQ(find_scene_at(timeline, absolute(4), SceneBoundary::Exclusive)->scene.scene->id, "b");
    }

}
}
