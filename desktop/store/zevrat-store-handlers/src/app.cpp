// The app's own kinds: the screen the main window shows, permissions, the
// wizard, framebuffers, tour advices, the machine's capture sources and the
// notification map. One `AppPatch` at most per command; the activity and
// notification handlers are offered the command afterwards by the routing.

#include <zevrat/store_handlers/handlers.hpp>

#include <zevrat/store/collections.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    Source source_of(SourceUpdate const& update)
    {
        return Source { .id = update.id,
            .kind = update.kind,
            .name = update.name,
            .status = update.status,
            .authorized = update.authorized,
            .supported_configurations = update.supported_configurations };
    }

    // "sources.update": a hard refresh first drops every held source the list
    // does not name; then every listed source is inserted, then the removals
    // are recorded. Removals apply after insertions, so an id both listed and
    // removed leaves the map when it was held (and stays when it was new: a
    // removal is recorded only for a held id).
    void update_sources(App const& app, CommandKind::SourcesUpdate const& update, AppPatchBuilder& builder)
    {
        if (update.hard_refresh.value_or(false)) {
            for (auto const& [id, source] : app.sources) {
                bool listed = std::any_of(update.sources.begin(), update.sources.end(),
                    [&](SourceUpdate const& listed) { return listed.id == id; });
                if (!listed)
                    builder.remove_sources(id);
            }
        }
        for (auto const& source : update.sources)
            builder.insert_sources(source.id, source_of(source));
        for (auto const& id : update.removals)
            builder.remove_sources(id);
    }

    ProjectScope const* project_scope_of(commands::GenericCommand const& command)
    {
        return command.scope ? command.scope->get_if<ProjectScope>() : nullptr;
    }

    bool names_project(commands::GenericCommand const& command)
    {
        return command.scope && command.scope->project_id();
    }

}

// Each case either records its change and breaks to the one commit at the
// end, or returns: with an error, or with nothing appended.
Result<void> StateHandlers::app(
    App const& app, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    AppPatchBuilder builder(app);
    switch (kind.index()) {
    case CommandKind::AppActiveScreenUpdate::kind_index:
        builder.set_active_screen(kind.get_if<CommandKind::AppActiveScreenUpdate>()->screen);
        break;
    case CommandKind::AppPermissionsUpdate::kind_index:
        builder.set_permissions(kind.get_if<CommandKind::AppPermissionsUpdate>()->update);
        break;
    case CommandKind::AppActivityUpdate::kind_index:
        builder.set_activity(kind.get_if<CommandKind::AppActivityUpdate>()->update);
        break;
    case CommandKind::AppWizardDialogOpen::kind_index:
        builder.set_wizard_dialog(kind.get_if<CommandKind::AppWizardDialogOpen>()->dialog);
        break;
    case CommandKind::AppWizardDialogClose::kind_index:
        // Recorded also when no wizard is open: the page may have missed the
        // close and the patch costs nothing.
        builder.set_wizard_dialog(std::nullopt);
        break;
    case CommandKind::AppFramebufferMetadataUpdate::kind_index:
        // Adds or replaces only: framebuffers the list leaves out stay.
        for (auto const& metadata : kind.get_if<CommandKind::AppFramebufferMetadataUpdate>()->metadatas)
            builder.insert_framebuffers(metadata.id, metadata);
        break;
    case CommandKind::AdviceCreate::kind_index: {
        // Advices addressed to a project are the project handler's.
        if (names_project(command))
            return {};
        auto const& advice = kind.get_if<CommandKind::AdviceCreate>()->advice;
        builder.insert_advices(advice.id, advice);
        break;
    }
    case CommandKind::AdviceClose::kind_index:
        if (names_project(command))
            return {};
        builder.remove_advices(kind.get_if<CommandKind::AdviceClose>()->id);
        break;
    case CommandKind::NotificationCreate::kind_index: {
        // A stored notification under the same id is replaced whole.
        auto const& notification = kind.get_if<CommandKind::NotificationCreate>()->notification;
        builder.insert_notifications(notification.id, notification);
        break;
    }
    case CommandKind::NotificationDelete::kind_index: {
        auto const* scope = command.scope ? command.scope->get_if<NotificationScope>() : nullptr;
        if (!scope)
            return Error("NotificationDelete command must have a scope");
        builder.remove_notifications(scope->notification_id);
        break;
    }
    case CommandKind::SourcesUpdate::kind_index:
        update_sources(app, *kind.get_if<CommandKind::SourcesUpdate>(), builder);
        break;
    case CommandKind::ProjectLoadingSessionCreate::kind_index:
        builder.set_active_screen(
            ActiveScreen::ProjectLoading { kind.get_if<CommandKind::ProjectLoadingSessionCreate>()->session.id });
        break;
    case CommandKind::ProjectLoadingSessionClose::kind_index: {
        auto const* scope = command.scope ? command.scope->get_if<ProjectLoadingSessionScope>() : nullptr;
        if (!scope)
            return Error("Expected a project loading session scope");
        // Only the session on screen gives way to the new-project screen.
        auto const* shown = app.active_screen.get_if<ActiveScreen::ProjectLoading>();
        if (!shown || shown->session_id != scope->project_loading_session_id)
            return {};
        builder.set_active_screen(ActiveScreen::NewProject {});
        break;
    }
    case CommandKind::ProjectClose::kind_index: {
        auto const* scope = project_scope_of(command);
        if (!scope)
            return Error("Expected a project scope");
        auto const* shown = app.active_screen.get_if<ActiveScreen::Project>();
        if (!shown || shown->id != scope->project_id)
            return {};
        // The root step's removal is still only a patch: `root.projects`
        // holds the closing project, which the fallback skips by its id. Key
        // order makes the choice the same for the same state.
        if (auto other = first_other_project_id(root.projects, scope->project_id))
            builder.set_active_screen(ActiveScreen::Project { std::move(*other) });
        else
            builder.set_active_screen(ActiveScreen::NewProject {});
        break;
    }
    case CommandKind::ProjectFocus::kind_index: {
        auto const* scope = project_scope_of(command);
        if (!scope)
            return Error("Expected a project scope");
        if (!root.projects.contains(scope->project_id))
            return Error("Project not found");
        builder.set_active_screen(ActiveScreen::Project { scope->project_id });
        break;
    }
    case CommandKind::ProjectCreate::kind_index:
        builder.set_active_screen(ActiveScreen::Project { kind.get_if<CommandKind::ProjectCreate>()->project.id });
        break;
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

}
