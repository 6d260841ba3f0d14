#pragma once

// The command half of the three user exports: ask where to (a save-file
// dialog for the video, a folder for the recordings and the timeline, each
// starting in the videos folder), then hand the export to the export actor,
// which starts it and returns. A cancelled dialog ends the handler quietly:
// no log, no event, no task, no notification. After a started recordings or
// timeline export the project's export dialog is closed; after a cancel or a
// failure it stays open.

#include "process/main/runtime/actors/command/command_actor.hpp"
#include "process/main/runtime/actors/dialog/dialog.hpp"
#include "process/main/runtime/actors/export/export_actor.hpp"

#include <zevrat/store/generated/commands.hpp>

namespace zevrat::process::main::runtime::actors::command {

// The save-file dialog of an export, starting in the videos folder; fails
// without a dialog when there is no such folder.
asio::awaitable<Result<std::optional<std::filesystem::path>>> save_export_file(
    dialog::DialogBackend& dialogs, std::string title, std::vector<dialog::FileFilter> filters, std::string file_name);
// The folder dialog of an export, likewise.
asio::awaitable<Result<std::optional<std::filesystem::path>>> pick_export_folder(
    dialog::DialogBackend& dialogs, std::string title);

asio::awaitable<Result<void>> start_video_export(std::string project_id, CommandActorContext const& context);

asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    store::commands::CommandKind::RequestProjectExportVideo const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    store::commands::CommandKind::RequestProjectExportRecordings const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    store::commands::CommandKind::RequestProjectExportTimeline const&);

}
