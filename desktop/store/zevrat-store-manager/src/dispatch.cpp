/*
 * Turns a command into a list of patches for one store and wraps it as a StoreCommand that can be
 * applied later. apply_command hands the store root and a fresh PatchList to dispatch_command,
 * together with the handlers. Each StoreHandlers method builds a context around a patch builder
 * for its part of the store and visits the command kind with the handle overloads for that
 * context. An overload only stages values on the builder and answers Change::Commit or an error;
 * commit_change then receives that answer, the builder and the shared patch list. The store itself
 * is read through const references throughout.
 */
#include <zevrat/store_manager/dispatch.hpp>

#include <zevrat/store_commands/cases.hpp>

namespace zevrat::store_manager {

namespace {

    // Owns its command by value and shares the handlers, so it can be applied long after its
    // creator is gone. The handlers pointer is dereferenced without a check and must not be null
    // when the command is applied.
    class RoutedCommand final : public StoreCommand {
    public:
        RoutedCommand(commands::GenericCommand command, std::shared_ptr<CommandHandlers> handlers)
            : m_command(std::move(command))
            , m_handlers(std::move(handlers))
        {
        }

        // The reference points into this object, so it must not be kept beyond the command's
        // lifetime.
        std::optional<Scope> const& scope() const override { return m_command.scope; }
        std::optional<std::uint32_t> transaction() const override { return m_command.transaction; }
        std::optional<std::uint32_t> interaction() const override { return m_command.interaction; }
        Result<PatchList> apply_command(Store const& store) const override
        {
            // The namespace must be spelled out: inside the class the plain name finds this
            // one-argument member and hides the free function.
            return store_manager::apply_command(store, *m_handlers, m_command);
        }

    private:
        commands::GenericCommand m_command;
        std::shared_ptr<CommandHandlers> m_handlers;
    };

    using Kind = commands::CommandKind;

    // Keeps the command beside the builder because the two close cases take their id from the
    // command's scope, not from the kind's payload. The reference means a RootCase must not
    // outlive the command.
    struct RootCase {
        commands::GenericCommand const& command;
        RootPatchBuilder builder;
    };

    Result<Change> handle(RootCase& c, Kind::LogsDialogOpen const& open)
    {
        c.builder.set_logs_dialog(LogsDialog { open.session_id });
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::LogsDialogClose const&)
    {
        // Clears the dialog without asking whether one is open, so closing twice stages the same
        // value.
        c.builder.set_logs_dialog(std::nullopt);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::ProjectLoadingSessionCreate const& create)
    {
        // The key is the session's own id, so the map key and the stored id agree at insertion.
        c.builder.insert_project_loading_sessions(create.session.id, create.session);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::ProjectLoadingSessionClose const&)
    {
        // A command without a scope and one with another kind of scope both give a null pointer
        // here, and so the same error. The check comes before the builder is touched, so a refused
        // close stages nothing.
        auto const* scope = c.command.scope ? c.command.scope->get_if<ProjectLoadingSessionScope>() : nullptr;
        if (!scope)
            return Error("Expected a project loading session scope");
        c.builder.remove_project_loading_sessions(scope->project_loading_session_id);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::ProjectClose const&)
    {
        // As with loading sessions, the project to remove is named by the scope alone; the kind's
        // payload is ignored.
        auto const* scope = c.command.scope ? c.command.scope->get_if<ProjectScope>() : nullptr;
        if (!scope)
            return Error("Expected a project scope");
        c.builder.remove_projects(scope->project_id);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::ProjectCreate const& create)
    {
        c.builder.insert_projects(create.project.id, create.project);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::AccountUpdate const& update)
    {
        c.builder.set_account(update.account);
        return Change::Commit;
    }

    Result<Change> handle(RootCase& c, Kind::SettingsUpdate const& update)
    {
        c.builder.set_settings(update.settings);
        return Change::Commit;
    }

    // Needs neither the command nor the current recorder: each recorder case overwrites one field
    // with the value from its payload.
    struct RecorderCase {
        RecorderPatchBuilder builder;
    };

    Result<Change> handle(RecorderCase& c, Kind::RecorderCountdownUpdate const& update)
    {
        c.builder.set_countdown(update.countdown);
        return Change::Commit;
    }

    Result<Change> handle(RecorderCase& c, Kind::RecorderMainPreviewSourceUpdate const& update)
    {
        c.builder.set_main_preview_source(update.source);
        return Change::Commit;
    }

    Result<Change> handle(RecorderCase& c, Kind::RecorderActiveTargetUpdate const& update)
    {
        c.builder.set_active_target(update.target);
        return Change::Commit;
    }

    Result<Change> handle(RecorderCase& c, Kind::RecorderActiveTakeUpdate const& update)
    {
        c.builder.set_active_take(update.take);
        return Change::Commit;
    }

