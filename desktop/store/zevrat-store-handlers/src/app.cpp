// The app's own kinds: the screen the main window shows, permissions, the
// wizard, framebuffers, tour advices, the machine's capture sources and the
// notification map. One `AppPatch` at most per command; the activity and
// notification handlers are offered the command afterwards by the routing.

#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_handlers/values.hpp>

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

    // One call of the app handler: the app, the command and the app's one
    // builder.
    struct AppCase {
        App const& app;
        Root const& root;
        commands::GenericCommand const& command;
        AppPatchBuilder builder;
    };

    Result<Change> handle(AppCase& c, CommandKind::AppActiveScreenUpdate const& update)
    {
        c.builder.set_active_screen(update.screen);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AppPermissionsUpdate const& update)
    {
        c.builder.set_permissions(update.update);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AppActivityUpdate const& update)
    {
        c.builder.set_activity(update.update);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AppWizardDialogOpen const& open)
    {
        c.builder.set_wizard_dialog(open.dialog);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AppWizardDialogClose const&)
    {
        // Recorded also when no wizard is open: the page may have missed the
        // close and the patch costs nothing.
        c.builder.set_wizard_dialog(std::nullopt);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AppFramebufferMetadataUpdate const& update)
    {
        // Adds or replaces only: framebuffers the list leaves out stay.
        for (auto const& metadata : update.metadatas)
            c.builder.insert_framebuffers(metadata.id, metadata);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AdviceCreate const& create)
    {
        // Advices addressed to a project are the project handler's.
        if (names_project(c.command))
            return Change::Nothing;
        c.builder.insert_advices(create.advice.id, create.advice);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::AdviceClose const& close)
    {
        if (names_project(c.command))
            return Change::Nothing;
        c.builder.remove_advices(close.id);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::NotificationCreate const& create)
    {
        // A stored notification under the same id is replaced whole.
        c.builder.insert_notifications(create.notification.id, create.notification);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::NotificationDelete const&)
    {
        auto const* scope = c.command.scope ? c.command.scope->get_if<NotificationScope>() : nullptr;
        if (!scope)
            return Error("NotificationDelete command must have a scope");
        c.builder.remove_notifications(scope->notification_id);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::SourcesUpdate const& update)
    {
        update_sources(c.app, update, c.builder);
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::ProjectLoadingSessionCreate const& create)
    {
        c.builder.set_active_screen(ActiveScreen::ProjectLoading { create.session.id });
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::ProjectLoadingSessionClose const&)
    {
        auto const* scope = c.command.scope ? c.command.scope->get_if<ProjectLoadingSessionScope>() : nullptr;
        if (!scope)
            return Error("Expected a project loading session scope");
        // Only the session on screen gives way to the new-project screen.
        auto const* shown = c.app.active_screen.get_if<ActiveScreen::ProjectLoading>();
        if (!shown || shown->session_id != scope->project_loading_session_id)
            return Change::Nothing;
        c.builder.set_active_screen(ActiveScreen::NewProject {});
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::ProjectClose const&)
    {
        auto const* scope = project_scope_of(c.command);
        if (!scope)
            return Error("Expected a project scope");
        auto const* shown = c.app.active_screen.get_if<ActiveScreen::Project>();
        if (!shown || shown->id != scope->project_id)
            return Change::Nothing;
        // The root step's removal is still only a patch: `root.projects`
        // holds the closing project, which the fallback skips by its id. Key
        // order makes the choice the same for the same state.
        if (auto other = first_other_project_id(c.root.projects, scope->project_id))
            c.builder.set_active_screen(ActiveScreen::Project { std::move(*other) });
        else
            c.builder.set_active_screen(ActiveScreen::NewProject {});
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::ProjectFocus const&)
    {
        auto const* scope = project_scope_of(c.command);
        if (!scope)
            return Error("Expected a project scope");
        if (!c.root.projects.contains(scope->project_id))
            return Error("Project not found");
        c.builder.set_active_screen(ActiveScreen::Project { scope->project_id });
        return Change::Commit;
    }

    Result<Change> handle(AppCase& c, CommandKind::ProjectCreate const& create)
    {
        ZV_TRY_VOID(check_name_length("Project name", create.project.name));
        for (auto const& [id, scene] : create.project.scenes)
            ZV_TRY_VOID(check_scene(scene));
        c.builder.set_active_screen(ActiveScreen::Project { create.project.id });
        return Change::Commit;
    }

}

// Each case records its change for the one commit here, or appends nothing
// (with an error, or with nothing to record).
Result<void> StateHandlers::app(
    App const& app, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    AppCase context { app, root, command, AppPatchBuilder(app) };
    return commit_change(store_kinds::visit_app(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
