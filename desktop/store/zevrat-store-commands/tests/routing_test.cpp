/*
 * Checks which handlers dispatch_command calls for a command and its scope, in what order, and
 * which patches come out. The recording handlers note each call as text, and a successful call
 * leaves a RecorderPatch with that text in active_take, so patches can be matched to calls by
 * position. Patches of other kinds come from the root step of the dispatch itself. The tests that
 * use scopes build the same small tree, so each id in an expected call can be traced to an entry
 * made there.
 */
#include <zevrat/store_commands/testing/recording_handlers.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevrat::store_commands {
namespace {

    using namespace testing;
    using commands::CommandKind;
    using commands::GenericCommand;

    // Builds the tree from the inside out, because each assignment into a map stores a copy: a
    // take changed after it went into the scene would not change in the root. Each map key equals
    // the id of its entity, and the app's source "src" and the project's source "ps" have
    // different ids so that a call shows which map was searched.
    Root small_root()
    {
        Root root;
        Take take;
        take.id = "t";
        take.clips["c"] = Clip { "c" };
        Scene scene;
        scene.id = "s";
        scene.takes["t"] = take;
        Project project;
        project.id = "p";
        project.scenes["s"] = scene;
        project.medias["m"].id = "m";
        project.sources["ps"].id = "ps";
        root.projects["p"] = project;
        root.app.notifications["n"].id = "n";
        root.app.sources["src"].id = "src";
        root.project_loading_sessions["l"].id = "l";
        return root;
    }

