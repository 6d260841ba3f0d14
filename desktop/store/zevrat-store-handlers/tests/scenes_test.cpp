// Scene commands: order keys, focus, split and merge, and the failures that
// must leave the store and the history as they were.

#include "fixture.hpp"

#include <zevrat/store_core/sequence.hpp>

namespace zevrat::store_handlers::testing {
namespace {

    // Runs scene commands against small projects and compares the scenes, their order, the active
    // scene and the patches with exact expected values. A test uses the project the fixture
    // already holds or opens its own under another id, sends the command with run or patches_of,
    // and then takes a new snapshot, since an earlier copy does not follow the store. The helper
    // below lists scene ids in order, so placement can be checked without fixing the text of new
    // keys. The failure table shares one store across its rows, so each row depends on the earlier
    // ones having left it unchanged.
    std::vector<std::string> order(Project const& project)
    {
        std::vector<std::string> ids;
        for (auto const* scene : scenes_in_order(project))
            ids.push_back(scene->id);
        return ids;
    }

    TEST_F(HandlersTest, MoveGivesNewKeysToTheListedScenesOnly)
    {
        Project project = new_project();
        project.id = "m";
        add_scene(project, "A", "a");
        add_scene(project, "Y", "b");
        add_scene(project, "Z", "c");
        add_scene(project, "X", "d");
        open(project);
        Scope scope = ProjectScope { "m" };
        // The last field is the "after" anchor here, whereas ProjectSceneCreate takes that anchor
        // first. X and Y must land in the order of the list, not in their old order Y, X, so both
        // get keys between "a" and "c".
        EXPECT_EQ(patches_of(CommandKind::ProjectScenesMove { { "X", "Y" }, std::nullopt, "A" }, scope),
            (Patches { "Scene:X", "Scene:Y" }));
        // The local variable hides the fixture's method of the same name, hence this->.
        auto after = this->project("m");
        EXPECT_EQ(order(after), (std::vector<std::string> { "A", "X", "Y", "Z" }));
        EXPECT_EQ(after.scenes.at("A").seq.value, "a");
        EXPECT_EQ(after.scenes.at("Z").seq.value, "c");
    }

    TEST_F(HandlersTest, CreatePlacesAndFocuses)
    {
        Scene scene;
        scene.id = "N";
        // The place must come from the anchor, whatever key the caller sends.
        scene.seq.value = "ignored";
        ASSERT_TRUE(run(CommandKind::ProjectSceneCreate { scene, "A", std::nullopt, std::nullopt }));
        auto after = project();
        EXPECT_EQ(order(after), (std::vector<std::string> { "A", "N", "B", "C" }));
        EXPECT_EQ(after.active_scene, "N");

        scene.id = "M";
        // The second anchor means "before", so M goes ahead of A. The final true leaves the focus
        // on N; the first call left that flag out and the new scene took the focus.
        ASSERT_TRUE(run(CommandKind::ProjectSceneCreate { scene, std::nullopt, "A", true }));
        after = project();
        EXPECT_EQ(order(after).front(), "M");
        EXPECT_EQ(after.active_scene, "N");
    }

