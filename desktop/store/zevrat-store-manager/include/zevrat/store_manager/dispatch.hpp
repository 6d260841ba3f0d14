#pragma once

// Command application on the state tree: a `GenericCommand` becomes the list
// of patches it implies, through the root's own kinds and then the routing of
// the commands library, which offers the command to each entity's handler in
// a fixed order.
//
// The store manager owns the handlers of the root, the recorder, the settings
// and the project loading sessions. The app, capture, feedback-reporting and
// project handlers belong to their own modules and plug in as a delegate
// `CommandHandlers`; until one is given, those entities produce nothing.
//
// Everything here only reads the store. Callers hold the store's write lock
// and apply the result under the same lock, so the patches are built from the
// state they will change.

#include <zevrat/store_commands/routing.hpp>
#include <zevrat/store_manager/command.hpp>

#include <memory>

namespace zevrat::store {

// The root's own kinds (opening and closing projects, loading sessions and the
// logs dialog, replacing the account or all settings). "project.close" and
// "project_loading_session.close" check their scope first and fail with
// "Expected a project scope" / "Expected a project loading session scope"
// before anything is appended.
Result<void> dispatch_root_kinds(Root const&, commands::GenericCommand const&, PatchList&);

// One recorder patch for the recorder kinds, whatever the command's scope.
void handle_recorder_command(Recorder const&, commands::GenericCommand const&, PatchList&);
// One settings patch for the single-setting kinds; the diagnostics toggle
// flips the value the store holds now.
void handle_settings_command(Settings const&, commands::GenericCommand const&, PatchList&);
void handle_project_loading_session_command(
    ProjectLoadingSession const&, ProjectLoadingSessionScope const&, commands::GenericCommand const&, PatchList&);

// Handlers that produce nothing for any command. Delegates derive from it and
// override the entities they serve.
class IgnoringHandlers : public CommandHandlers {
public:
    Result<void> app(App const&, Root const&, commands::GenericCommand const&, PatchList&) override { return {}; }
    Result<void> activity(Activity const&, Root const&, commands::GenericCommand const&, PatchList&) override
    {
        return {};
    }
    void notification(
        Notification const&, NotificationScope const&, commands::GenericCommand const&, PatchList&) override
    {
    }
    void recorder(Recorder const&, commands::GenericCommand const&, PatchList&) override { }
    void capture(Capture const&, commands::GenericCommand const&, PatchList&) override { }
    void settings(Settings const&, commands::GenericCommand const&, PatchList&) override { }
    void feedback_reporting(FeedbackReporting const&, commands::GenericCommand const&, PatchList&) override { }
    void project_loading_session(ProjectLoadingSession const&, ProjectLoadingSessionScope const&,
        commands::GenericCommand const&, PatchList&) override
    {
    }
    Result<void> project(
        Project const&, Root const&, ProjectScope const&, commands::GenericCommand const&, PatchList&) override
    {
        return {};
    }
    void playback(Playback const&, PlaybackScope const&, commands::GenericCommand const&, PatchList&) override { }
    void media(Media const&, MediaScope const&, commands::GenericCommand const&, PatchList&) override { }
    Result<void> scene(
        Scene const&, Root const&, SceneScope const&, commands::GenericCommand const&, PatchList&) override
    {
        return {};
    }
    void project_source(ProjectSource const&, Root const&, ProjectSourceScope const&, commands::GenericCommand const&,
        PatchList&) override
    {
    }
    void take(Take const&, TakeScope const&, commands::GenericCommand const&, PatchList&) override { }
};

// The handlers of the state tree: the store manager's own, and the delegate's
// for every other entity (nothing without a delegate).
class StoreHandlers final : public CommandHandlers {
public:
    explicit StoreHandlers(std::shared_ptr<CommandHandlers> others = nullptr)
        : m_others(others ? std::move(others) : std::make_shared<IgnoringHandlers>())
    {
    }

    Result<void> app(App const&, Root const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> activity(Activity const&, Root const&, commands::GenericCommand const&, PatchList&) override;
    void notification(
        Notification const&, NotificationScope const&, commands::GenericCommand const&, PatchList&) override;
    void source(Source const&, SourceScope const&, commands::GenericCommand const&, PatchList&) override;
    void recorder(Recorder const&, commands::GenericCommand const&, PatchList&) override;
    void capture(Capture const&, commands::GenericCommand const&, PatchList&) override;
    void settings(Settings const&, commands::GenericCommand const&, PatchList&) override;
    void feedback_reporting(FeedbackReporting const&, commands::GenericCommand const&, PatchList&) override;
    void project_loading_session(ProjectLoadingSession const&, ProjectLoadingSessionScope const&,
        commands::GenericCommand const&, PatchList&) override;
    Result<void> project(
        Project const&, Root const&, ProjectScope const&, commands::GenericCommand const&, PatchList&) override;
    void playback(Playback const&, PlaybackScope const&, commands::GenericCommand const&, PatchList&) override;
    void media(Media const&, MediaScope const&, commands::GenericCommand const&, PatchList&) override;
    Result<void> scene(
        Scene const&, Root const&, SceneScope const&, commands::GenericCommand const&, PatchList&) override;
    void project_source(ProjectSource const&, Root const&, ProjectSourceScope const&, commands::GenericCommand const&,
        PatchList&) override;
    void take(Take const&, TakeScope const&, commands::GenericCommand const&, PatchList&) override;

private:
    std::shared_ptr<CommandHandlers> m_others;
};

// The root's kinds, then the routing to the root's children. On an error the
// list may hold part of the command's patches; the caller drops it.
Result<void> dispatch_root_command(Root const&, CommandHandlers&, commands::GenericCommand const&, PatchList&);

// The command's patches in the order the handlers produced them, or the first
// error (then none of them).
Result<PatchList> apply_command(Store const&, CommandHandlers&, commands::GenericCommand const&);

// A command for `StoreManager::handle_command`. The handlers are called under
// the store's write lock, one command at a time.
SharedCommand make_store_command(commands::GenericCommand, std::shared_ptr<CommandHandlers>);

}
