#include "project_cases.hpp"

#include <zevrat/store/bounds.hpp>
#include <zevrat/store_commands/cases.hpp>
#include <zevrat/store_manager/timeline_commands.hpp>

namespace zevrat::store_handlers {

namespace {

    Result<void> run_timeline(ProjectCase& context)
    {
        auto handled = store_manager::handle_timeline_command(
            context.project, context.project_id, context.command, context.patches);
        if (!handled)
            return std::move(handled).error();
        return {};
    }

    // A range whose ends are no times of the timeline would make a segment
    // of an absurd length (one that ends before it starts is refused by the
    // edit itself).
    Result<void> check_range(TimelineRange const& range)
    {
        ZV_TRY_VOID(bounds::check_timeline_position(range.start));
        return bounds::check_timeline_position(range.end);
    }

}

// The selection update and the layout and zoom edits build their patches from
// the timeline edits alone.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineSelectionUpdate const&)
{
    return run_timeline(context);
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineLayoutUpdateForRange const& payload)
{
    ZV_TRY_VOID(check_range(payload.range));
    return run_timeline(context);
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineLayoutUpdateForSelection const&)
{
    return run_timeline(context);
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineScreenZoomCreateForRange const& payload)
{
    ZV_TRY_VOID(check_range(payload.range));
    ZV_TRY_VOID(bounds::check_zoom(payload.screen_zoom));
    return run_timeline(context);
}

Result<void> handle(ProjectCase& context, Kind::ProjectTimelineScreenZoomUpdateForSelection const& payload)
{
    ZV_TRY_VOID(bounds::check_zoom_update(payload.screen_zoom));
    return run_timeline(context);
}

// The routing offers the command to the project's playback, medias, scenes and
// sources only after this returns success, and only then. A timeline edit that
// ends early with nothing to do may therefore simply return success: none of
// the child handlers serves a timeline kind, so running them adds nothing.
Result<void> StateHandlers::project(Project const& project, Root const& root, ProjectScope const& scope,
    commands::GenericCommand const& command, PatchList& patches)
{
    ProjectCase context { project, root, scope.project_id, command, patches, clock(), uuids() };
    return store_kinds::visit_project(command.kind, cases_of(context), [] { return Result<void> {}; });
}

}
