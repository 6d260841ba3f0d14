#pragma once

// The project-level timeline commands whose patches come from the timeline
// edits and the selection relations alone: layout and zoom range edits,
// selection updates of layouts and zooms, and replacing the timeline
// selection. The project's command handler hands such a command here.

#include <zevrat/store/command.hpp>
#include <zevrat/store_manager/timeline_edit.hpp>

namespace zevrat::store_manager {

// The store manager works on the store's own types throughout.
using namespace zevrat::store;

// Appends the command's patches and answers true when its kind is one of
// those above; answers false and appends nothing for every other kind. An
// error (such as "Scene not found <id>") fails the whole command.
Result<bool> handle_timeline_command(
    Project const&, std::string const& project_id, commands::GenericCommand const&, PatchList&);

}
