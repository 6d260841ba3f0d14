// Resolution of scene timelines into absolute scenes, layers and tracks.

#include "support.hpp"
#include "timeline_fixture.hpp"

#include <zevrat/store/json.hpp>
#include <zevrat/store_manager/resolve.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    // Builds small projects, resolves them and checks the absolute timeline that results: scene
    // ends, layers, tracks, layouts and the lookup of positions and ranges. Times go in as seconds
    // relative to a scene and come out as ticks, 10000 to the second, with scenes laid end to end.
    // The helpers reduce a timeline to plain values so that a whole result can be compared at
    // once. A timeline reflects the project at the moment of resolving, so a test that edits the
    // project resolves it again before checking.
    struct Span {
        std::int64_t start;
        std::int64_t end;
        bool user;
        friend bool operator==(Span const&, Span const&) = default;
    };

    // A layout that has a model comes from a segment the user placed; automatic pieces have none.
    // The order is kept, so comparing spans also checks the sequence and any gaps.
    std::vector<Span> layout_spans(ResolvedTimeline const& timeline)
    {
        std::vector<Span> out;
        for (auto const& layout : timeline.layout_segments)
            out.push_back(
                { layout.absolute_start_time.count(), layout.absolute_end_time.count(), layout.model != nullptr });
        return out;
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
        // The ends of the first three scenes are 0.33333, 0.66666 and 0.99999 s, which round to
        // 3333, 6667 and 10000 ticks. Rounding each length first and then adding would give 3333,
        // 6666 and 9999, drifting further with each scene.
        Project project;
        for (auto const* id : { "a", "b", "c" })
            add_scene(project, id).timeline.segments["v"] = segment("v", 0, 0.33333, screen_clip());
        auto& zoom_only = add_scene(project, "d");
        zoom_only.timeline.segments["z"] = segment("z", 0, 9, SceneTimelineSegmentKind::ScreenZoom {});
        // This clip runs from -1 s to -0.5 s, so the scene gets no length and ends where the one
        // before it does, at 40000.
        auto& empty_clip = add_scene(project, "e");
        empty_clip.timeline.segments["v"] = segment("v", -1, 0.5, screen_clip());

        auto timeline = resolve(project);
        // A scene with only a zoom lasts 3 s; one whose clips end before 0 s lasts 0.
        EXPECT_EQ(ends(timeline), std::vector<std::int64_t>({ 3333, 6667, 10000, 40000, 40000 }));
        EXPECT_EQ(timeline.duration.count(), 40000);
        EXPECT_EQ(resolve(Project {}).duration.count(), 0);
        ASSERT_EQ(timeline.screen_zoom_segments.size(), 1u);
        // The zoom starts at 0 s in scene "d", which itself begins at 10000, the end of the third
        // scene.
        EXPECT_EQ(timeline.screen_zoom_segments[0].start.count(), 10000);
    }

    TEST(ResolveTest, OverlappingClipsTakeTheFirstFreeLayer)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        // The clips cover 0 to 1 s, 1 to 2 s and 0.5 to 1.5 s. The first two only touch and share
        // layer 0; the third overlaps both and needs layer 1.
        scene.timeline.segments["1"] = segment("1", 0, 1, screen_clip());
        scene.timeline.segments["2"] = segment("2", 1, 1, screen_clip());
        scene.timeline.segments["3"] = segment("3", 0.5, 1, screen_clip());
        auto timeline = resolve(project);
        auto const& layers = timeline.video_layers.at(VideoContentKind::Screen);
        ASSERT_EQ(layers.size(), 2u);
        EXPECT_EQ(layers[0].size(), 2u); // touching ends do not overlap
        EXPECT_EQ(layers[1][0].segment->id, "3");
        // Layers are indexed from 0, but the clip in screen layer 1 has track 2.
        EXPECT_EQ(timeline.segment_tracks.at("3"), 2u);
    }

    // The 31st clip busy at the same moment is left out, with a warning.
    TEST(ResolveTest, ClipBeyondTheLastLayerIsLeftOutWithAWarning)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        for (int i = 0; i < 31; ++i) {
            // Zero padding makes the ids sort in numeric order, so "c30" is last both by insertion
            // and by id. Unpadded, "c10" would sort before "c2" and a different clip could be the
            // one left out.
            auto id = fmt::format("c{:02}", i);
            scene.timeline.segments[id] = segment(id, 0, 1, screen_clip());
        }
        // Must exist before resolve runs, as the warning is logged during that call.
        CapturedLog log;
        auto timeline = resolve(project);
        EXPECT_EQ(timeline.video_layers.at(VideoContentKind::Screen).size(), max_layers);
        // A clip without a layer gets no track either, so callers cannot assume that each segment
        // id is in segment_tracks.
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
        // Scene "a" covers 0 to 10000 and "b" 10000 to 20000, so the boundary tick touches both.
        // Counting starts gives "b", counting ends gives "a", and counting neither finds no scene.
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
        // 5 s into a 3 s scene passes its end; only the duration caps.
        EXPECT_EQ(position_to_ticks(timeline, relative("a", 5)).value().count(), 50000);
        // Scene "b" starts at 30000, so 5 s into it would be 80000, which is cut to the duration
        // of 60000. There is no matching lower limit: the negative position below stays negative.
        EXPECT_EQ(position_to_ticks(timeline, relative("b", 5)).value().count(), 60000);
        EXPECT_EQ(position_to_ticks(timeline, absolute(-1)).value().count(), -10000);
        EXPECT_EQ(position_to_ticks(timeline, relative("x", 0)).error().to_string(), "Scene not found x");
        // A range fails as a whole when either end names an unknown scene; here the start is valid
        // and the end is not.
        auto missing = range_to_ticks(timeline, TimelineRange { absolute(1), relative("y", 0), std::nullopt });
        EXPECT_EQ(missing.error().to_string(), "Scene not found y");
        // A relative position stays with the scene it names: the offset is 50000 in "a", although
        // "a" is only 30000 long and that moment lies in "b". An absolute position, as in the next
        // check, is looked up by time.
        EXPECT_EQ(find_scene_at(timeline, relative("a", 5), SceneBoundary::Exclusive)->offset.count(), 50000);
        EXPECT_EQ(find_scene_at(timeline, absolute(4), SceneBoundary::Exclusive)->scene.scene->id, "b");

        // A range ending at a scene's start does not reach into it; a
        // selection entry brings its scene in anyway.
        std::vector<TimelineSelection> selection { { .scene_id = "b", .segment_id = "z" } };
        // The range covers 10000 to 30000 and "b" starts at exactly 30000, so only "a" counts
        // until the selection names "b".
        EXPECT_EQ(scenes_in_range(timeline, {}, range(1, 3)).value().size(), 1u);
        EXPECT_EQ(scenes_in_range(timeline, selection, range(1, 3)).value().size(), 2u);
        EXPECT_FALSE(scenes_in_range(timeline, {}, TimelineRange { relative("x", 0), absolute(1), std::nullopt }));
    }

    // Screen layers 0 and 2 and camera layer 1 busy at once: the highest
    // screen layer fills the picture, the camera sits in the corner.
    TEST(ResolveLayoutTest, ScreenAndCameraTogetherGiveTheCornerLayout)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        // "s0" takes screen layer 0 and "s1" layer 1; "s2" starts at 0.5 s while both are busy and
        // goes to layer 2. In the same way "c0" pushes "c1" to camera layer 1. The short clips
        // exist only to force these layer numbers.
        scene.timeline.segments["s0"] = segment("s0", 0, 4, screen_clip());
        scene.timeline.segments["s1"] = segment("s1", 0, 1, screen_clip());
        scene.timeline.segments["s2"] = segment("s2", 0.5, 2.5, screen_clip());
        scene.timeline.segments["c0"] = segment("c0", 0, 1, camera_clip());
        scene.timeline.segments["c1"] = segment("c1", 0.5, 2.5, camera_clip());
        auto timeline = resolve(project);
        ASSERT_EQ(timeline.video_layers.at(VideoContentKind::Screen).size(), 3u);

        // Each layout includes its start and excludes its end, so a tick on a boundary belongs to
        // the later one. The lambda must return a reference, so a miss records a failure and falls
        // back to the first layout, which requires a list that is not empty.
        auto at = [&](std::int64_t ticks) -> ResolvedLayoutSegment const& {
            for (auto const& layout : timeline.layout_segments) {
                if (layout.absolute_start_time.count() <= ticks && ticks < layout.absolute_end_time.count())
                    return layout;
            }
            ADD_FAILURE() << "no layout at " << ticks;
            return timeline.layout_segments.front();
        };
        LayoutKind corner(LayoutKind::ScreenWithCameraCorner {
            LayoutSource { VideoContentKind::Screen, 2 }, LayoutSource { VideoContentKind::Camera, 1 } });
        EXPECT_EQ(at(20000).kind, corner);
        // At 3.5 s "s2" and "c1" have ended at 3 s, leaving only "s0" on layer 0, so the screen
        // fills the picture without a camera.
        EXPECT_EQ(
            at(35000).kind, LayoutKind(LayoutKind::ScreenFullscreen { LayoutSource { VideoContentKind::Screen, 0 } }));
        EXPECT_EQ(at(20000).scene->id, "s");
        EXPECT_EQ(layout_spans(timeline).back().end, 40000);
    }

    TEST(ResolveLayoutTest, MomentsWithoutKindedClipsGetALayoutWithoutKind)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        // This clip has no content kind, so it keeps the scene busy without giving a layout
        // anything to show. Its stretch and the empty one after it both lack a kind, yet they stay
        // two separate layouts.
        scene.timeline.segments["v"] = segment("v", 0, 1, SceneTimelineSegmentKind::VideoClip {});
        scene.timeline.segments["w"] = segment("w", 2, 1, screen_clip());
        auto timeline = resolve(project);
        // ASSERT, because the indexed checks below need all three layouts to exist.
        ASSERT_EQ(layout_spans(timeline),
            (std::vector<Span> { { 0, 10000, false }, { 10000, 20000, false }, { 20000, 30000, false } }));
        EXPECT_FALSE(timeline.layout_segments[0].kind);
        EXPECT_FALSE(timeline.layout_segments[1].kind); // no clip at all
        EXPECT_TRUE(timeline.layout_segments[2].kind);
    }

    // A stretch of 0.2 s or less is folded into the layout before it; the
    // user's layouts stand whole and automatic pieces fill in around them.
    TEST(ResolveLayoutTest, ShortLayoutsAreAbsorbedAndUserLayoutsWin)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        scene.timeline.segments["a"] = segment("a", 0, 1, screen_clip());
        // Exactly 0.2 s, or 2000 ticks, so it sits on the limit and is still absorbed: the layout
        // before it grows from 10000 to 12000. The screen layouts on either side are not joined
        // afterwards.
        scene.timeline.segments["b"] = segment("b", 1, 0.2, camera_clip());
        scene.timeline.segments["c"] = segment("c", 1.2, 1.8, screen_clip());
        auto timeline = resolve(project);
        EXPECT_EQ(layout_spans(timeline), (std::vector<Span> { { 0, 12000, false }, { 12000, 30000, false } }));

        // The user's layout covers 5000 to 20000. The automatic layout ending at 12000 is cut back
        // to 5000 and the next one, from 12000, now starts at 20000.
        scene.timeline.segments["u"] = segment("u", 0.5, 1.5, user_layout());
        timeline = resolve(project);
        EXPECT_EQ(layout_spans(timeline),
            (std::vector<Span> { { 0, 5000, false }, { 5000, 20000, true }, { 20000, 30000, false } }));
        EXPECT_EQ(timeline.layout_segments[1].kind, LayoutKind(LayoutKind::CameraFullscreen {}));
        // Tracks: one screen layer and one camera layer, then the user layouts.
        EXPECT_EQ(timeline.segment_tracks.at("u"), 3u);
    }

    TEST(ResolveLayoutTest, ShortLayoutInsideALongerOneLeavesItWhole)
    {
        Project project;
        auto& scene = add_scene(project, "s"); // 3 s, no clips
        scene.timeline.segments["a"] = segment("a", 0, 3, user_layout());
        // At 1000 ticks this is short enough to be absorbed, but it lies inside "a". Absorbing it
        // must not pull the end of "a" back to 11000 or split it in two.
        scene.timeline.segments["b"] = segment("b", 1, 0.1, user_layout());
        EXPECT_EQ(layout_spans(resolve(project)), (std::vector<Span> { { 0, 30000, true } }));
    }

    TEST(ResolveLayoutTest, LayoutAfterTheLastSceneIsDroppedWithAWarning)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        scene.timeline.segments["a"] = segment("a", 0, 1, screen_clip());
        // Layouts do not lengthen a scene that has clips: the scene ends with its clip at 10000,
        // so this layout from 20000 to 30000 falls outside it.
        scene.timeline.segments["u"] = segment("u", 2, 1, user_layout());
        CapturedLog log;
        auto timeline = resolve(project);
        EXPECT_EQ(layout_spans(timeline), (std::vector<Span> { { 0, 10000, false } }));
        ASSERT_EQ(log.lines().size(), 1u);
        // The expected text is built from the segment in the project, so the check follows the
        // debug format of segments; only the wrapper around it and the tick figures are spelled
        // out.
        auto const& layout = scene.timeline.segments["u"];
        auto const& kind = std::get<SceneTimelineSegmentKind::Layout>(layout.kind.value).layout_kind;
        ASSERT_TRUE(kind);
        EXPECT_NE(
            log.lines()[0].find("Layout segment not associated with any scene: AbsoluteLayoutSegment { model: Some("
                + store_debug_text(layout) + "), kind: Some(" + store_debug_text(*kind)
                + "), absolute_start_time: 20000 (2.0s), absolute_end_time: 30000 (3.0s) }"),
            std::string::npos)
            << log.lines()[0];
    }

    TEST(OverlapChangeRegionsTest, EachRegionTakesTheFirstCoveringIntervalOfEachList)
    {
        using List = std::vector<Interval<int>>;
        // Intervals 1 and 2 both cover 0 to 10, and 1 wins because it comes first in its list; 2
        // shows only from 10 on. The cuts at 0, 5, 10, 20 and 30 come from the starts and ends of
        // both lists together.
        std::vector<List> lists { List { { 1, Ticks(0), Ticks(10) }, { 2, Ticks(0), Ticks(20) } },
            List { { 3, Ticks(5), Ticks(30) } } };
        auto regions = overlap_change_regions(lists);
        std::vector<std::vector<int>> items;
        for (auto const& region : regions) {
            auto& values = items.emplace_back();
            for (auto const* item : region.items)
                values.push_back(*item);
        }
        ASSERT_EQ(regions.size(), 4u); // 0, 5, 10, 20, 30
        // A list with nothing in a region adds no placeholder, so an item's position does not tell
        // which list it came from: the lone 3 in the last region is from the second list.
        EXPECT_EQ(items, (std::vector<std::vector<int>> { { 1 }, { 1, 3 }, { 2, 3 }, { 3 } }));
        EXPECT_TRUE(overlap_change_regions(std::vector<List> {}).empty());
    }

}
}
