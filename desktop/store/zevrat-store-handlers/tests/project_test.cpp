// The project handler's frame and its field, selection, take and dialog
// cases, run end to end through the store manager.

#include "fixture.hpp"

#include <zevrat/store/collections.hpp>

#include <limits>

namespace zevrat::store_handlers::testing {
namespace {

    // Records which entity handlers the routing reached.
    class TracingHandlers final : public StateHandlers {
    public:
        using StateHandlers::StateHandlers;

        // Notes the scene and then forwards to the real handler, so the command has its normal
        // effect. The id is pushed before the call, which means a scene counts as reached even if
        // its handler then fails.
        Result<void> scene(Scene const& scene, Root const& root, SceneScope const& scope, GenericCommand const& command,
            PatchList& patches) override
        {
            reached.push_back(scene.id);
            return StateHandlers::scene(scene, root, scope, command, patches);
        }

        // Grows over the whole life of the delegate, in call order, and is never reset between
        // commands.
        std::vector<std::string> reached;
    };

    // One command changes two levels: the media joins the project's media map and the take joins
    // scene C. The project's patch must be first in the list.
    TEST_F(HandlersTest, ProjectPatchesComeBeforeTheChildrens)
    {
        Take take;
        take.id = "tN";
        Media media;
        media.id = "m3";
        EXPECT_EQ(patches_of(CommandKind::TakeCreate { take, { media } }, scene_scope("C")),
            (Patches { "Project", "Scene:C" }));
        auto after = project();
        EXPECT_TRUE(after.medias.contains("m3"));
        EXPECT_TRUE(after.scenes.at("C").takes.contains("tN"));
    }

    // A case that appends nothing (no next scene after the last one) still
    // hands the command to the scene's handler.
    TEST(ProjectHandlerTest, ACaseThatAppendsNothingStillRunsTheChildren)
    {
        auto runtime = test_support::current_thread();
        // This test builds its own manager because the tracing delegate has to be installed at
        // construction. The test keeps its own shared pointer so that it can read `reached`
        // afterwards.
        auto handlers = std::make_shared<TracingHandlers>();
        store_manager::StoreManager manager { store_manager::StoreManager::update_capacity, handlers };
        GenericCommand create;
        create.kind = CommandKind::ProjectCreate { sample_project() };
        ASSERT_TRUE(runtime->block_on(manager.handle_command(std::move(create))));
        GenericCommand next;
        next.kind = CommandKind::ProjectMoveToStartOfNextScene {};
        next.scope = scene_scope("C");
        ASSERT_TRUE(runtime->block_on(manager.handle_command(std::move(next))));
        // Exactly one entry is expected over both commands, so creating the project must not route
        // to any scene, and the move must reach only the scene in its scope.
        EXPECT_EQ(handlers->reached, std::vector<std::string> { "C" });
    }

    // The project in the scope decides. Scene A exists in the sample project, but a scope that
    // names it inside the unopened "q" must not touch it.
    TEST_F(HandlersTest, AProjectThatIsNotOpenGivesNothing)
    {
        EXPECT_EQ(patches_of(CommandKind::ProjectNameUpdate { "x" }, Scope(ProjectScope { "q" })), Patches {});
        EXPECT_EQ(patches_of(CommandKind::ProjectSceneDelete {}, scene_scope("A", "q")), Patches {});
    }

    TEST_F(HandlersTest, SelectionCases)
    {
        auto sel = [](std::string scene, std::string segment) { return TimelineSelection { scene, segment }; };
        using Selection = std::vector<TimelineSelection>;
        struct Case {
            std::string_view name;
            Selection before;
            CommandKind kind;
            Selection expected;
        };
        // The add row traced: the list starts as aA; vA is new and is appended, its group mate aA
        // is already there and is not repeated, and vB is given twice but appended once, which
        // leaves aA, vA, vB. In the last row the entry L stands both first and last in the old
        // list, and a single xor removes both copies.
        Case const cases[] = {
            { "update with groups prevented keeps duplicates", {},
                CommandKind::ProjectTimelineSelectionUpdate { { sel("A", "vA"), sel("A", "vA") }, true },
                { sel("A", "vA"), sel("A", "vA") } },
            { "update without the flag expands groups", {},
                CommandKind::ProjectTimelineSelectionUpdate { { sel("A", "vA") }, std::nullopt },
                { sel("A", "vA"), sel("A", "aA") } },
            { "add skips entries already selected", { sel("A", "aA") },
                CommandKind::ProjectTimelineSelectionAdd { { sel("A", "vA"), sel("B", "vB"), sel("B", "vB") } },
                { sel("A", "aA"), sel("A", "vA"), sel("B", "vB") } },
            // vA was selected and aA was not: the test is against the old list,
            // so vA goes and aA (its group mate) comes, rather than both going.
            { "xor tests membership against the old list", { sel("A", "vA"), sel("B", "vB") },
                CommandKind::ProjectTimelineSelectionXor { { sel("A", "vA") } }, { sel("B", "vB"), sel("A", "aA") } },
            { "xor removes every equal entry", { sel("A", "L"), sel("B", "vB"), sel("A", "L") },
                CommandKind::ProjectTimelineSelectionXor { { sel("A", "L") } }, { sel("B", "vB") } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The starting selection is set with the flag that prevents group expansion, so it is
            // stored exactly as the row lists it, duplicates included. Without the flag a lone vA
            // would bring aA along and spoil the row. It also overwrites what the previous row
            // left behind.
            ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionUpdate { c.before, true }));
            ASSERT_TRUE(run(c.kind));
            EXPECT_EQ(project().timeline_selection, c.expected);
        }
    }

