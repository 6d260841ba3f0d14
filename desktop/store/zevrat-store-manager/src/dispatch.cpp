#include <zevrat/store_manager/dispatch.hpp>

namespace zevrat::store_manager {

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
            return store_manager::apply_command(store, *m_handlers, m_command);
        }

    private:
        commands::GenericCommand m_command;
        std::shared_ptr<CommandHandlers> m_handlers;
    };

}

Result<void> StoreHandlers::root(Root const& root, commands::GenericCommand const& command, PatchList& patches)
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

Result<void> StoreHandlers::recorder(
    Recorder const& recorder, commands::GenericCommand const& command, PatchList& patches)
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
        return {};
    builder.commit(patches);
    return {};
}

Result<void> StoreHandlers::settings(
    Settings const& settings, commands::GenericCommand const& command, PatchList& patches)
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
        return {};
    builder.commit(patches);
    return {};
}

Result<void> StoreHandlers::project_loading_session(ProjectLoadingSession const& session,
    ProjectLoadingSessionScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    auto const* update = command.kind.get_if<commands::CommandKind::ProjectLoadingSessionStatusUpdate>();
    if (!update)
        return {};
    ProjectLoadingSessionPatchBuilder builder(session, scope);
    builder.set_status(update->status);
    builder.commit(patches);
    return {};
}

Result<PatchList> apply_command(Store const& store, CommandHandlers& handlers, commands::GenericCommand const& command)
{
    PatchList patches;
    ZV_TRY_VOID(dispatch_command(store.root, handlers, command, patches));
    return patches;
}

commands::GenericCommand make_page_command(commands::CommandKind kind, std::optional<Scope> scope)
{
    commands::GenericCommand command;
    command.kind = std::move(kind);
    command.scope = std::move(scope);
    command.interaction = 1;
    return command;
}

SharedCommand make_store_command(commands::GenericCommand command, std::shared_ptr<CommandHandlers> handlers)
{
    return std::make_shared<RoutedCommand>(std::move(command), std::move(handlers));
}

}
