#include "process/main/runtime/actors/tour/variables.hpp"

namespace zevrat::process::main::runtime::actors::tour {

namespace {

    ProjectTourVariables evaluate_project(store::Project const& project, ProjectTourVariables const* previous,
        rt::TimePoint now, double wall_seconds)
    {
        std::optional<double> last_update;
        bool any_script = false;
        bool any_takes = false;
        bool every_scene_has_takes = !project.scenes.empty();
        for (auto const& [id, scene] : project.scenes) {
            if (scene.last_script_update && (!last_update || *scene.last_script_update > *last_update))
                last_update = scene.last_script_update;
            any_script = any_script || scene.script.has_value();
            any_takes = any_takes || !scene.takes.empty();
            every_scene_has_takes = every_scene_has_takes && !scene.takes.empty();
        }

        ProjectTourVariables out;
        if (last_update && wall_seconds > *last_update)
            out.seconds_since_last_script_update = wall_seconds - *last_update;
        auto const tool = project.active_tool;
        out.used_record_tool = tool == store::ActiveProjectTool::Record || (previous && previous->used_record_tool);
        out.used_edit_tool = tool == store::ActiveProjectTool::Edit || (previous && previous->used_edit_tool);
        out.has_script = any_script || (previous && previous->has_script);
        out.all_scenes_have_takes = every_scene_has_takes || (previous && previous->all_scenes_have_takes);
        if (previous) {
            out.first_seen_at = previous->first_seen_at;
            out.had_no_script_at_first_sight = previous->had_no_script_at_first_sight;
            out.had_no_takes_at_first_sight = previous->had_no_takes_at_first_sight;
            out.has_takes = any_takes || previous->has_takes;
        } else {
            out.first_seen_at = now;
            out.had_no_script_at_first_sight = !any_script;
            out.had_no_takes_at_first_sight = !any_takes;
            out.has_takes = false;
        }
        return out;
    }

}

TourVariables TourVariables::compute(
    std::optional<TourVariables> const& previous, store::Store const& store, rt::TimePoint now, double wall_seconds)
{
    if (!previous)
        return TourVariables { now, {} };
    TourVariables out { previous->started_at, {} };
    for (auto const& [id, project] : store.root.projects) {
        auto found = previous->project_variables.find(id);
        auto const* before = found == previous->project_variables.end() ? nullptr : &found->second;
        out.project_variables.emplace(id, evaluate_project(project, before, now, wall_seconds));
    }
    return out;
}

}
