#include "project_cases.hpp"

namespace zevrat::store_handlers {

// Only the tool changes; the layout and zoom edits of the timeline are served
// by the store manager's timeline commands.
Result<void> handle(ProjectCase& context, Kind::ProjectTimelineToolUpdate const& payload)
{
    return project_patch(context, [&](ProjectPatchBuilder& builder) { builder.set_timeline_tool(payload.tool); });
}

}
