#include "project_cases.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/store/bounds.hpp>
#include <zevrat/store/collections.hpp>
#include <zevrat/store_handlers/values.hpp>
#include <zevrat/store_manager/selection.hpp>

#include <algorithm>

namespace zevrat::store_handlers {

namespace {

    bool holds(std::vector<TimelineSelection> const& list, TimelineSelection const& entry)
    {
        return std::find(list.begin(), list.end(), entry) != list.end();
    }

}

Result<void> handle(ProjectCase& context, Kind::SelectActiveProjectTool const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_active_tool(payload.tool); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectStorageStatusUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_storage_status(payload.status); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectActiveEditPanelUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_active_edit_panel(payload.panel); });
}

Result<void> handle(ProjectCase& context, Kind::AdviceCreate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.insert_advices(payload.advice.id, payload.advice); });
}

Result<void> handle(ProjectCase& context, Kind::AdviceClose const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.remove_advices(payload.id); });
}

// A frame of no area (a preview the page collapsed to nothing, or a negative
// side) can be neither played nor exported, and one past the largest side
// playback draws would ask the renderer and the encoder for frames of
// gigabytes: either is refused and the render target stays as it was.
Result<void> handle(ProjectCase& context, Kind::ProjectRenderTargetUpdate const& payload)
{
    ZV_TRY_VOID(bounds::check_render_target(payload.target.width, payload.target.height));
    return project_patch(context, [&](auto& builder) { builder.set_render_target(payload.target); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectClosingUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_closing(payload.closing); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectNameUpdate const& payload)
{
    ZV_TRY_VOID(check_name_length("Project name", payload.name));
    return project_patch(context, [&](auto& builder) { builder.set_name(payload.name); });
}

// One patch per binding that names a project source, in list order; a source
// named twice gets two patches and the later wins.
Result<void> handle(ProjectCase& context, Kind::ProjectSourceBindingBatchUpdate const& payload)
{
    for (auto const& binding : payload.bindings) {
        auto it = context.project.sources.find(binding.project_source);
        if (it == context.project.sources.end()) {
            ZV_WARN(project_log_target, "Received source batch update, but project source was not found {}",
                binding.project_source);
            continue;
        }
        ProjectSourcePatchBuilder builder(
            it->second, ProjectSourceScope { .project_source_id = it->first, .project_id = context.project_id });
        builder.set_binded_source(binding.source);
        builder.commit(context.patches);
    }
    return {};
}

// The current selection with the expanded entries it lacks appended; an entry
// given twice is added once.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineSelectionAdd const& payload)
{
    auto result = context.project.timeline_selection;
    for (auto& entry : store_manager::expand_selection_groups(context.project, payload.selection)) {
        if (!holds(result, entry))
            result.push_back(std::move(entry));
    }
    return project_patch(context, [&](auto& builder) { builder.set_timeline_selection(std::move(result)); });
}

// Toggles each expanded entry. Membership is tested against the selection as
// it was before the command, so toggling a pair of group mates removes both
// rather than removing one and re-adding the other.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineSelectionXor const& payload)
{
    auto const& before = context.project.timeline_selection;
    auto result = before;
    for (auto& entry : store_manager::expand_selection_groups(context.project, payload.selection)) {
        if (holds(before, entry))
            remove_selection(result, entry.scene_id, entry.segment_id);
        else
            result.push_back(std::move(entry));
    }
    return project_patch(context, [&](auto& builder) { builder.set_timeline_selection(std::move(result)); });
}

// Every segment of every scene, whatever its kind.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineSelectionSelectAll const&)
{
    std::vector<TimelineSelection> result;
    for (auto const& [scene_id, scene] : context.project.scenes) {
        for (auto const& [segment_id, segment] : scene.timeline.segments)
            result.push_back(TimelineSelection { .scene_id = scene.id, .segment_id = segment.id });
    }
    return project_patch(context, [&](auto& builder) { builder.set_timeline_selection(std::move(result)); });
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineRangeUpdate const& payload)
{
    return project_patch(context, [&](auto& builder) { builder.set_timeline_range(payload.range); });
}

}
