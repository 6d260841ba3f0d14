// Timeline commands end to end: through the manager, the routing and a
// project handler that serves the timeline kinds.

#include "support.hpp"
#include "timeline_fixture.hpp"

#include <zevrat/store_manager/timeline_commands.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;
    using commands::CommandKind;
    using commands::GenericCommand;

    // Overrides the project hook alone and hands the command to handle_timeline_command, which
    // reads the project as const and writes its changes into `patches`.
    class TimelineProjectHandler final : public StoreHandlers {
    public:
        Result<void> project(Project const& project, Root const&, ProjectScope const& scope,
            GenericCommand const& command, PatchList& patches) override
        {
            auto handled = handle_timeline_command(project, scope.project_id, command, patches);
            // Passes a failure on as the handler's own error, so that its text reaches the caller
            // of handle_command, where ErrorsFailTheCommandAndChangeNothing reads it.
            if (!handled)
                return std::move(handled).error();
            return {};
        }
    };

    struct TimelineCommandTest : ::testing::Test {
        std::unique_ptr<rt::Runtime> runtime = current_thread();
        StoreManager manager { StoreManager::update_capacity, std::make_shared<TimelineProjectHandler>() };

        // Fills scene "s" before creating the project, so the segments arrive with the one create
        // command and leave no step that a test's undo could take back.
        TimelineCommandTest()
        {
            Project project;
            project.id = "p";
            auto& scene = add_scene(project, "s");
            put(scene, segment("clip", 0, 6, screen_clip(), "g"));
            put(scene, segment("cam", 0, 6, camera_clip(), "g"));
            put(scene, segment("u", 1, 4, user_layout()));
            // Runs without a scope because project "p", the default scope of `run`, does not exist
            // until this command has applied.
            EXPECT_TRUE(run(CommandKind::ProjectCreate { project }, std::nullopt));
        }

        Result<void> run(CommandKind kind, std::optional<Scope> scope = Scope(ProjectScope { "p" }))
        {
            return runtime->block_on(manager.handle_command(store_manager::make_page_command(std::move(kind), std::move(scope))));
        }

        // Returns a copy taken from a fresh snapshot, so a value kept as `before` does not follow
        // later commands.
        Project project() { return runtime->block_on(manager.snapshot()).root.projects.at("p"); }
    };

    TEST_F(TimelineCommandTest, LayoutRangeEditAppliesSelectsAndUndoes)
    {
        auto before = project();
        ASSERT_TRUE(run(CommandKind::ProjectTimelineLayoutUpdateForRange {
            range(2, 4), LayoutKind(LayoutKind::ScreenFullscreen {}), std::nullopt }));
        auto after = project();
        auto const& segments = after.scenes.at("s").timeline.segments;
        // "u" covers [1 s, 5 s), so cutting out [2 s, 4 s) leaves its head, a new tail piece and
        // the new layout; with "clip" and "cam" that makes five.
        ASSERT_EQ(segments.size(), 5u);
        EXPECT_DOUBLE_EQ(segments.at("u").duration, 1.0);
        ASSERT_EQ(after.timeline_selection.size(), 1u);
        // The new layout's id is generated, so the selection is the way to find it.
        auto const& placed = segments.at(after.timeline_selection[0].segment_id);
        EXPECT_DOUBLE_EQ(placed.start, 2.0);
        EXPECT_EQ(placed.kind,
            SceneTimelineSegmentKind(SceneTimelineSegmentKind::Layout { LayoutKind(LayoutKind::ScreenFullscreen {}) }));

        ASSERT_TRUE(runtime->block_on(manager.undo("p")));
        // One undo has to take back the cut, the new layout and the selection together, since
        // whole projects are compared.
        EXPECT_EQ(project(), before);
    }

    // The same layout over the same range again changes nothing: one undo
    // takes the first edit back, and a second finds nothing to undo.
    TEST_F(TimelineCommandTest, TheSameLayoutOverTheSameRangeAddsNoStep)
    {
        auto before = project();
        CommandKind::ProjectTimelineLayoutUpdateForRange same {
            range(2, 4), LayoutKind(LayoutKind::ScreenFullscreen {}), std::nullopt };
        ASSERT_TRUE(run(same));
        auto once = project();
        ASSERT_TRUE(run(same));
        // Segment ids are part of the comparison, so replacing the layout with an equal one under
        // a new id would fail here too.
        EXPECT_EQ(project(), once) << "the repeat changed the timeline";
        ASSERT_TRUE(runtime->block_on(manager.undo("p")));
        // Had the repeat recorded a step, this single undo would have taken back that step and
        // left the first edit in place.
        EXPECT_EQ(project(), before);
        (void)runtime->block_on(manager.undo("p"));
        EXPECT_EQ(project(), before) << "the repeat left a step to undo";
    }

    TEST_F(TimelineCommandTest, ErrorsFailTheCommandAndChangeNothing)
    {
        auto before = project();
        // The range starts relative to scene "x", which the project lacks, so it cannot be
        // resolved to a time.
        auto missing = run(CommandKind::ProjectTimelineScreenZoomCreateForRange {
            TimelineRange { relative("x", 0), absolute(1), std::nullopt }, ScreenZoom {} });
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(), "Scene not found x");
        EXPECT_EQ(project(), before);
    }

    TEST_F(TimelineCommandTest, SelectionUpdateExpandsGroupsUnlessPrevented)
    {
        std::vector<TimelineSelection> one { { .scene_id = "s", .segment_id = "clip" } };
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionUpdate { one, std::nullopt }));
        // "clip" shares group "g" with "cam", so selecting one selects both; the `true` passed
        // below keeps the selection as given.
        EXPECT_EQ(project().timeline_selection.size(), 2u);
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionUpdate { one, true }));
        EXPECT_EQ(project().timeline_selection, one);
    }

}
}
