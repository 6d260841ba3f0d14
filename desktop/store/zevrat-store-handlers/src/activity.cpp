// The user's activity record: recent projects kept within their limit, the
// source setup of the latest project, and the first-run wizard's flags. One
// `ActivityPatch` at most per command, after the app's own patch.

#include <zevrat/store_handlers/handlers.hpp>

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

}

// Each case either records its change and breaks to the one commit at the
// end, or returns: with an error, or with nothing appended.
Result<void> StateHandlers::activity(
    Activity const& activity, Root const& root, commands::GenericCommand const& command, PatchList& patches)
{
    auto const& kind = command.kind;
    ActivityPatchBuilder builder(activity);
    switch (kind.index()) {
    case CommandKind::AppActivityLatestProjectSourcesConfigsUpdate::kind_index: {
        auto const& id = kind.get_if<CommandKind::AppActivityLatestProjectSourcesConfigsUpdate>()->latest_project_id;
        auto it = root.projects.find(id);
        if (it == root.projects.end()) {
            // The project may have closed since the command was sent; the
            // record keeps its last setup.
            ZV_ERROR(activity_log_target, "Project not found in root for latest project sources configs update");
            return {};
        }
        builder.set_latest_project_sources_configs(source_configs(it->second));
        break;
    }
    case CommandKind::AppWizardDialogGetStartedClicked::kind_index:
        builder.set_has_clicked_get_started(true);
        break;
    case CommandKind::AppWizardDialogScreenSkip::kind_index:
        builder.set_has_skipped_screen_recording_permissions(true);
        break;
    case CommandKind::AppWizardDialogCameraSkip::kind_index:
        builder.set_has_skipped_camera_permissions(true);
        break;
    case CommandKind::AppWizardDialogMicrophoneSkip::kind_index:
        builder.set_has_skipped_microphone_permissions(true);
        break;
    case CommandKind::AppWizardDialogAccessibilitySkip::kind_index:
        builder.set_has_skipped_accessibility_permissions(true);
        break;
    case CommandKind::AppWizardDialogSkipsReset::kind_index:
        builder.set_has_skipped_screen_recording_permissions(false)
            .set_has_skipped_camera_permissions(false)
            .set_has_skipped_microphone_permissions(false)
            .set_has_skipped_accessibility_permissions(false);
        break;
    case CommandKind::AppActivityRecentProjectsInsert::kind_index:
        insert_recent_project(activity, kind.get_if<CommandKind::AppActivityRecentProjectsInsert>()->project, builder);
        break;
    case CommandKind::ProjectDelete::kind_index: {
        ZV_TRY(auto const* scope, required_project_scope(command));
        if (!activity.recent_projects.contains(scope->project_id))
            return {};
        builder.remove_recent_projects(scope->project_id);
        break;
    }
    case CommandKind::ProjectNameUpdate::kind_index: {
        ZV_TRY(auto const* scope, required_project_scope(command));
        auto it = activity.recent_projects.find(scope->project_id);
        if (it == activity.recent_projects.end())
            return {};
        RecentProject renamed = it->second;
        renamed.name = kind.get_if<CommandKind::ProjectNameUpdate>()->name;
        builder.insert_recent_projects(scope->project_id, std::move(renamed));
        break;
    }
    default:
        return {};
    }
    builder.commit(patches);
    return {};
}

}
