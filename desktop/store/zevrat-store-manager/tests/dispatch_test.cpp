// Command application through the routing: the root's kinds, the store
// manager's own handlers, and the order in which the other entities are
// offered a command.

#include <zevrat/store_commands/testing/recording_handlers.hpp>
#include "support.hpp"

#include <zevrat/store_manager/dispatch.hpp>

#include <gtest/gtest.h>

namespace zevrat::store_manager {
namespace {

    using namespace testing;
    using namespace store_commands::testing;
    using commands::CommandKind;
    using commands::GenericCommand;

    // Feeds single commands to apply_command over a small fixed store and checks two results: the
    // patches returned and the trace of handlers that were offered the command. The fixture puts a
    // recorder around the store manager's real handlers, so one call gives both. Patches are only
    // inspected, not written back to the fixture's store, so later commands in a test still see
    // the starting tree. The last test leaves the fixture and sends its commands through a
    // StoreManager, where patches are applied and read back from a subscription.
    GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt)
    {
        GenericCommand out;
        out.kind = std::move(kind);
        out.scope = std::move(scope);
        return out;
    }

    // The returned reference points into the caller's list, so that list must outlive it; the
    // tests keep it in a local for this reason. The checks are EXPECT because gtest's ASSERT
    // macros need a void function. An empty list still stops the test, since at(0) throws.
    template<typename Patch> Patch const& only(PatchList const& patches, Scope const& scope)
    {
        EXPECT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches.at(0).scope, scope);
        return *patches.at(0).kind.get_if<Patch>();
    }

    // The store manager's handlers, with every offer noted.
    struct DispatchTest : ::testing::Test {
        RecordingHandlers handlers { std::make_shared<StoreHandlers>() };
        Store store;

        DispatchTest()
        {
            handlers.marks = false;
            // One project, one scene, one take and one loading session, each stored under its own
            // id. The take has no clips, and the ids "gone" and "other" used below are
            // deliberately absent.
            store.root.projects["p"].id = "p";
            auto& scene = store.root.projects["p"].scenes["s"];
            scene.id = "s";
            scene.takes["t"].id = "t";
            store.root.project_loading_sessions["l"].id = "l";
        }

        Result<PatchList> apply(GenericCommand const& c)
        {
            // Cleared so that the trace holds this command alone; several tests apply more than
            // one command and compare the whole trace each time.
            handlers.calls.clear();
            return apply_command(store, handlers, c);
        }
    };

    TEST_F(DispatchTest, WrongScopeForACloseFailsInTheRootStep)
    {
        struct Case {
            CommandKind kind;
            std::optional<Scope> scope;
            std::string error;
        };
        // The first case shows that a scene scope is refused even though it names project "p": the
        // kind of scope must match, not just the id inside it. A missing scope gives the same
        // error as a wrong one.
        std::vector<Case> cases {
            { CommandKind::ProjectClose {}, Scope(SceneScope { .scene_id = "s", .project_id = "p" }),
                "Expected a project scope" },
            { CommandKind::ProjectClose {}, std::nullopt, "Expected a project scope" },
            { CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectScope { "p" }),
                "Expected a project loading session scope" },
        };
        for (auto const& c : cases) {
            auto result = apply(command(c.kind, c.scope));
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), c.error);
            // A trace of "root" alone proves that the error ends the command before any other
            // handler is offered it.
            EXPECT_EQ(handlers.calls, std::vector<std::string> { "root" });
        }
    }

    TEST_F(DispatchTest, ClosingWhatIsNotOpenYieldsAnEmptyRootPatchAndGoesOn)
    {
        // An unknown project is no error here: the root patch is still produced, with an empty
        // removal list, and the walk finds no project to offer the command to.
        auto patches = apply(command(CommandKind::ProjectClose {}, Scope(ProjectScope { "gone" }))).value();
        EXPECT_TRUE(only<RootPatch>(patches, Scope(RootScope {})).projects_mremove.empty());
        EXPECT_EQ(handlers.calls, root_children);

        // The walk reads the tree as it stands, so the project being closed is
        // still offered the command after the root's removal.
        patches = apply(command(CommandKind::ProjectClose {}, Scope(ProjectScope { "p" }))).value();
        EXPECT_EQ(only<RootPatch>(patches, Scope(RootScope {})).projects_mremove, std::vector<std::string> { "p" });
        EXPECT_EQ(handlers.calls, with_root({ "project(p,p)", "playback(p)" }));

        patches = apply(command(CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectLoadingSessionScope { "l" })))
                      .value();
        // Looks at the first patch only and leaves the total unchecked, unlike the project cases
        // above, which go through only().
        EXPECT_EQ(
            patches.at(0).kind.get_if<RootPatch>()->project_loading_sessions_mremove, std::vector<std::string> { "l" });
    }

    TEST_F(DispatchTest, RootKindsBuildTheirRootPatch)
    {
        auto open = apply(command(CommandKind::LogsDialogOpen {})).value();
        auto const& patch = only<RootPatch>(open, Scope(RootScope {}));
        // Open, with no session selected.
        EXPECT_EQ(patch.logs_dialog, store_core::Clearable<LogsDialog>(LogsDialog {}));

        Project created;
        created.id = "q";
        auto create = apply(command(CommandKind::ProjectCreate { created })).value();
        EXPECT_EQ(only<RootPatch>(create, Scope(RootScope {})).projects_minsert.at("q").id, "q");
        // Neither the new project "q" nor the existing "p" is in the trace: "q" exists only in the
        // patch, and the command has no scope that names "p".
        EXPECT_EQ(handlers.calls, root_children);
    }

    // Unknown kinds yield nothing; the recorder's kinds yield exactly one
    // recorder patch whatever the command's scope.
    TEST_F(DispatchTest, StoreOwnHandlersAnswerTheirKindsOnly)
    {
        // An unanswered command is a success with an empty list, not an error.
        EXPECT_TRUE(apply(command(CommandKind::RequestRecorderOpen {})).value().empty());

        // The scope names a project that does not exist, yet the patch comes back under the
        // recorder's own scope.
        auto status = apply(command(CommandKind::RecorderStatusUpdate { RecorderStatus(RecorderStatus::Recording {}) },
                                Scope(SceneScope { .scene_id = "s", .project_id = "gone" })))
                          .value();
        EXPECT_EQ(
            only<RecorderPatch>(status, Scope(RecorderScope {})).status, RecorderStatus(RecorderStatus::Recording {}));

        auto loading = apply(
            command(CommandKind::ProjectLoadingSessionStatusUpdate {}, Scope(ProjectLoadingSessionScope { "l" })))
                           .value();
        // The result is not needed; the count and scope checks inside only() are the test.
        only<ProjectLoadingSessionPatch>(loading, Scope(ProjectLoadingSessionScope { "l" }));
        EXPECT_TRUE(apply(
            command(CommandKind::ProjectLoadingSessionStatusUpdate {}, Scope(ProjectLoadingSessionScope { "other" })))
                        .value()
                        .empty());
    }

    TEST_F(DispatchTest, ScopedCommandsReachTheEntitiesTheScopeNames)
    {
        // Clip "c" is not in the store, so the walk ends at the take and the trace has no clip
        // entry.
        ClipScope clip { .clip_id = "c", .project_id = "p", .scene_id = "s", .take_id = "t" };
        ASSERT_TRUE(apply(command(CommandKind::RequestRecorderOpen {}, Scope(clip))));
        EXPECT_EQ(handlers.calls, with_root({ "project(p,p)", "playback(p)", "scene(s,s,p)", "take(t,s,t,p)" }));

        // A failing handler fails the command; nothing of it survives, not
        // even the recorder patch built before it.
        handlers.fail_at = "take";
        auto refused = apply(
            command(CommandKind::RecorderStatusUpdate { RecorderStatus(RecorderStatus::Recording {}) }, Scope(clip)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "handler failed");
    }

    // Each toggle is built from the state the previous one left.
    TEST(DispatchManagerTest, DiagnosticsToggleTwiceRestoresTheSetting)
    {
        auto runtime = current_thread();
        StoreManager manager;
        // Subscribed before the first command so that both updates are waiting when drain reads
        // them.
        auto receiver = manager.subscribe();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(runtime->block_on(
                manager.handle_command(command(CommandKind::SettingsShowTimelineDiagnosticsToggle {}))));
        auto updates = drain(receiver);
        ASSERT_EQ(updates.size(), 2u);
        // The first toggle must set true and the second must bring the snapshot back to false. Had
        // both been built from the starting state, both would set true and the snapshot would end
        // up true.
        auto const& first = std::get<std::vector<GenericPatchRecord>>(updates[0]).at(0);
        EXPECT_EQ(std::get<SettingsPatch>(first.patch->kind.value).show_timeline_diagnostics, true);
        EXPECT_FALSE(runtime->block_on(manager.snapshot()).root.settings.show_timeline_diagnostics);
    }

}
}
