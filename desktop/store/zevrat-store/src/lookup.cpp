/*
 * Finds entries of the store's tree by id, lists scenes and sources in order, and makes the
 * starting state of a new project. A lookup goes down one level at a time and returns null at the
 * first id that is missing, so callers need a single null check. The pointers returned lead into
 * the tree that was passed in and must not outlive the entries they point to.
 */
#include <zevrat/store/lookup.hpp>

#include <zevrat/store_core/collections.hpp>
#include <zevrat/store_core/sequence.hpp>

namespace zevrat::store {

namespace {

    template<typename T> T const* find_in(store_core::IdMap<T> const& map, std::string_view id)
    {
        return store_core::map_get(map, id);
    }

}

Project const* find_project(Root const& root, std::string_view project_id)
{
    return find_in(root.projects, project_id);
}

Scene const* find_scene(Root const& root, std::string_view project_id, std::string_view scene_id)
{
    auto const* project = find_project(root, project_id);
    return project ? find_in(project->scenes, scene_id) : nullptr;
}

// Resolves the project and leaves the rest to the overload that takes one, so both ways in follow
// the same steps.
Take const* find_take(
    Root const& root, std::string_view project_id, std::string_view scene_id, std::string_view take_id)
{
    auto const* project = find_project(root, project_id);
    return project ? find_take(*project, scene_id, take_id) : nullptr;
}

Media const* find_media(Root const& root, std::string_view project_id, std::string_view media_id)
{
    auto const* project = find_project(root, project_id);
    return project ? find_media(*project, media_id) : nullptr;
}

ProjectSource const* find_project_source(
    Root const& root, std::string_view project_id, std::string_view project_source_id)
{
    auto const* project = find_project(root, project_id);
    return project ? find_in(project->sources, project_source_id) : nullptr;
}

Take const* find_take(Project const& project, std::string_view scene_id, std::string_view take_id)
{
    auto const* scene = find_in(project.scenes, scene_id);
    return scene ? find_in(scene->takes, take_id) : nullptr;
}

Clip const* find_clip(
    Project const& project, std::string_view scene_id, std::string_view take_id, std::string_view clip_id)
{
    // A missing scene and a missing take both arrive here as null, and the caller cannot tell them
    // from a missing clip.
    auto const* take = find_take(project, scene_id, take_id);
    return take ? find_in(take->clips, clip_id) : nullptr;
}

Media const* find_media(Project const& project, std::string_view media_id)
{
    return find_in(project.medias, media_id);
}

// The vector is new, but its pointers refer to the scenes inside `project`.
std::vector<Scene const*> scenes_in_order(Project const& project)
{
    return store_core::sorted_items(project.scenes);
}

std::vector<ProjectSource const*> sources_in_order(Project const& project)
{
    return store_core::sorted_items(project.sources);
}

Project new_project()
{
    // Default initialisation gives no value to a plain number or enum whose declaration has none,
    // so the fields below are set explicitly.
    Project project;
    project.playback.time = 0;
    project.playback.duration = 0;
    project.playback.status = PlaybackStatus::Paused;
    project.playback.video_metadata = std::nullopt;
    // The trailing underscore is needed because `template` is a C++ keyword.
    project.render_target.template_ = "youtube";
    project.render_target.width = 1920;
    project.render_target.height = 1080;
    project.active_tool = ActiveProjectTool::Script;
    project.is_transcript_panel_active = true;
    project.storage_status = ProjectStorageStatus::New;
    project.timeline_tool = TimelineTool::Selection;
    project.closing = false;
    return project;
}

}
