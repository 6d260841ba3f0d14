// Patch builders: what a command handler records and commits.

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using testing::small_store;

    Scene scene_named(std::string id)
    {
        Scene scene;
        scene.id = std::move(id);
        return scene;
    }

    // A builder collects changes without touching the store. Setting a field or inserting a key
    // again overwrites the earlier entry, while removals are appended call by call.
    TEST(BuilderTest, RecordingRules)
    {
        auto const store = small_store();
        auto const& project = store.root.projects.at("p");
        PatchList list;

        ProjectPatchBuilder builder(project, ProjectScope { "p" });
        builder.set_name("first").set_name("second");
        builder.insert_scenes("new", scene_named("one")).insert_scenes("new", scene_named("two"));
        // A removal reads the project as it was opened: a missing key, or a key
        // that exists only as a pending insertion, records nothing.
        builder.remove_scenes("missing").remove_scenes("new");
        // Both calls are kept, since the project as opened still holds "s". The repeated key does
        // no harm when applied, because a removal that finds nothing is ignored.
        builder.remove_scenes("s").remove_scenes("s");
        builder.set_active_scene(std::nullopt);
        builder.commit(list);

        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].scope, Scope(ProjectScope { "p" }));
        auto const* patch = list[0].kind.get_if<ProjectPatch>();
        ASSERT_NE(patch, nullptr);
        EXPECT_EQ(patch->name, "second");
        ASSERT_EQ(patch->scenes_minsert.size(), 1u);
        EXPECT_EQ(patch->scenes_minsert.at("new").id, "two");
        EXPECT_EQ(patch->scenes_mremove, (std::vector<std::string> { "s", "s" }));
        // Clearing a field is recorded as a present outer value with an empty inner one; the
        // untouched id has no outer value at all.
        ASSERT_TRUE(patch->active_scene.has_value());
        EXPECT_FALSE(patch->active_scene->has_value());
        EXPECT_FALSE(patch->id);
    }

    TEST(BuilderTest, CommitsAppendInOrderAndApplyAsRecorded)
    {
        auto store = small_store();
        // Builders read this root, and commits only add to the list, so the second scene builder
        // still sees the scene as it was before the first.
        auto const& root = store.root;
        PatchList list;

        // Nothing recorded: the list still grows by one empty patch.
        SceneTimelinePatchBuilder(root.projects.at("p").scenes.at("s").timeline, SceneTimelineScope { "s", "p" })
            .commit(list);
        // Two builders for one entity: two patches with equal scopes, in order.
        ScenePatchBuilder first(root.projects.at("p").scenes.at("s"), SceneScope { "s", "p" });
        // Key "t" exists in the opened scene, so the removal is recorded beside the insertion.
        // Insertions are applied before removals, which is why the key ends up gone.
        first.insert_takes("t", Take {}).remove_takes("t");
        first.commit(list);
        ScenePatchBuilder second(root.projects.at("p").scenes.at("s"), SceneScope { "s", "p" });
        second.set_name("Intro");
        second.commit(list);

        ASSERT_EQ(list.size(), 3u);
        EXPECT_TRUE(is_empty(*list[0].kind.get_if<SceneTimelinePatch>()));
        EXPECT_EQ(list[1].scope, list[2].scope);

        // Numbering continues from the store's current sequence, as apply_records refuses a gap.
        auto records = number_patches(store.patch_sequence, share_patches(std::move(list)));
        ASSERT_TRUE(records);
        ASSERT_TRUE(store.apply_records(*records));
        auto const& scene = store.root.projects.at("p").scenes.at("s");
        // Inserted and removed in one patch, a key that existed is gone.
        EXPECT_FALSE(scene.takes.contains("t"));
        EXPECT_EQ(scene.name, "Intro");
        // The empty patch takes a number like the other two, so three records move the sequence
        // from 0 to 3.
        EXPECT_EQ(store.patch_sequence, 3u);
    }

    TEST(BuilderTest, ScopeOfASingleEntityNeedsNoIds)
    {
        Store store;
        PatchList list;
        AppPatchBuilder(store.root.app).set_wizard_dialog(WizardDialog {}).commit(list);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].scope, Scope(AppScope {}));
    }

    // Committing ends a builder's life even when nothing was recorded. The death test runs the
    // lambda in a child process, so the fatal exit with code 101 does not stop the other tests.
    TEST(BuilderDeathTest, UseAfterCommitIsFatal)
    {
        auto const store = small_store();
        auto use_after_commit = [&] {
            PatchList list;
            TakePatchBuilder builder(
                store.root.projects.at("p").scenes.at("s").takes.at("t"), TakeScope { "s", "t", "p" });
            builder.commit(list);
            builder.set_started_at(1.0);
        };
        EXPECT_EXIT(use_after_commit(), ::testing::ExitedWithCode(101), "patch is None");
    }

}
}
