// Where a generic patch applies, by its kind and the ids of its scope.

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using testing::small_store;

    // Each patch sets one field so that the test sees where it landed.
    TEST(ScopeTest, LookupTable)
    {
        // One row gives a patch, the scope it is sent under and whether it should find a target in
        // the fixture's tree.
        struct Case {
            char const* name;
            PatchKind patch;
            Scope scope;
            bool applies;
        };
        TeleprompterPatch teleprompter;
        teleprompter.font_size = 20.0;
        SettingsPatch settings;
        settings.loaded = true;
        NotificationPatch notification;
        notification.closed = true;
        ProjectPatch project;
        project.closing = true;
        ScenePatch scene;
        // The field is nullable, so emplace fills the outer optional with a name; an empty inner
        // optional would clear the name instead.
        scene.name.emplace("named");
        TakePatch take;
        take.started_at = 3.0;
        ClipPatch clip;
        clip.start_offset = 2.0;
        SceneTimelinePatch timeline;
        // Removes the segment that the fixture contains. Naming an absent one would leave the tree
        // unchanged and fail the check that an applied patch shows.
        timeline.segments_mremove = { "g" };
        ProjectLoadingSessionPatch session;
        session.status = ProjectLoadingSessionStatus::Error { "x" };
        MediaPatch media;
        media.source = "cam";
        PlaybackPatch playback;
        playback.time = 1.5;

        // A wider patch accepts a narrower scope as long as the ids it needs are there: a project
        // patch works under a scene scope, as that carries a project id. The reverse fails, since
        // a take scope has no clip id for a clip patch. Root, settings and teleprompter patches
        // need no id at all.
        Case const cases[] = {
            { "root patch under any scope", RootPatch {}, ProjectScope { "nowhere" }, true },
            { "settings patch under a project scope", settings, ProjectScope { "p" }, true },
            { "teleprompter patch under a missing clip scope", teleprompter, ClipScope { "x", "x", "x", "x" }, true },
            { "notification that exists", notification, NotificationScope { "n" }, true },
            { "notification that no longer exists", notification, NotificationScope { "gone" }, false },
            { "notification patch under a source scope", notification, SourceScope { "src" }, false },
            { "project patch under a scene scope", project, SceneScope { "s", "p" }, true },
            { "project patch under a scope without a project", project, AppScope {}, false },
            { "project that is not open", project, ProjectScope { "q" }, false },
            { "scene id missing from the project", scene, SceneScope { "nope", "p" }, false },
            { "scene patch under a take scope", scene, TakeScope { "s", "t", "p" }, true },
            { "take patch under a clip scope", take, ClipScope { "c", "p", "s", "t" }, true },
            { "take patch whose take is missing", take, TakeScope { "s", "nope", "p" }, false },
            { "clip patch under a take scope", clip, TakeScope { "s", "t", "p" }, false },
            { "clip patch under its clip scope", clip, ClipScope { "c", "p", "s", "t" }, true },
            { "timeline patch under a segment scope whose segment is missing", timeline,
                SceneTimelineSegmentScope { "s", "missing", "p" }, true },
            { "loading session patch under a project scope", session, ProjectScope { "p" }, false },
            { "loading session under its own scope", session, ProjectLoadingSessionScope { "l" }, true },
            { "media patch under a project scope", media, ProjectScope { "p" }, false },
            { "media patch under its media scope", media, MediaScope { "m", "p" }, true },
            { "playback patch under a render target scope", playback, RenderTargetScope { "p" }, true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Each row gets its own store, so a patch that fails to restore cannot disturb the
            // next row.
            auto store = small_store();
            auto const before = store;
            GenericPatch patch(c.patch, c.scope);
            auto inverse = Store::apply_patch(store.root, patch);
            EXPECT_EQ(inverse.has_value(), c.applies);
            if (!inverse) {
                // A patch without a target must leave the whole tree as it was, and with no
                // inverse there is nothing more to test.
                EXPECT_EQ(store, before);
                continue;
            }
            // The inverse keeps the scope as the patch carried it.
            EXPECT_EQ(inverse->scope, c.scope);
            // Same alternative of the variant: a clip patch is undone by a clip patch, for
            // example.
            EXPECT_EQ(inverse->kind.index(), c.patch.index());
            // The root patch in the table sets no field, so it applies and gives an inverse but
            // leaves the tree equal to the copy.
            if (c.patch != PatchKind { RootPatch {} }) {
                EXPECT_NE(store, before);
            }
            // Undoing goes through the same function as any other patch, so the kept scope must
            // lead back to the same entity.
            ASSERT_TRUE(Store::apply_patch(store.root, *inverse));
            EXPECT_EQ(store, before);
        }
    }

    // The inverse holds the value from before the patch, here the starting size 16.0, and not the
    // one just set.
    TEST(ScopeTest, TeleprompterInverseCarriesThePreviousSize)
    {
        auto store = small_store();
        TeleprompterPatch patch;
        patch.font_size = 20.0;
        auto inverse = Store::apply_patch(store.root, GenericPatch(patch, TeleprompterScope {}));
        ASSERT_TRUE(inverse);
        EXPECT_EQ(store.root.teleprompter.font_size, 20.0);
        EXPECT_EQ(inverse->kind.get_if<TeleprompterPatch>()->font_size, 16.0);

        // An empty patch still returns an inverse, one without any field set. No inverse therefore
        // means "target not found" and not "nothing to change".
        auto empty = Store::apply_patch(store.root, GenericPatch(TeleprompterPatch {}, TeleprompterScope {}));
        ASSERT_TRUE(empty);
        EXPECT_FALSE(empty->kind.get_if<TeleprompterPatch>()->font_size);
    }

    // The accessors return pointers and give null where the scope's variant has no such id, so
    // callers must test them before use.
    TEST(ScopeTest, IdAccessors)
    {
        // The ids go in by position as clip, project, scene, take, which is not the order of
        // nesting. The four checks below would catch a mix-up.
        Scope const clip = ClipScope { "c", "p", "s", "t" };
        ASSERT_TRUE(clip.project_id() && clip.scene_id() && clip.take_id() && clip.clip_id());
        EXPECT_EQ(*clip.project_id(), "p");
        EXPECT_EQ(*clip.scene_id(), "s");
        EXPECT_EQ(*clip.take_id(), "t");
        EXPECT_EQ(*clip.clip_id(), "c");
        Scope const media = MediaScope { "m", "p" };
        EXPECT_EQ(*media.project_id(), "p");
        EXPECT_EQ(media.scene_id(), nullptr);
        EXPECT_EQ(Scope { SettingsScope {} }.project_id(), nullptr);
        // Same ids, different variants: different scopes.
        EXPECT_NE(Scope(SceneScope { "s", "p" }), Scope(SceneTimelineScope { "s", "p" }));
    }

}
}
