// Timeline edits written as patches: segment changes, range edits of layouts
// and zooms, and selection updates.

#include "support.hpp"
#include "timeline_fixture.hpp"

#include <zevrat/store_manager/timeline_edit.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;

    // `patch` must hold a timeline patch, as the pointer is dereferenced unchecked. The reference
    // points into `patch`, so it must not be used after the list holding it is cleared.
    SceneTimelinePatch const& timeline_patch(GenericPatch const& patch)
    {
        return *patch.kind.get_if<SceneTimelinePatch>();
    }

    // Throws std::bad_variant_access when the patch is scoped to something other than a scene's
    // timeline, such as the project patch that carries a selection.
    std::string scene_of(GenericPatch const& patch)
    {
        return std::get<SceneTimelineScope>(patch.scope.value).scene_id;
    }

    // One scene "s" of 6 s with a screen clip throughout and, when given, a
    // user layout "u".
    struct RangeEditTest : ::testing::Test {
        Project project;
        PatchList patches;

        // Adds no user layout, so a test that puts none of its own works on the layout that
        // `resolve` derives for the screen clip.
        RangeEditTest()
        {
            project.id = "p";
            put(add_scene(project, "s"), segment("clip", 0, 6, screen_clip()));
        }

        Scene& scene(std::string const& id = "s") { return project.scenes.at(id); }

        // Resolves the timeline anew on each call, so segments a test has just put are seen. The
        // edit is only appended to `patches`; `project` stays as it was, and a test that calls
        // twice clears the list in between.
        Result<void> update_layout(TimelineRange const& r, bool select = true)
        {
            auto timeline = resolve(project);
            return update_layout_for_range(project, "p", timeline.layout_segments, r,
                SceneTimelineSegmentKind::Layout { LayoutKind(LayoutKind::ScreenFullscreen {}) }, patches, select);
        }

        // The inserted segment that is not `u` nor one of `known`.
        SceneTimelineSegment const& new_segment(SceneTimelinePatch const& patch)
        {
            for (auto const& [id, value] : patch.segments_minsert) {
                // The patches are never applied to `project`, so its scene still lists just the
                // ids from before the edit, and an id missing there is a new one.
                if (!scene().timeline.segments.contains(id)) {
                    EXPECT_EQ(id, value.id);
                    return value;
                }
            }
            // A reference has to be returned even after the failure, so the first insert stands
            // in; callers check beforehand that the patch inserts something.
            ADD_FAILURE() << "no new segment";
            return patch.segments_minsert.begin()->second;
        }
    };

    // [2 s, 4 s) over a layout at [1 s, 5 s): the layout keeps [1, 2), a new
    // piece takes [4, 5), and the new layout fills [2, 4) and is selected.
    TEST_F(RangeEditTest, RangeInsideALayoutSplitsItAroundTheNewOne)
    {
        put(scene(), segment("u", 1, 4, user_layout(), "g"));
        ASSERT_TRUE(update_layout(range(2, 4)));
        // The order is fixed: the cut of scene "s" first, then the new layout, then the project
        // patch with the selection.
        ASSERT_EQ(patches.size(), 3u);

        auto const& cut = timeline_patch(patches[0]);
        // One entry is "u" under its old id with a shorter duration, the other is the piece split
        // off behind the range.
        ASSERT_EQ(cut.segments_minsert.size(), 2u);
        EXPECT_DOUBLE_EQ(cut.segments_minsert.at("u").duration, 1.0);
        auto const& piece = new_segment(cut);
        EXPECT_DOUBLE_EQ(piece.start, 4.0);
        EXPECT_DOUBLE_EQ(piece.duration, 1.0);
        // The split-off piece stays in the group of the layout it came from, unlike the inserts in
        // InsertsFromOneGroupShareOneFreshGroup.
        EXPECT_EQ(piece.group, std::optional<std::string>("g"));
        EXPECT_EQ(piece.kind, user_layout());
        EXPECT_EQ(piece.id.size(), 36u);

        auto const& placed = timeline_patch(patches[1]);
        ASSERT_EQ(placed.segments_minsert.size(), 1u);
        auto const& [layout_id, layout] = *placed.segments_minsert.begin();
        EXPECT_EQ(layout_id, layout.id);
        EXPECT_DOUBLE_EQ(layout.start, 2.0);
        EXPECT_DOUBLE_EQ(layout.duration, 2.0);
        EXPECT_TRUE(layout.edited);
        EXPECT_GT(layout.created_at, 0.0);

        auto const& selection = patches[2].kind.get_if<ProjectPatch>()->timeline_selection;
        ASSERT_TRUE(selection);
        EXPECT_EQ(*selection, (std::vector<TimelineSelection> { { .scene_id = "s", .segment_id = layout.id } }));
    }

    TEST_F(RangeEditTest, CoveredLayoutsGoAndTouchingOnesStay)
    {
        // "u" covers [1 s, 2 s) and "w" covers [2 s, 4 s), so the range [2 s, 4 s) touches the
        // first and covers the second exactly.
        put(scene(), segment("u", 1, 1, user_layout()));
        put(scene(), segment("w", 2, 2, user_layout()));
        ASSERT_TRUE(update_layout(range(2, 4), false));
        ASSERT_EQ(patches.size(), 2u); // not selected: no project patch
        auto const& cut = timeline_patch(patches[0]);
        EXPECT_EQ(cut.segments_mremove, std::vector<std::string> { "w" });
        EXPECT_TRUE(cut.segments_minsert.empty()); // "u" ends where the range starts
    }

    TEST_F(RangeEditTest, HeadAndTailOverlapsAreTrimmed)
    {
        // "u" covers [1 s, 3 s) and loses its end, keeping [1 s, 2 s). "w" covers [3.5 s, 5.5 s)
        // and loses its beginning, so it starts at 4 s with 5.5 - 4 = 1.5 s left.
        put(scene(), segment("u", 1, 2, user_layout()));
        put(scene(), segment("w", 3.5, 2, user_layout()));
        ASSERT_TRUE(update_layout(range(2, 4)));
        auto const& cut = timeline_patch(patches[0]);
        EXPECT_DOUBLE_EQ(cut.segments_minsert.at("u").duration, 1.0);
        EXPECT_DOUBLE_EQ(cut.segments_minsert.at("w").start, 4.0);
        EXPECT_DOUBLE_EQ(cut.segments_minsert.at("w").duration, 1.5);
    }

    // An empty range takes the bounds of the layout there, automatic or not.
    TEST_F(RangeEditTest, EmptyRangeUsesTheLayoutAtThatMoment)
    {
        // No user layout exists here, so the bounds 0 s to 6 s come from the automatic layout
        // under 3 s.
        ASSERT_TRUE(update_layout(range(3, 3)));
        ASSERT_EQ(patches.size(), 3u);
        auto const& layout = timeline_patch(patches[1]).segments_minsert.begin()->second;
        EXPECT_DOUBLE_EQ(layout.start, 0.0);
        EXPECT_DOUBLE_EQ(layout.duration, 6.0);

        // A scene without segments has no layout at 1.5 s to take bounds from. That is not an
        // error: the call succeeds, adds no patch and logs one line.
        Project empty;
        add_scene(empty, "s");
        patches.clear();
        CapturedLog log;
        auto timeline = resolve(empty);
        ASSERT_TRUE(update_layout_for_range(
            empty, "p", timeline.layout_segments, range(1.5, 1.5), SceneTimelineSegmentKind::Layout {}, patches, true));
        EXPECT_TRUE(patches.empty());
        ASSERT_EQ(log.lines().size(), 1u);
        // The time is logged in ticks and in seconds: at 10000 ticks per second, 1.5 s is 15000.
        EXPECT_NE(log.lines()[0].find("No segment found at time: 15000 (1.5s)"), std::string::npos);
    }

    // Every scene gets a patch; a start on a boundary lands at 0 s of the
    // later scene.
    TEST_F(RangeEditTest, EveryScenePatchedAndBoundaryStartsGoToTheLaterScene)
    {
        // On the project's timeline "s" takes [0 s, 6 s), "t" [6 s, 8 s) and "u" [8 s, 10 s); "u"
        // is a scene here, not a layout.
        put(add_scene(project, "t"), segment("clip", 0, 2, screen_clip()));
        put(add_scene(project, "u"), segment("clip", 0, 2, screen_clip()));
        ASSERT_TRUE(update_layout(range(6, 7)));
        // Three cut patches, one for each scene even where there is nothing to cut, then the new
        // layout and the selection.
        ASSERT_EQ(patches.size(), 5u);
        EXPECT_EQ(scene_of(patches[0]), "s");
        EXPECT_EQ(scene_of(patches[1]), "t");
        EXPECT_EQ(scene_of(patches[2]), "u");
        // 6 s is both the end of "s" and the start of "t"; the new layout goes to "t".
        EXPECT_EQ(scene_of(patches[3]), "t");
        EXPECT_DOUBLE_EQ(timeline_patch(patches[3]).segments_minsert.begin()->second.start, 0.0);
    }

    TEST_F(RangeEditTest, ZoomsAreCutAndTheNewOneIsSelected)
    {
        put(scene(), segment("z", 0, 3, screen_zoom()));
        auto timeline = resolve(project);
        ASSERT_TRUE(create_screen_zoom_for_range(
            project, "p", timeline.screen_zoom_segments, range(1, 2), screen_zoom(), patches));
        ASSERT_EQ(patches.size(), 3u);
        // "z" covers [0 s, 3 s) and the new zoom [1 s, 2 s), so "z" keeps its first second under
        // its own id.
        EXPECT_DOUBLE_EQ(timeline_patch(patches[0]).segments_minsert.at("z").duration, 1.0);
        EXPECT_TRUE(patches[2].kind.get_if<ProjectPatch>()->timeline_selection);

        // Emptied so that the last check shows that the failing call added nothing. `timeline` can
        // be used again because the patches were not applied to the project.
        patches.clear();
        auto missing = create_screen_zoom_for_range(project, "p", timeline.screen_zoom_segments,
            TimelineRange { relative("x", 0), absolute(1), std::nullopt }, screen_zoom(), patches);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Scene not found x");
        EXPECT_TRUE(patches.empty());
    }

    // Takes start and duration in ticks, 10000 to the second, while `segment` takes seconds.
    // `source` names the existing segment the change derives from; for updates and removals the
    // tests pass the segment's own id.
    timeline_ops::SegmentChange change(timeline_ops::ChangeKind kind, std::string id, std::string_view source,
        std::int64_t start, std::int64_t duration)
    {
        timeline_ops::TickSegment record;
        record.id = std::move(id);
        record.source_id = source;
        record.start = Ticks(start);
        record.duration = Ticks(duration);
        return { kind, record };
    }

    TEST(SegmentChangesTest, TooShortUpdatesRemoveAndTooShortInsertsAreDropped)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        put(scene, segment("a", 0, 1, screen_clip()));
        put(scene, segment("b", 1, 1, screen_clip()));
        using timeline_ops::ChangeKind;
        // Nine ticks, 0.9 ms, is too short for a segment: the update of "a" turns into a removal
        // and the insert of "n" vanishes. "b" keeps 5000 ticks, 0.5 s, and stays an update.
        std::vector<timeline_ops::SegmentChange> changes { change(ChangeKind::Update, "a", "a", 0, 9),
            change(ChangeKind::Insert, "n", "a", 100, 9), change(ChangeKind::Update, "b", "b", 10000, 5000),
            change(ChangeKind::Remove, "a", "a", 0, 0) };
        // Set afterwards because `change` has no parameter for it; 2500 ticks come out as 0.25 s
        // in the clip.
        changes[2].segment.clip_start = Ticks(2500);
        PatchList patches;
        ASSERT_TRUE(apply_segment_changes("p", scene, changes, patches));
        ASSERT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches[0].scope, Scope(SceneTimelineScope { .scene_id = "s", .project_id = "p" }));
        auto const& patch = timeline_patch(patches[0]);
        // "a" is listed twice, once for the update that became a removal and once for the explicit
        // one; removals are not merged.
        EXPECT_EQ(patch.segments_mremove, (std::vector<std::string> { "a", "a" }));
        ASSERT_EQ(patch.segments_minsert.size(), 1u);
        auto const& b = patch.segments_minsert.at("b");
        EXPECT_DOUBLE_EQ(b.duration, 0.5);
        EXPECT_DOUBLE_EQ(std::get<SceneTimelineSegmentKind::VideoClip>(b.kind.value).clip_start, 0.25);

        PatchList none;
        // One second is long enough to keep, so the call fails because the scene has no segment
        // "x" to update, and the list stays empty.
        auto missing = std::vector { change(ChangeKind::Update, "x", "x", 0, 10000) };
        EXPECT_FALSE(apply_segment_changes("p", scene, missing, none));
        EXPECT_TRUE(none.empty());
    }

    TEST(SegmentChangesTest, InsertsFromOneGroupShareOneFreshGroup)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        put(scene, segment("a", 0, 1, screen_clip(), "g"));
        put(scene, segment("b", 0, 1, camera_clip(), "g"));
        put(scene, segment("c", 0, 1, camera_clip(), "h"));
        using timeline_ops::ChangeKind;
        // The groups follow from the sources: "a" and "b" are both in "g", while "c" is in "h".
        std::vector<timeline_ops::SegmentChange> changes { change(ChangeKind::Insert, "a2", "a", 0, 10000),
            change(ChangeKind::Insert, "b2", "b", 0, 10000), change(ChangeKind::Insert, "c2", "c", 0, 10000) };
        PatchList patches;
        ASSERT_TRUE(apply_segment_changes("p", scene, changes, patches));
        auto const& inserted = timeline_patch(patches[0]).segments_minsert;
        auto group = inserted.at("a2").group;
        ASSERT_TRUE(group);
        // Reusing "g" would tie the inserted segments to the originals, so that selecting one of
        // them would select the others as well.
        EXPECT_NE(*group, "g");
        EXPECT_EQ(inserted.at("b2").group, group);
        EXPECT_NE(inserted.at("c2").group, group);
        EXPECT_EQ(inserted.at("a2").id, "a2");
        EXPECT_GT(inserted.at("a2").created_at, 0.0);
    }

    TEST(SelectionUpdateTest, ZoomUpdatesResetOrReplaceEachField)
    {
        Project project;
        auto& scene = add_scene(project, "s");
        put(scene, segment("z", 0, 1, screen_zoom()));
        // A zoom segment that carries no zoom settings yet; the update has to create them.
        put(scene, segment("bare", 0, 1, SceneTimelineSegmentKind::ScreenZoom {}));
        put(scene, segment("clip", 0, 1, screen_clip()));
        add_scene(project, "t");
        std::vector<TimelineSelection> selection { { .scene_id = "s", .segment_id = "z" },
            { .scene_id = "s", .segment_id = "bare" }, { .scene_id = "s", .segment_id = "clip" } };

        ScreenZoomUpdate update;
        update.zoom_factor = 3.0;
        // Set together with a new factor to show which one wins: the reset does, so the factor
        // ends up unset instead of 3.0.
        update.reset_zoom_factor = true;
        update.focus_point = ScreenZoomFocusPoint(ScreenZoomFocusPoint::Cursor {});
        PatchList patches;
        update_screen_zooms_for_selection(project, "p", selection, update, patches);
        // Scene "t" gets a patch although nothing in it is selected.
        ASSERT_EQ(patches.size(), 2u); // one per scene
        auto const& inserted = timeline_patch(patches[0]).segments_minsert;
        ASSERT_EQ(inserted.size(), 2u); // the clip is left alone
        // Fails by exception if the segment was not inserted or is no zoom. The settings are
        // dereferenced unchecked, so the update must have filled them in, for "bare" too.
        auto zoom_of = [&](std::string const& id) {
            return *std::get<SceneTimelineSegmentKind::ScreenZoom>(inserted.at(id).kind.value).screen_zoom;
        };
        EXPECT_EQ(zoom_of("z"), (ScreenZoom { std::nullopt, update.focus_point }));
        EXPECT_EQ(zoom_of("bare"), (ScreenZoom { std::nullopt, update.focus_point }));

        LayoutUpdate reset;
        reset.layout_kind = LayoutKind(LayoutKind::ScreenFullscreen {});
        put(scene, segment("u", 0, 1, user_layout()));
        // The zooms and the clip stay selected beside "u", so the layout update is given a mixed
        // selection.
        selection.push_back({ .scene_id = "s", .segment_id = "u" });
        patches.clear();
        update_layouts_for_selection(project, "p", selection, reset, patches);
        auto const& layout = timeline_patch(patches[0]).segments_minsert.at("u");
        EXPECT_EQ(std::get<SceneTimelineSegmentKind::Layout>(layout.kind.value).layout_kind, reset.layout_kind);
    }

}
}