    TEST(Routing, OrderOfTheWalkByScope)
    {
        struct Case {
            std::string name;
            std::optional<Scope> scope;
            std::vector<std::string> calls;
        };
        // Ids are positional and their order differs by scope: ClipScope takes clip, project,
        // scene, take, while TakeScope takes scene, take, project. A walk goes as deep as the tree
        // allows: "gone" is no take of scene "s", so the calls end at the scene. Clips and
        // timeline segments add no call of their own. The notification and source rows are written
        // out in full because their handler runs between activity and recorder.
        Case const cases[] = {
            { "no scope", std::nullopt, root_children },
            { "clip whose path exists", Scope(ClipScope { "c", "p", "s", "t" }),
                with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)", "take(t,s,t,p)" }) },
            { "take that is missing", Scope(TakeScope { "s", "gone", "p" }),
                with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)" }) },
            { "project that is not open", Scope(ProjectScope { "closed" }), root_children },
            { "loading session", Scope(ProjectLoadingSessionScope { "l" }),
                with_root({ "project_loading_session(l,l)" }) },
            { "notification", Scope(NotificationScope { "n" }),
                { "root", "app", "activity", "notification(n,n)", "recorder", "capture", "settings",
                    "feedback_reporting" } },
            { "source", Scope(SourceScope { "src" }),
                { "root", "app", "activity", "source(src)", "recorder", "capture", "settings", "feedback_reporting" } },
            { "media", Scope(MediaScope { "m", "p" }), with_root({ "project(p,p)", "playback(p)", "media(m,m,p)" }) },
            { "project source", Scope(ProjectSourceScope { "ps", "p" }),
                with_root({ "project(p,p)", "playback(p)", "project_source(ps,ps,p)" }) },
            { "timeline segment", Scope(SceneTimelineSegmentScope { "s", "g", "p" }),
                with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)" }) },
        };
        Root root = small_root();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            RecordingHandlers handlers;
            PatchList patches;
            GenericCommand command { CommandKind::RequestUndo {}, c.scope };
            ASSERT_TRUE(dispatch_command(root, handlers, command, patches));
            EXPECT_EQ(handlers.calls, c.calls);
            // RequestUndo adds no patch in the root step, so patches and calls must be equal in
            // number; the loop below relies on this when it uses one index for both.
            ASSERT_EQ(patches.size(), c.calls.size());
            for (std::size_t i = 0; i < patches.size(); ++i)
                EXPECT_EQ(*patches[i].kind.get_if<RecorderPatch>()->active_take, std::optional(c.calls[i]));
        }
    }

    // A failing handler stops the walk at once and its error passes up
    // unchanged; nothing later is offered the command.
    TEST(Routing, FailingHandlerStopsTheWalk)
    {
        struct Case {
            std::string fail_at;
            std::vector<std::string> calls;
        };
        // The start of a call's text is enough to pick the failing handler, as "take" does for
        // "take(t,s,t,p)". The failing call is itself the last entry of each list, since a handler
        // records the call before it fails.
        Case const cases[] = {
            { "root", { "root" } },
            { "app", { "root", "app" } },
            { "activity", { "root", "app", "activity" } },
            { "recorder", { "root", "app", "activity", "recorder" } },
            { "feedback_reporting", root_children },
            { "project(", with_root({ "project(p,p)" }) },
            { "playback", with_root({ "project(p,p)", "playback(p)" }) },
            { "scene", with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)" }) },
            { "take", with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)", "take(t,s,t,p)" }) },
        };
        Root root = small_root();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.fail_at);
            RecordingHandlers handlers;
            handlers.fail_at = c.fail_at;
            PatchList patches;
            // The scope names a clip whose whole path exists, so without a failure the walk would
            // reach the take; a shorter list can only come from the handler that failed.
            GenericCommand command { CommandKind::PlayerUpdate { 1, 2, PlayerStatus::Idle },
                Scope(ClipScope { "c", "p", "s", "t" }) };
            auto result = dispatch_command(root, handlers, command, patches);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message(), "handler failed");
            EXPECT_EQ(handlers.calls, c.calls);
        }
    }

    TEST(Routing, RootStepPatches)
    {
        Root root;
        // Runs one unscoped command on the empty root and keeps just the patches that are not
        // RecorderPatch, which leaves what the root step produced.
        auto walk = [&](CommandKind kind) {
            RecordingHandlers handlers;
            PatchList patches;
            // A fatal ASSERT cannot stand here, because it returns without a value and this lambda
            // returns a pair.
            EXPECT_TRUE(dispatch_command(root, handlers, GenericCommand { std::move(kind) }, patches));
            PatchList own;
            for (auto& p : patches) {
                if (!p.kind.get_if<RecorderPatch>())
                    own.push_back(p);
            }
            return std::pair(own, handlers.calls);
        };

        // The state names its session when the update does.
        auto [player, player_calls] = walk(CommandKind::PlayerUpdate { 2.5, 10.0, PlayerStatus::Playing, "s1" });
        ASSERT_EQ(player.size(), 1u);
        PlayerPatch expected_player;
        expected_player.time = 2.5;
        expected_player.duration = 10.0;
        expected_player.status = PlayerStatus::Playing;
        expected_player.session_id = "s1";
        EXPECT_EQ(player[0], GenericPatch(PatchKind(expected_player), Scope(PlayerScope {})));
        auto [unnamed, unnamed_calls] = walk(CommandKind::PlayerUpdate { 2.5, 10.0, PlayerStatus::Playing });
        ASSERT_EQ(unnamed.size(), 1u);
        // Resetting the field makes it absent, which in a patch means no change, so an update
        // without a session leaves the stored session id alone.
        expected_player.session_id.reset();
        EXPECT_EQ(unnamed[0], GenericPatch(PatchKind(expected_player), Scope(PlayerScope {})));

        auto [font, font_calls] = walk(CommandKind::TeleprompterFontSizeUpdate { 24.0 });
        TeleprompterPatch expected_font;
        expected_font.font_size = 24.0;
        ASSERT_EQ(font.size(), 1u);
        EXPECT_EQ(font[0], GenericPatch(PatchKind(expected_font), Scope(TeleprompterScope {})));

        auto [window, window_calls] = walk(CommandKind::WindowsTeleprompterWindowUpdate { std::nullopt });
        ASSERT_EQ(window.size(), 1u);
        auto const& windows = *window[0].kind.get_if<WindowsPatch>();
        // The field is an optional inside an optional. The outer one must be present and the inner
        // one empty: an update to nullopt clears the window, whereas an absent field would leave
        // it as it was.
        ASSERT_TRUE(windows.teleprompter_window.has_value());
        EXPECT_FALSE(windows.teleprompter_window->has_value());
        EXPECT_TRUE(window[0].scope.is<WindowsScope>());

        auto [none, none_calls] = walk(CommandKind::RequestUndo {});
        EXPECT_TRUE(none.empty());
    }

    // The player and teleprompter patches stand between capture and settings,
    // the windows patch between settings and feedback reporting.
    TEST(Routing, RootPatchesKeepTheirPlaceInTheList)
    {
        Root root;
        RecordingHandlers handlers;
        PatchList patches;
        ASSERT_TRUE(dispatch_command(root, handlers,
            GenericCommand { CommandKind::WindowsTeleprompterWindowUpdate { WindowState { 3, true } } }, patches));
        // Seven handlers run without a scope, and the windows patch makes eight: root to capture
        // take positions 0 to 4, settings 5, windows 6 and feedback reporting 7.
        ASSERT_EQ(patches.size(), 8u);
        EXPECT_TRUE(patches[6].kind.get_if<WindowsPatch>());
        EXPECT_EQ(*patches[5].kind.get_if<RecorderPatch>()->active_take, std::optional<std::string>("settings"));

        // A fresh list keeps the positions counting from zero: capture is at 4 again, and the
        // player patch takes 5, where settings stood in the walk above.
        PatchList player_patches;
        RecordingHandlers player_handlers;
        ASSERT_TRUE(dispatch_command(root, player_handlers,
            GenericCommand { CommandKind::PlayerUpdate { 1, 2, PlayerStatus::Idle } }, player_patches));
        EXPECT_TRUE(player_patches[5].kind.get_if<PlayerPatch>());
        EXPECT_EQ(*player_patches[4].kind.get_if<RecorderPatch>()->active_take, std::optional<std::string>("capture"));
    }

}
}