    Result<Change> handle(RecorderCase& c, Kind::RecorderStatusUpdate const& update)
    {
        c.builder.set_status(update.status);
        return Change::Commit;
    }

    // Carries the current settings because the diagnostics toggle has no value in its payload and
    // must derive one.
    struct SettingsCase {
        Settings const& settings;
        SettingsPatchBuilder builder;
    };

    Result<Change> handle(SettingsCase& c, Kind::SettingsShowTimelineDiagnosticsToggle const&)
    {
        // The new value comes from the settings the builder was started from: a stored true stages
        // false. Applying the command twice to the same store therefore gives the same value, and
        // it flips back only once the first result is in the store.
        c.builder.set_show_timeline_diagnostics(!c.settings.show_timeline_diagnostics);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsUseSourceTimestampsSynchronizationUpdate const& update)
    {
        c.builder.set_use_source_timestamps_synchronization(update.use_source_timestamps_synchronization);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsPlaybackQualityUpdate const& update)
    {
        c.builder.set_playback_quality(update.playback_quality);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsShowFloatingRecorderLabelsUpdate const& update)
    {
        c.builder.set_show_floating_recorder_labels(update.show_floating_recorder_labels);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsShowRecorderPreviewGridUpdate const& update)
    {
        c.builder.set_show_recorder_preview_grid(update.show_recorder_preview_grid);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsTeleprompterTransparencyUpdate const& update)
    {
        c.builder.set_teleprompter_transparency(update.teleprompter_transparency);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsPreferredVideoEncoderUpdate const& update)
    {
        c.builder.set_preferred_video_encoder(update.preferred_video_encoder);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsPreserveOriginalCursorUpdate const& update)
    {
        c.builder.set_preserve_original_cursor(update.preserve_original_cursor);
        return Change::Commit;
    }

    Result<Change> handle(SettingsCase& c, Kind::SettingsShowScreenCaptureOverlayUpdate const& update)
    {
        c.builder.set_show_screen_capture_overlay(update.show_screen_capture_overlay);
        return Change::Commit;
    }

    struct LoadingSessionCase {
        ProjectLoadingSessionPatchBuilder builder;
    };

    Result<Change> handle(LoadingSessionCase& c, Kind::ProjectLoadingSessionStatusUpdate const& update)
    {
        c.builder.set_status(update.status);
        return Change::Commit;
    }

}

Result<void> StoreHandlers::root(Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    // The context is a named local because it is used twice: the visited case writes to its
    // builder, and the same builder is then passed to commit_change.
    RootCase context { command, RootPatchBuilder(root, RootScope {}) };
    return commit_change(store_kinds::visit_root(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<void> StoreHandlers::recorder(
    Recorder const& recorder, commands::GenericCommand const& command, PatchList& patches)
{
    RecorderCase context { RecorderPatchBuilder(recorder, RecorderScope {}) };
    return commit_change(
        store_kinds::visit_recorder(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<void> StoreHandlers::settings(
    Settings const& settings, commands::GenericCommand const& command, PatchList& patches)
{
    SettingsCase context { settings, SettingsPatchBuilder(settings, SettingsScope {}) };
    return commit_change(
        store_kinds::visit_settings(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<void> StoreHandlers::project_loading_session(ProjectLoadingSession const& session,
    ProjectLoadingSessionScope const& scope, commands::GenericCommand const& command, PatchList& patches)
{
    // There can be several loading sessions, so the builder gets the caller's scope to tell which
    // one its patches concern; the root, recorder and settings builders use a default scope.
    LoadingSessionCase context { ProjectLoadingSessionPatchBuilder(session, scope) };
    return commit_change(
        store_kinds::visit_project_loading_session(command.kind, cases_of(context), no_case), context.builder, patches);
}

Result<PatchList> apply_command(Store const& store, CommandHandlers& handlers, commands::GenericCommand const& command)
{
    // The list is local, so a failing dispatch returns its error and drops whatever was collected;
    // a caller sees a complete list or none.
    PatchList patches;
    ZV_TRY_VOID(dispatch_command(store.root, handlers, command, patches));
    return patches;
}

commands::GenericCommand make_page_command(commands::CommandKind kind, std::optional<Scope> scope)
{
    commands::GenericCommand command;
    command.kind = std::move(kind);
    command.scope = std::move(scope);
    // Every command made here carries the same interaction id and no transaction.
    // ProjectHistory::pop_group would therefore take neighbouring entries with such commands as
    // one group.
    command.interaction = 1;
    return command;
}

// Both arguments are moved into the new command; passing a copy of the handlers pointer lets many
// commands share one set of handlers.
SharedCommand make_store_command(commands::GenericCommand command, std::shared_ptr<CommandHandlers> handlers)
{
    return std::make_shared<RoutedCommand>(std::move(command), std::move(handlers));
}

}