    TEST_F(HandlersTest, DeleteHandsTheFocusOn)
    {
        struct Case {
            std::string_view name;
            std::optional<std::string> active;
            std::string deleted;
            std::optional<std::string> expected;
        };
        Case const cases[] = {
            { "to the previous scene", "B", "B", "A" },
            { "to the next scene from the first", "A", "A", "B" },
            { "an inactive scene leaves it", "C", "A", "C" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Reopening a fresh sample under the same id undoes the previous row's deletion: the
            // second row expects the focus on B, which the first row deleted.
            Project project = sample_project();
            project.id = "d";
            project.active_scene = c.active;
            open(project);
            ASSERT_TRUE(run(CommandKind::ProjectSceneDelete {}, scene_scope(c.deleted, "d")));
            auto after = this->project("d");
            EXPECT_FALSE(after.scenes.contains(c.deleted));
            EXPECT_EQ(after.active_scene, c.expected);
        }
        // With a single scene there is no neighbour on either side, so the focus must end up empty
        // rather than name the deleted scene.
        Project single = new_project();
        single.id = "d";
        add_scene(single, "S", "s");
        single.active_scene = "S";
        open(single);
        ASSERT_TRUE(run(CommandKind::ProjectSceneDelete {}, scene_scope("S", "d")));
        EXPECT_EQ(project("d").active_scene, std::nullopt);
    }

    TEST_F(HandlersTest, NeighbourFocusMovesTheCaret)
    {
        ASSERT_TRUE(run(CommandKind::ProjectMoveToEndOfPreviousScene {}, scene_scope("B")));
        auto after = project();
        EXPECT_EQ(after.active_scene, "A");
        // Both ends are equal, so this is a caret and not a selected range.
        EXPECT_EQ(after.scenes.at("A").script->selection, (rich_text::Selection { 12, 12 }));
        // A has no scene before it, which gives no patches; a merge from the same place is an
        // error instead.
        EXPECT_EQ(patches_of(CommandKind::ProjectMoveToEndOfPreviousScene {}, scene_scope("A")), Patches {});
    }

    // 'Hello' (with the takes and the timeline) goes under the new id, 'world'
    // stays under the old, active id; the clips of the moved take follow it in
    // every timeline, so each still resolves.
    TEST_F(HandlersTest, SplitMovesTheTakesAndTheirClipsToTheNewId)
    {
        // The dialog and the timeline selection sit on the project, outside the scenes, and both
        // name scene A. They are set first so that the split has such references to rewrite.
        ASSERT_TRUE(run(CommandKind::ProjectTakePreviewDialogOpen { TakePreviewDialog { "A", "tA", "cA" } }));
        ASSERT_TRUE(run(CommandKind::ProjectTimelineSelectionUpdate { { { "A", "vA" } }, true }));
        // B gets a patch of its own because its timeline shows a clip of the take that moves, and
        // that clip must now name the new scene.
        auto patches = patches_of(CommandKind::ProjectSceneSplit { 6 }, scene_scope("A"));
        EXPECT_EQ(patches, (Patches { "Project", "SceneTimeline:B" }));

        // Ids are predictable in these tests, and the split is expected to draw the first one. A
        // step added above that draws an id would change this value.
        std::string const first = "00000000-0000-4000-8000-000000000001";
        auto after = project();
        EXPECT_EQ(order(after), (std::vector<std::string> { first, "A", "B", "C" }));
        EXPECT_EQ(after.active_scene, "A");
        auto const& head = after.scenes.at(first);
        auto const& tail = after.scenes.at("A");
        EXPECT_EQ(head.script->content, paragraph("Hello").content);
        EXPECT_EQ(tail.script->content, paragraph("world").content);
        EXPECT_TRUE(head.takes.contains("tA"));
        // The tail keeps the old id and the focus but none of the recorded material, so a
        // reference to A's take by the old id would no longer resolve.
        EXPECT_TRUE(tail.takes.empty());
        EXPECT_TRUE(tail.timeline.segments.empty());
        EXPECT_EQ(head.timeline.segments.size(), 3u);
        EXPECT_EQ(head.name, "Intro");
        EXPECT_EQ(tail.name, "Intro 2");
        EXPECT_TRUE(clips_resolve(after));
        EXPECT_EQ(after.take_preview_dialog, (TakePreviewDialog { first, "tA", "cA" }));
        EXPECT_EQ(after.timeline_selection, (std::vector<TimelineSelection> { { first, "vA" } }));

        // Position 0 is a quiet no-op, unlike -1 and 99 in FailuresChangeNothing, which are
        // errors.
        EXPECT_EQ(patches_of(CommandKind::ProjectSceneSplit { 0 }, scene_scope("C")), Patches {});
    }

    TEST_F(HandlersTest, MergeKeepsTheTakesOfTheMergedScene)
    {
        // B gets a known script so that the merged script can be counted: one paragraph from each
        // scene makes two.
        ASSERT_TRUE(run(CommandKind::ProjectSceneScriptUpdate { paragraph("Second") }, scene_scope("B")));
        auto patches = patches_of(CommandKind::ProjectSceneMergeWithPrevious {}, scene_scope("B"));
        EXPECT_EQ(patches, Patches { "Project" });
        auto after = project();
        EXPECT_EQ(order(after), (std::vector<std::string> { "A", "C" }));
        auto const& merged = after.scenes.at("A");
        EXPECT_EQ(merged.takes.size(), 3u);
        EXPECT_EQ(merged.script->content.size(), 2u);
        // The earlier scene survives with its own id and key, so C does not need a new key.
        EXPECT_EQ(merged.seq.value, "a");
        EXPECT_EQ(after.active_scene, "A");
        EXPECT_TRUE(clips_resolve(after));
    }

    // A merge rewrites the merged scene's clips shown in other timelines.
    TEST_F(HandlersTest, MergeRewritesClipsElsewhere)
    {
        Project project = sample_project();
        project.id = "r";
        // C now shows a clip of B's take, a reference that lies outside both scenes being merged.
        show(project.scenes.at("C"), "xB", "B", "tB", "cB", Track::Audio);
        open(project);
        EXPECT_EQ(patches_of(CommandKind::ProjectSceneMergeWithPrevious {}, scene_scope("B", "r")),
            (Patches { "Project", "SceneTimeline:C" }));
        auto after = this->project("r");
        EXPECT_TRUE(clips_resolve(after));
        auto const& clip
            = std::get<SceneTimelineSegmentKind::AudioClip>(after.scenes.at("C").timeline.segments.at("xB").kind.value);
        // The take now lives in A, so the clip must name A although it is still shown in C.
        EXPECT_EQ(clip.scene_id, "A");
    }

    TEST_F(HandlersTest, FailuresChangeNothing)
    {
        Scene scene;
        scene.id = "N";
        // The error is the full message and is compared exactly, so rewording a message breaks its
        // row.
        struct Case {
            std::string_view name;
            CommandKind kind;
            std::optional<Scope> scope;
            std::string_view error;
        };
        // The two bad split positions fail at different points: -1 at the integer conversion, 99
        // in the rich text split. The move lists the known scene B before the unknown q, so it
        // also shows that a partly valid list moves nothing.
        Case const cases[] = {
            { "negative split position", CommandKind::ProjectSceneSplit { -1 }, scene_scope("A"),
                "out of range integral type conversion attempted" },
            { "split past the end", CommandKind::ProjectSceneSplit { 99 }, scene_scope("A"),
                "Failed to split rich text at position: 99" },
            { "split of an unknown scene", CommandKind::ProjectSceneSplit { 1 }, scene_scope("Q"), "Scene not found" },
            { "merge of the first scene", CommandKind::ProjectSceneMergeWithPrevious {}, scene_scope("A"),
                "No previous scene to merge with" },
            { "move of an unknown scene", CommandKind::ProjectScenesMove { { "B", "q" }, std::nullopt, "A" },
                Scope(ProjectScope { "p" }), "Scene q not found" },
            { "create without an anchor", CommandKind::ProjectSceneCreate { scene, std::nullopt, std::nullopt, {} },
                Scope(ProjectScope { "p" }), "Unable to generate lseq for sequence" },
            { "delete without a scene scope", CommandKind::ProjectSceneDelete {}, Scope(ProjectScope { "p" }),
                "Expected a scene scope" },
            { "take delete in a scene scope", CommandKind::TakeDelete {}, scene_scope("A"),
                "No take id in scope for take delete command" },
            { "take delete without a scene id", CommandKind::TakeDelete {}, Scope(ProjectScope { "p" }),
                "No scene id in scope for take delete command" },
        };
        // One snapshot serves all rows, so a change leaked by one row also shows up in those after
        // it.
        auto before = store();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = run(c.kind, c.scope);
            // This has to stop the test, because a successful result has no error to read on the
            // next line.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), c.error);
            EXPECT_EQ(store().root, before.root);
            // Neither records nor a history change left the store.
            EXPECT_FALSE(updates.try_recv());
        }
    }

    TEST_F(HandlersTest, UndoOfASplitRestoresTheTree)
    {
        auto before = project();
        ASSERT_TRUE(run(CommandKind::ProjectSceneSplit { 6 }, scene_scope("A")));
        ASSERT_TRUE(runtime->block_on(manager.undo("p")));
        // Comparing whole projects covers the removed new scene as well as the names, takes, clips
        // and focus that the split touched.
        EXPECT_EQ(project(), before);
    }

}
}
