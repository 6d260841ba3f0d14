#pragma once

// The handlers of a project's life and of the application's end: create,
// duplicate, close and delete a project, deep links (projects.cpp); scene,
// take and contents deletion and the scene merge (deletions.cpp); the export
// dialogs, the export cancels and the development dump of the render
// timeline (export_dialogs.cpp); the exit and the page's context menus
// (exit.cpp).
//
// None of them edits the store: each sends the store command that carries
// the change, after its checks and, for a destructive step, the user's OK.
// Only the contents deletion removes files itself (through the project
// actor), before its store command. A declined confirmation leaves nothing
// but the box, except for a scene with recordings, whose refusal is the
// handler's error ("Scene deletion cancelled by the user").

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <chrono>

namespace zevrat::process::main::runtime::actors::command {

// The texts of the deletion boxes: title, text and whether the box stays
// above every window.
struct DeletionBox {
    std::string title;
    std::string text;
    bool system_modal = true;
};
DeletionBox project_delete_box();
DeletionBox scene_delete_box();
DeletionBox take_delete_box();
// "medias and takes", "medias" or "takes"; "Invalid delete project contents
// command" when neither flag is set.
Result<DeletionBox> contents_delete_box(bool delete_medias, bool delete_takes);

// Ends a duplicate under way (its half-made copy removed), then closes
// every project open when it starts, one after the other; a close
// that fails is logged ("Failed to close all projects: " and the error's
// detailed form) and the others are still closed. Then asks the window
// actor to end the event loop, which ends the process. The closes have
// `close_limit` in all (on the runtime's clock): past it the exit goes on
// without waiting for them, logged once.
inline constexpr std::chrono::seconds exit_close_limit { 3 };
asio::awaitable<Result<void>> dispatch_exit(std::optional<project::ProjectActorHandle> projects,
    std::optional<window::WindowActorHandle> window, std::chrono::milliseconds close_limit = exit_close_limit);

asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectCreate const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectDuplicate const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectClose const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectDelete const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestDeepLinkOpen const&);

asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectSceneDelete const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestTakeDelete const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectContentsDelete const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectSceneMergeWithPrevious const&);

asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportRecordingsDialogOpen const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportTimelineDialogOpen const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportVideoCancel const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportRecordingsCancel const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectExportTimelineCancel const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestDevExportRenderTimeline const&);

asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestExit const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestContextMenuShow const&);

}
