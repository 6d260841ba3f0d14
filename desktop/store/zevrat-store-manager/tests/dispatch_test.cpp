// Command application through the routing: the root's kinds, the store
// manager's own handlers, and the order in which delegates are offered a
// command.

#include "support.hpp"

#include <zevrat/store_manager/dispatch.hpp>

#include <gtest/gtest.h>

namespace zevrat::store {
namespace {

    using namespace testing;
    using commands::CommandKind;
    using commands::GenericCommand;

    // Records which of the delegated handlers saw a command; the app or the
    // project handler can be made to refuse it.
    class RecordingHandlers final : public CommandHandlers {
    public:
        std::vector<std::string> calls;
        std::optional<std::string> refuse_in;

        Result<void> app(App const&, Root const&, GenericCommand const&, PatchList&) override { return note("app"); }
        Result<void> activity(Activity const&, Root const&, GenericCommand const&, PatchList&) override
        {
            return note("activity");
        }
        void notification(Notification const&, NotificationScope const&, GenericCommand const&, PatchList&) override
        {
            record("notification");
        }
        void recorder(Recorder const&, GenericCommand const&, PatchList&) override { record("recorder"); }
        void capture(Capture const&, GenericCommand const&, PatchList&) override { record("capture"); }
        void settings(Settings const&, GenericCommand const&, PatchList&) override { record("settings"); }
        void feedback_reporting(FeedbackReporting const&, GenericCommand const&, PatchList&) override
        {
            record("feedback_reporting");
        }
        void project_loading_session(
            ProjectLoadingSession const&, ProjectLoadingSessionScope const&, GenericCommand const&, PatchList&) override
        {
            record("project_loading_session");
        }
        Result<void> project(
            Project const&, Root const&, ProjectScope const& scope, GenericCommand const&, PatchList& patches) override
        {
            patches.push_back(project_name_patch(scope.project_id, "from handler"));
            return note("project");
        }
        void playback(Playback const&, PlaybackScope const&, GenericCommand const&, PatchList&) override
        {
            record("playback");
        }
        void media(Media const&, MediaScope const&, GenericCommand const&, PatchList&) override { record("media"); }
        Result<void> scene(Scene const&, Root const&, SceneScope const&, GenericCommand const&, PatchList&) override
        {
            return note("scene");
        }
        void project_source(
            ProjectSource const&, Root const&, ProjectSourceScope const&, GenericCommand const&, PatchList&) override
        {
            record("project_source");
        }
        void take(Take const&, TakeScope const&, GenericCommand const&, PatchList&) override { record("take"); }

    private:
        void record(std::string name) { calls.push_back(std::move(name)); }
        Result<void> note(std::string name)
        {
            calls.push_back(name);
            if (refuse_in == name)
                return Error("refused by " + name);
            return {};
        }
    };

    GenericCommand command(CommandKind kind, std::optional<Scope> scope = std::nullopt)
    {
        GenericCommand out;
        out.kind = std::move(kind);
        out.scope = std::move(scope);
        return out;
    }

    template<typename Patch> Patch const& only(PatchList const& patches, Scope const& scope)
    {
        EXPECT_EQ(patches.size(), 1u);
        EXPECT_EQ(patches.at(0).scope, scope);
        return *patches.at(0).kind.get_if<Patch>();
    }

    struct DispatchTest : ::testing::Test {
        std::shared_ptr<RecordingHandlers> delegate = std::make_shared<RecordingHandlers>();
        StoreHandlers handlers { delegate };
        Store store;

        DispatchTest()
        {
            store.root.projects["p"].id = "p";
            auto& scene = store.root.projects["p"].scenes["s"];
            scene.id = "s";
            scene.takes["t"] = Take {};
            store.root.project_loading_sessions["l"].id = "l";
        }

        Result<PatchList> apply(GenericCommand const& c)
        {
            delegate->calls.clear();
            return apply_command(store, handlers, c);
        }
    };

    std::vector<std::string> const root_children { "app", "activity", "capture", "feedback_reporting" };