    TEST_F(HandlersTest, SelectAllTakesEverySegmentAndNothingWithoutSegments)
    {
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionSelectAll {}));
        // The count covers the segments of all the sample project's timelines, not those of one
        // scene.
        EXPECT_EQ(project().timeline_selection.size(), 5u);

        // The earlier selection of five entries must not survive: once the segments are gone,
        // selecting all has to leave an empty list, not the old one.
        ASSERT_TRUE(run(CommandKind::ProjectContentsDelete { false, true }));
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionSelectAll {}));
        EXPECT_EQ(project().timeline_selection, std::vector<TimelineSelection> {});
    }

    TEST_F(HandlersTest, ProjectFieldCases)
    {
        ASSERT_TRUE(run(CommandKind::AdviceCreate { Advice { .id = "ad" } }));
        // Closing an unknown advice is no error and still yields a project patch, yet the advice
        // that does exist must stay.
        EXPECT_EQ(patches_of(CommandKind::AdviceClose { "unknown" }), Patches { "Project" });
        EXPECT_TRUE(project().advices.contains("ad"));
        ASSERT_TRUE(run(CommandKind::AdviceClose { "ad" }));
        EXPECT_FALSE(project().advices.contains("ad"));

        ASSERT_TRUE(run(CommandKind::ProjectNameUpdate { "Renamed" }));
        // A payload of `std::nullopt` is a real value here: the field must end up empty, it is not
        // a request to leave it alone.
        ASSERT_TRUE(run(CommandKind::ProjectActiveEditPanelUpdate { std::nullopt }));
        ASSERT_TRUE(run(CommandKind::ProjectTimelineRangeUpdate { std::nullopt }));
        auto after = project();
        EXPECT_EQ(after.name, "Renamed");
        EXPECT_EQ(after.active_edit_panel, std::nullopt);
        EXPECT_EQ(after.timeline_range, std::nullopt);
    }

    // A render target without area never reaches the store, so no renderer
    // is started on it; the smallest real frame is taken.
    TEST_F(HandlersTest, RenderTargetWithoutAreaIsRefused)
    {
        struct Case {
            int width, height;
        };
        // The sizes break the rule in different ways. For -7 by -7 the product is 49, so a check
        // of the area alone would let it through; each side has to be tested by itself. The last
        // two sizes have just one bad side each.
        for (auto [width, height] : { Case { 0, 0 }, Case { -7, -7 }, Case { 0, 1080 }, Case { 1920, -1 } }) {
            SCOPED_TRACE(fmt::format("{}x{}", width, height));
            auto refused = run(CommandKind::ProjectRenderTargetUpdate { RenderTarget { std::nullopt, width, height } });
            ASSERT_TRUE(refused.is_error());
            EXPECT_EQ(refused.error().to_string(),
                fmt::format("Render target of {}x{} refused: its width and height must be positive", width, height));
            // A refusal must leave the previous target in place, and since nothing is stored, each
            // size is tried against the same 1920 by 1080.
            EXPECT_EQ(project().render_target.width, 1920);
            EXPECT_EQ(project().render_target.height, 1080);
        }
        ASSERT_TRUE(run(CommandKind::ProjectRenderTargetUpdate { RenderTarget { "tiny", 1, 1 } }));
        EXPECT_EQ(project().render_target.width, 1);
        EXPECT_EQ(project().render_target.height, 1);
    }

    TEST_F(HandlersTest, BatchBindingSkipsUnknownSources)
    {
        // The local variable hides the fixture's `project` method, which is why the method is
        // called through `this->` further down.
        Project project = sample_project();
        project.id = "s";
        for (auto id : { "s1", "s2" })
            project.sources[id].id = id;
        open(project);
        // The unknown source in the middle is skipped without stopping the batch, so s2 after it
        // is still handled. An entry with no source to bind also gets its patch, and the patches
        // keep the order of the request.
        auto patches = patches_of(CommandKind::ProjectSourceBindingBatchUpdate { {
                                      { .project_source = "s1", .source = "cam" },
                                      { .project_source = "gone", .source = "cam" },
                                      { .project_source = "s2", .source = std::nullopt },
                                  } },
            Scope(ProjectScope { "s" }));
        EXPECT_EQ(patches, (Patches { "ProjectSource:s1", "ProjectSource:s2" }));
        EXPECT_EQ(this->project("s").sources.at("s1").binded_source, "cam");
        // An empty batch appends nothing at all, not even an empty patch.
        EXPECT_EQ(
            patches_of(CommandKind::ProjectSourceBindingBatchUpdate { {} }, Scope(ProjectScope { "s" })), Patches {});
    }

    // Every scene gets its timeline patch, and the take's clip in another
    // scene's timeline goes too; then the scene's handler drops the take.
    TEST_F(HandlersTest, TakeDeleteClearsEveryTimeline)
    {
        // Scene C gets a timeline patch too, and the timeline patches come before the one that
        // removes the take from scene A.
        EXPECT_EQ(patches_of(CommandKind::TakeDelete {}, take_scope("A", "tA")),
            (Patches { "SceneTimeline:A", "SceneTimeline:B", "SceneTimeline:C", "Scene:A" }));
        auto after = project();
        EXPECT_FALSE(after.scenes.at("A").takes.contains("tA"));
        EXPECT_EQ(after.scenes.at("A").timeline.segments.size(), 1u); // the layout stays
        EXPECT_FALSE(after.scenes.at("B").timeline.segments.contains("xA"));
        // vB shares the timeline with the removed xA and must stay: only the segments that use the
        // deleted take go, not the whole timeline.
        EXPECT_TRUE(after.scenes.at("B").timeline.segments.contains("vB"));
        EXPECT_TRUE(clips_resolve(after));
    }

    TEST_F(HandlersTest, ContentsDeleteOnTwoScenes)
    {
        Project project = sample_project();
        project.id = "two";
        // Dropping C leaves two scenes, which keeps the expected patch list short while still
        // showing the order across scenes.
        project.scenes.erase("C");
        open(project);
        auto patches = patches_of(CommandKind::ProjectContentsDelete { true, true }, Scope(ProjectScope { "two" }));
        // With both flags set each scene gets two patches, and they are grouped by scene: both for
        // A come before both for B, after the single project patch for the medias.
        EXPECT_EQ(patches, (Patches { "Project", "Scene:A", "Scene:A", "Scene:B", "Scene:B" }));
        auto after = this->project("two");
        EXPECT_TRUE(after.medias.empty());
        for (auto const& [id, scene] : after.scenes) {
            EXPECT_TRUE(scene.takes.empty());
            EXPECT_TRUE(scene.timeline.segments.empty());
        }
        // Deleting contents empties takes, timelines and medias but must keep the script text.
        EXPECT_EQ(after.scenes.at("A").script, paragraph("Hello world"));
    }

    TEST_F(HandlersTest, StartOffsetsFollowTheirMedia)
    {
        // Clips that use m1 are found across scenes, in takes tA and tB2; each patch label names
        // the clip's take. Clips of other medias get no patch, and a media id that no clip uses
        // gives an empty list.
        EXPECT_EQ(patches_of(CommandKind::ClipStartOffsetUpdateAllForMedia { 1.5, "m1" }),
            (Patches { "Clip:tA", "Clip:tB2" }));
        EXPECT_EQ(find_clip(project(), "B", "tB2", "cB2")->start_offset, 1.5);
        EXPECT_EQ(patches_of(CommandKind::ClipStartOffsetUpdateAllForMedia { 1.5, "none" }), Patches {});
    }

    // An offset no clip can play from is refused with its reason; the clips
    // keep theirs. A media of unknown length bounds nothing.
    TEST_F(HandlersTest, StartOffsetsNoClipCanPlayAreRefused)
    {
        Project project = sample_project();
        project.id = "q";
        // The upper bound for offsets comes from the media's length, so the test sets one: with 12
        // s, offsets up to 12 are accepted.
        project.medias["m1"].duration = 12.0;
        open(project);
        // A known accepted offset is stored first, so that the check after each refusal can tell
        // an untouched clip from a changed one.
        ASSERT_TRUE(run(CommandKind::ClipStartOffsetUpdateAllForMedia { 2.0, "m1" }, Scope(ProjectScope { "q" })));
        struct Case {
            double offset;
            std::string reason;
        };
        std::string const not_seconds = "it must be a finite number of seconds, not negative";
        // The rows separate the two reasons. -5, NaN and infinity are not usable seconds whatever
        // the media's length. 1e300 is finite and positive, so it passes that test and fails only
        // on the length, as 12.5 does. NaN needs an explicit test, because every ordered
        // comparison with it is false and it would slip past both bounds.
        Case const cases[] = {
            { -5, not_seconds },
            { 1e300, "it is beyond the 12 s of media m1" },
            { 12.5, "it is beyond the 12 s of media m1" },
            { std::numeric_limits<double>::quiet_NaN(), not_seconds },
            { std::numeric_limits<double>::infinity(), not_seconds },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.offset);
            // Updates from opening the project and from the accepted offset must be out of the way
            // first; otherwise the check below that a refusal sends no patches would see them.
            drain();
            auto refused = run(CommandKind::ClipStartOffsetUpdateAllForMedia { c.offset, "m1" }, Scope(ProjectScope { "q" }));
            ASSERT_TRUE(refused.is_error());
            EXPECT_EQ(refused.error().to_string(), fmt::format("Start offset {} refused: {}", c.offset, c.reason));
            EXPECT_TRUE(received_patches(updates).empty());
            EXPECT_EQ(find_clip(this->project("q"), "B", "tB2", "cB2")->start_offset, 2.0);
        }
        // The bound is inclusive: exactly 12 s on a 12 s media is accepted, while 12.5 was
        // refused.
        ASSERT_TRUE(run(CommandKind::ClipStartOffsetUpdateAllForMedia { 12.0, "m1" }, Scope(ProjectScope { "q" })));
        // The same 1e300 that m1 refused goes through for m2, whose length is not known.
        ASSERT_TRUE(run(CommandKind::ClipStartOffsetUpdateAllForMedia { 1e300, "m2" }, Scope(ProjectScope { "q" })));
        EXPECT_EQ(find_clip(this->project("q"), "B", "tB", "cB")->start_offset, 1e300);
    }

    TEST_F(HandlersTest, DialogCases)
    {
        // With no preview dialog open there is nothing to update, so the command must not create
        // one.
        EXPECT_EQ(patches_of(CommandKind::ProjectTakePreviewDialogMainClipIdUpdate { "cA" }), Patches {});

        ASSERT_TRUE(run(CommandKind::ProjectTakePreviewDialogOpen { TakePreviewDialog { "A", "tA", std::nullopt } }));
        ASSERT_TRUE(run(CommandKind::ProjectTakePreviewDialogMainClipIdUpdate { "cA" }));
        // Updating the main clip fills in that one field; the scene and take given when the dialog
        // was opened stay.
        EXPECT_EQ(project().take_preview_dialog, (TakePreviewDialog { "A", "tA", "cA" }));

        // Unlike the preview dialog, the recovery dialog comes into being with its first media.
        // Later adds append without removing duplicates, so adding "a" three times leaves three
        // entries.
        ASSERT_TRUE(run(CommandKind::ProjectRecoveryDialogMediasAdd { { "a" } }));
        EXPECT_EQ(project().recovery_dialog, (RecoveryDialog { { "a" } }));
        ASSERT_TRUE(run(CommandKind::ProjectRecoveryDialogMediasAdd { { "a" } }));
        ASSERT_TRUE(run(CommandKind::ProjectRecoveryDialogMediasAdd { { "a" } }));
        EXPECT_EQ(project().recovery_dialog, (RecoveryDialog { { "a", "a", "a" } }));
        EXPECT_EQ(patches_of(CommandKind::ProjectRecoveryDialogClose {}), Patches { "Project" });
        EXPECT_EQ(project().recovery_dialog, std::nullopt);

        ASSERT_TRUE(run(CommandKind::ProjectExportTimelineDialogUpdate {
            ExportTimelineOptions { ExportTimelineFormat::OtherXML, true } }));
        EXPECT_EQ(project().export_timeline_dialog, (ExportTimelineDialog { ExportTimelineFormat::OtherXML, true }));
        // Options without export_layouts export none.
        ASSERT_TRUE(run(CommandKind::ProjectExportTimelineDialogUpdate {
            ExportTimelineOptions { ExportTimelineFormat::DaVinciXML, std::nullopt } }));
        EXPECT_EQ(project().export_timeline_dialog, (ExportTimelineDialog { ExportTimelineFormat::DaVinciXML, false }));
    }

    // Undo of a command with an interaction id restores the tree.
    TEST_F(HandlersTest, UndoRestoresTheTree)
    {
        auto before = project();
        ASSERT_TRUE(run(CommandKind::TakeDelete {}, take_scope("A", "tA")));
        // Guards the final comparison: if the delete had changed nothing, the tree would equal
        // `before` even with an undo that does nothing.
        ASSERT_NE(project(), before);
        // Undo is addressed by project id, and a single call must bring back the take together
        // with the segments removed from the timelines.
        ASSERT_TRUE(runtime->block_on(manager.undo("p")));
        EXPECT_EQ(project(), before);
    }

}
}
