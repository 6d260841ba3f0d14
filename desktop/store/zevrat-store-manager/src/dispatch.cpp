#include <zevrat/store_manager/dispatch.hpp>

namespace zevrat::store {

namespace {

    class RoutedCommand final : public StoreCommand {
    public:
        RoutedCommand(commands::GenericCommand command, std::shared_ptr<CommandHandlers> handlers)
            : m_command(std::move(command))
            , m_handlers(std::move(handlers))
        {
        }

        std::optional<Scope> const& scope() const override { return m_command.scope; }
        std::optional<std::uint32_t> transaction() const override { return m_command.transaction; }
        std::optional<std::uint32_t> interaction() const override { return m_command.interaction; }
        Result<PatchList> apply_command(Store const& store) const override
        {
            return store::apply_command(store, *m_handlers, m_command);
        }

    private:
        commands::GenericCommand m_command;
        std::shared_ptr<CommandHandlers> m_handlers;
    };

}

Result<void> dispatch_root_kinds(Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    RootPatchBuilder builder(root, RootScope {});
    if (auto const* open = kind.get_if<commands::CommandKind::LogsDialogOpen>()) {
        builder.set_logs_dialog(LogsDialog { open->session_id });
    } else if (kind.get_if<commands::CommandKind::LogsDialogClose>()) {
        builder.set_logs_dialog(std::nullopt);
    } else if (auto const* create = kind.get_if<commands::CommandKind::ProjectLoadingSessionCreate>()) {
        builder.insert_project_loading_sessions(create->session.id, create->session);
    } else if (kind.get_if<commands::CommandKind::ProjectLoadingSessionClose>()) {
        auto const* scope = command.scope ? command.scope->get_if<ProjectLoadingSessionScope>() : nullptr;
        if (!scope)
            return Error("Expected a project loading session scope");
        builder.remove_project_loading_sessions(scope->project_loading_session_id);
    } else if (kind.get_if<commands::CommandKind::ProjectClose>()) {
        auto const* scope = command.scope ? command.scope->get_if<ProjectScope>() : nullptr;
        if (!scope)
            return Error("Expected a project scope");
        builder.remove_projects(scope->project_id);
    } else if (auto const* project = kind.get_if<commands::CommandKind::ProjectCreate>()) {
        builder.insert_projects(project->project.id, project->project);
    } else if (auto const* account = kind.get_if<commands::CommandKind::AccountUpdate>()) {
        builder.set_account(account->account);
    } else if (auto const* settings = kind.get_if<commands::CommandKind::SettingsUpdate>()) {
        builder.set_settings(settings->settings);
    } else {
        return {};
    }
    builder.commit(patches);
    return {};
}

void handle_recorder_command(Recorder const& recorder, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    RecorderPatchBuilder builder(recorder, RecorderScope {});
    if (auto const* countdown = kind.get_if<commands::CommandKind::RecorderCountdownUpdate>())
        builder.set_countdown(countdown->countdown);
    else if (auto const* source = kind.get_if<commands::CommandKind::RecorderMainPreviewSourceUpdate>())
        builder.set_main_preview_source(source->source);
    else if (auto const* target = kind.get_if<commands::CommandKind::RecorderActiveTargetUpdate>())
        builder.set_active_target(target->target);
    else if (auto const* take = kind.get_if<commands::CommandKind::RecorderActiveTakeUpdate>())
        builder.set_active_take(take->take);
    else if (auto const* status = kind.get_if<commands::CommandKind::RecorderStatusUpdate>())
        builder.set_status(status->status);
    else
        return;
    builder.commit(patches);
}

void handle_settings_command(Settings const& settings, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    SettingsPatchBuilder builder(settings, SettingsScope {});
    if (kind.get_if<commands::CommandKind::SettingsShowTimelineDiagnosticsToggle>())
        builder.set_show_timeline_diagnostics(!settings.show_timeline_diagnostics);
    else if (auto const* sync = kind.get_if<commands::CommandKind::SettingsUseSourceTimestampsSynchronizationUpdate>())
        builder.set_use_source_timestamps_synchronization(sync->use_source_timestamps_synchronization);
    else if (auto const* quality = kind.get_if<commands::CommandKind::SettingsPlaybackQualityUpdate>())
        builder.set_playback_quality(quality->playback_quality);
    else if (auto const* labels = kind.get_if<commands::CommandKind::SettingsShowFloatingRecorderLabelsUpdate>())
        builder.set_show_floating_recorder_labels(labels->show_floating_recorder_labels);
    else if (auto const* grid = kind.get_if<commands::CommandKind::SettingsShowRecorderPreviewGridUpdate>())
        builder.set_show_recorder_preview_grid(grid->show_recorder_preview_grid);
    else if (auto const* transparency = kind.get_if<commands::CommandKind::SettingsTeleprompterTransparencyUpdate>())
        builder.set_teleprompter_transparency(transparency->teleprompter_transparency);
    else if (auto const* encoder = kind.get_if<commands::CommandKind::SettingsPreferredVideoEncoderUpdate>())
        builder.set_preferred_video_encoder(encoder->preferred_video_encoder);
    else if (auto const* cursor = kind.get_if<commands::CommandKind::SettingsPreserveOriginalCursorUpdate>())
        builder.set_preserve_original_cursor(cursor->preserve_original_cursor);
    else if (auto const* overlay = kind.get_if<commands::CommandKind::SettingsShowScreenCaptureOverlayUpdate>())
        builder.set_show_screen_capture_overlay(overlay->show_screen_capture_overlay);
    else
        return;
    builder.commit(patches);
}

void handle_project_loading_session_command(ProjectLoadingSession const& session,
    ProjectLoadingSessionScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    auto const* update = command.kind.get_if<commands::CommandKind::ProjectLoadingSessionStatusUpdate>();
    if (!update)
        return;
    ProjectLoadingSessionPatchBuilder builder(session, scope);
    builder.set_status(update->status);
    builder.commit(patches);
}

Result<void> StoreHandlers::app(
    App const& app, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    return m_others->app(app, root, command, patches);
}

Result<void> StoreHandlers::activity(
    Activity const& activity, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    return m_others->activity(activity, root, command, patches);
}

void StoreHandlers::notification(Notification const& notification, NotificationScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    m_others->notification(notification, scope, command, patches);
}

void StoreHandlers::source(
    Source const& source, SourceScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->source(source, scope, command, patches);
}

void StoreHandlers::recorder(Recorder const& recorder, commands::GenericCommand const& command, PatchList& patches)
{
    handle_recorder_command(recorder, command, patches);
}

void StoreHandlers::capture(Capture const& capture, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->capture(capture, command, patches);
}

void StoreHandlers::settings(Settings const& settings, commands::GenericCommand const& command, PatchList& patches)
{
    handle_settings_command(settings, command, patches);
}

void StoreHandlers::feedback_reporting(
    FeedbackReporting const& reporting, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->feedback_reporting(reporting, command, patches);
}

void StoreHandlers::project_loading_session(ProjectLoadingSession const& session,
    ProjectLoadingSessionScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    handle_project_loading_session_command(session, scope, command, patches);
}

Result<void> StoreHandlers::project(Project const& project, Root const& root, ProjectScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    return m_others->project(project, root, scope, command, patches);
}

void StoreHandlers::playback(
    Playback const& playback, PlaybackScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->playback(playback, scope, command, patches);
}

void StoreHandlers::media(
    Media const& media, MediaScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->media(media, scope, command, patches);
}

Result<void> StoreHandlers::scene(Scene const& scene, Root const& root, SceneScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    return m_others->scene(scene, root, scope, command, patches);
}

void StoreHandlers::project_source(ProjectSource const& source, Root const& root, ProjectSourceScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    m_others->project_source(source, root, scope, command, patches);
}

void StoreHandlers::take(
    Take const& take, TakeScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    m_others->take(take, scope, command, patches);
}

Result<void> dispatch_root_command(
    Root const& root, CommandHandlers& handlers, commands::GenericCommand const& command, PatchList& patches)
{
    ZV_TRY_VOID(dispatch_root_kinds(root, command, patches));
    return dispatch_root_children(root, handlers, command, patches);
}

Result<PatchList> apply_command(Store const& store, CommandHandlers& handlers, commands::GenericCommand const& command)
{
    PatchList patches;
    ZV_TRY_VOID(dispatch_root_command(store.root, handlers, command, patches));
    return patches;
}

SharedCommand make_store_command(commands::GenericCommand command, std::shared_ptr<CommandHandlers> handlers)
{
    return std::make_shared<RoutedCommand>(std::move(command), std::move(handlers));
}

}