    TEST_F(DispatchTest, WrongScopeForACloseFailsBeforeAnyHandler)
    {
        struct Case {
            CommandKind kind;
            std::optional<Scope> scope;
            std::string error;
        };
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
            EXPECT_TRUE(delegate->calls.empty());
        }
    }

    TEST_F(DispatchTest, ClosingWhatIsNotOpenYieldsAnEmptyRootPatchAndGoesOn)
    {
        auto patches = apply(command(CommandKind::ProjectClose {}, Scope(ProjectScope { "gone" }))).value();
        EXPECT_TRUE(only<RootPatch>(patches, Scope(RootScope {})).projects_mremove.empty());
        EXPECT_EQ(delegate->calls, root_children);

        patches = apply(command(CommandKind::ProjectClose {}, Scope(ProjectScope { "p" }))).value();
        ASSERT_EQ(patches.size(), 2u); // the root's removal, then the project handler's patch
        EXPECT_EQ(patches[0].kind.get_if<RootPatch>()->projects_mremove, std::vector<std::string> { "p" });
        EXPECT_EQ(patches[1].scope, Scope(ProjectScope { "p" }));

        patches = apply(command(CommandKind::ProjectLoadingSessionClose {}, Scope(ProjectLoadingSessionScope { "l" })))
                      .value();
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
        EXPECT_EQ(delegate->calls, root_children);
    }

    // Unknown kinds yield nothing; the recorder's kinds yield exactly one
    // recorder patch whatever the command's scope.
    TEST_F(DispatchTest, StoreOwnHandlersAnswerTheirKindsOnly)
    {
        EXPECT_TRUE(apply(command(CommandKind::RequestRecorderOpen {})).value().empty());

        auto status = apply(command(CommandKind::RecorderStatusUpdate { RecorderStatus(RecorderStatus::Recording {}) },
                                Scope(SceneScope { .scene_id = "s", .project_id = "gone" })))
                          .value();
        EXPECT_EQ(
            only<RecorderPatch>(status, Scope(RecorderScope {})).status, RecorderStatus(RecorderStatus::Recording {}));

        auto loading = apply(
            command(CommandKind::ProjectLoadingSessionStatusUpdate {}, Scope(ProjectLoadingSessionScope { "l" })))
                           .value();
        only<ProjectLoadingSessionPatch>(loading, Scope(ProjectLoadingSessionScope { "l" }));
        EXPECT_TRUE(apply(
            command(CommandKind::ProjectLoadingSessionStatusUpdate {}, Scope(ProjectLoadingSessionScope { "other" })))
                        .value()
                        .empty());
    }

    TEST_F(DispatchTest, ScopedCommandsReachTheEntitiesTheScopeNames)
    {
        ClipScope clip { .clip_id = "c", .project_id = "p", .scene_id = "s", .take_id = "t" };
        ASSERT_TRUE(apply(command(CommandKind::RequestRecorderOpen {}, Scope(clip))));
        std::vector<std::string> expected = root_children;
        expected.insert(expected.end(), { "project", "playback", "scene", "take" });
        EXPECT_EQ(delegate->calls, expected);

        // A failing project handler fails the command; nothing of it survives.
        delegate->refuse_in = "project";
        auto refused = apply(command(CommandKind::RequestRecorderOpen {}, Scope(clip)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "refused by project");
    }

    // Each toggle is built from the state the previous one left.
    TEST(DispatchManagerTest, DiagnosticsToggleTwiceRestoresTheSetting)
    {
        auto runtime = current_thread();
        StoreManager manager;
        auto receiver = manager.subscribe();
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(runtime->block_on(
                manager.handle_command(command(CommandKind::SettingsShowTimelineDiagnosticsToggle {}))));
        auto updates = drain(receiver);
        ASSERT_EQ(updates.size(), 2u);
        auto const& first = std::get<std::vector<GenericPatchRecord>>(updates[0]).at(0);
        EXPECT_EQ(std::get<SettingsPatch>(first.patch->kind.value).show_timeline_diagnostics, true);
        EXPECT_FALSE(runtime->block_on(manager.snapshot()).root.settings.show_timeline_diagnostics);
    }

}
}
