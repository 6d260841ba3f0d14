/*
 * Translates timeline commands into patches appended to the caller's list, leaving the project
 * itself unchanged. The command is matched against one kind after another; range commands first
 * resolve the timeline to get the entries to edit, while selection commands work on the project
 * directly. Errors of the range edits are passed up.
 */
#include <zevrat/store_manager/timeline_commands.hpp>

#include <zevrat/store_manager/selection.hpp>

namespace zevrat::store_manager {

Result<bool> handle_timeline_command(
    Project const& project, std::string const& project_id, commands::GenericCommand const& command, PatchList& patches)
{
    using Kind = commands::CommandKind;
    auto const& kind = command.kind;
    if (auto const* update = kind.get_if<Kind::ProjectTimelineLayoutUpdateForRange>()) {
        auto timeline = resolve(project);
        std::optional<SceneTimelineSegmentKind> new_kind;
        // Without a layout the kind stays empty, and the range edit then only cuts the existing
        // layouts out of the range and inserts nothing.
        if (update->layout)
            new_kind = SceneTimelineSegmentKind::Layout { update->layout };
        ZV_TRY_VOID(update_layout_for_range(project, project_id, timeline.layout_segments, update->range,
            std::move(new_kind), patches, update->select_segment.value_or(true)));
        return true;
    }
    if (auto const* create = kind.get_if<Kind::ProjectTimelineScreenZoomCreateForRange>()) {
        auto timeline = resolve(project);
        ZV_TRY_VOID(create_screen_zoom_for_range(project, project_id, timeline.screen_zoom_segments, create->range,
            SceneTimelineSegmentKind::ScreenZoom { create->screen_zoom }, patches));
        return true;
    }
    if (auto const* update = kind.get_if<Kind::ProjectTimelineLayoutUpdateForSelection>()) {
        update_layouts_for_selection(project, project_id, update->selection, update->layout, patches);
        return true;
    }
    if (auto const* update = kind.get_if<Kind::ProjectTimelineScreenZoomUpdateForSelection>()) {
        update_screen_zooms_for_selection(project, project_id, update->selection, update->screen_zoom, patches);
        return true;
    }
    if (auto const* update = kind.get_if<Kind::ProjectTimelineSelectionUpdate>()) {
        // An absent flag counts as false, so groups are expanded unless the command explicitly
        // prevents it.
        auto selection = update->prevent_group_selection.value_or(false)
            ? update->selection
            : expand_selection_groups(project, update->selection);
        ProjectPatchBuilder builder(project, ProjectScope { project_id });
        builder.set_timeline_selection(std::move(selection));
        builder.commit(patches);
        return true;
    }
    // False means no kind matched and the patch list is untouched; true is returned even when a
    // matched edit added no patch.
    return false;
}

}
