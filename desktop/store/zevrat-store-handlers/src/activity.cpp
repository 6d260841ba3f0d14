// The user's activity record: recent projects kept within their limit, the
// source setup of the latest project, and the first-run wizard's flags. One
// `ActivityPatch` at most per command, after the app's own patch.

#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/store_handlers/values.hpp>

#include <zevrat/base/log.hpp>
#include <zevrat/store/collections.hpp>
#include <zevrat/store_core/sequence.hpp>

namespace zevrat::store_handlers {

namespace {

    using commands::CommandKind;

    // A file of its own name in unity builds: the target names the module.
    constexpr std::string_view activity_log_target = "zevrat_store::store::app::activity";

    // More recent projects than this and the oldest makes room for a new one.
    constexpr std::size_t recent_projects_limit = 10;

    std::vector<LatestProjectSourceConfig> source_configs(Project const& project)
    {
        std::vector<LatestProjectSourceConfig> configs;
        for (auto const* source : store_core::sorted_items(project.sources))
            configs.push_back({ source->kind, source->preferred_source_affinities });
        return configs;
    }

    // At most one entry leaves per insert, so a record stored whole with more
    // than the limit shrinks no further than it grows. The entry being
    // inserted is never the one to leave: with insertions applied before
    // removals it would vanish from its own list the moment it is opened.
    void insert_recent_project(Activity const& activity, RecentProject const& project, ActivityPatchBuilder& builder)
    {
        if (activity.recent_projects.size() >= recent_projects_limit) {
            if (auto const* oldest = oldest_recent_project(activity.recent_projects, project.id))
                builder.remove_recent_projects(oldest->id);
        }
        builder.insert_recent_projects(project.id, project);
    }

    Result<ProjectScope const*> required_project_scope(commands::GenericCommand const& command)
    {
        auto const* scope = command.scope ? command.scope->get_if<ProjectScope>() : nullptr;
        if (!scope)
            return Error("Expected a project scope");
        return scope;
    }

    // One call of the activity handler: the record, the root, the command and
    // the record's one builder.
    struct ActivityCase {
        Activity const& activity;
        Root const& root;
        commands::GenericCommand const& command;
        ActivityPatchBuilder builder;
    };

    Result<Change> handle(ActivityCase& c, CommandKind::AppActivityLatestProjectSourcesConfigsUpdate const& update)
    {
        auto it = c.root.projects.find(update.latest_project_id);
        if (it == c.root.projects.end()) {
            // The project may have closed since the command was sent; the
            // record keeps its last setup.
            ZV_ERROR(activity_log_target, "Project not found in root for latest project sources configs update");
            return Change::Nothing;
        }
        c.builder.set_latest_project_sources_configs(source_configs(it->second));
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogGetStartedClicked const&)
    {
        c.builder.set_has_clicked_get_started(true);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogScreenSkip const&)
    {
        c.builder.set_has_skipped_screen_recording_permissions(true);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogCameraSkip const&)
    {
        c.builder.set_has_skipped_camera_permissions(true);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogMicrophoneSkip const&)
    {
        c.builder.set_has_skipped_microphone_permissions(true);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogAccessibilitySkip const&)
    {
        c.builder.set_has_skipped_accessibility_permissions(true);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppWizardDialogSkipsReset const&)
    {
        c.builder.set_has_skipped_screen_recording_permissions(false)
            .set_has_skipped_camera_permissions(false)
            .set_has_skipped_microphone_permissions(false)
            .set_has_skipped_accessibility_permissions(false);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::AppActivityRecentProjectsInsert const& insert)
    {
        ZV_TRY_VOID(check_name_length("Project name", insert.project.name));
        insert_recent_project(c.activity, insert.project, c.builder);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::ProjectDelete const&)
    {
        ZV_TRY(auto const* scope, required_project_scope(c.command));
        if (!c.activity.recent_projects.contains(scope->project_id))
            return Change::Nothing;
        c.builder.remove_recent_projects(scope->project_id);
        return Change::Commit;
    }

    Result<Change> handle(ActivityCase& c, CommandKind::ProjectNameUpdate const& update)
    {
        ZV_TRY_VOID(check_name_length("Project name", update.name));
        ZV_TRY(auto const* scope, required_project_scope(c.command));
        auto it = c.activity.recent_projects.find(scope->project_id);
        if (it == c.activity.recent_projects.end())
            return Change::Nothing;
        RecentProject renamed = it->second;
        renamed.name = update.name;
        c.builder.insert_recent_projects(scope->project_id, std::move(renamed));
        return Change::Commit;
    }

}

Result<void> StateHandlers::activity(
    Activity const& activity, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    ActivityCase context { activity, root, command, ActivityPatchBuilder(activity) };
    return commit_change(
        store_kinds::visit_activity(command.kind, cases_of(context), no_case), context.builder, patches);
}

}
