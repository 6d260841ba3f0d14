#pragma once

// The effect handlers of the command actor: one overload of `handler` per
// kind, picked by the pre-store dispatcher (pre_store.cpp) through the
// command's typed kind, and the dispatch bodies they start. A `handler`
// overload never waits and never keeps a reference: it copies what its body
// needs out of the context and the command, and returns the body, which
// `spawn_handler` runs as a detached task that logs its error once.
//
// The conventions every body follows: it asks actors through their handles
// (a closed queue or a dropped reply fails with "channel closed"); it reads
// the store under its read lock only for the look, never across another
// await; it changes the store only by sending an ordinary command on its
// command sender (`send_command`), which then takes the road of a page
// command; and it waits for the store with `util::wait`.

#include "process/main/runtime/actors/command/command_actor.hpp"

#include <zevrat/store/generated/commands.hpp>
#include <zevrat/store_handlers/handlers.hpp>

#include <asio/awaitable.hpp>

#include <chrono>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::actors::command {

using Kind = store::commands::CommandKind;

// The target of the handlers' own log records.
inline constexpr char const* handler_log_target = "zevrat::process::main::runtime::actors::command";

// Builds the command (no transaction, interaction or source window) and
// sends it on `commands`, waiting for room; "channel closed" once the
// command actor is gone.
asio::awaitable<Result<void>> send_command(CommandSender commands, Kind kind, std::optional<store::Scope> scope);

// Runs a request that hands something to the desktop (`opening`, one of the
// launcher's tasks) and, when it fails, tells the user in a closeable
// failure notification titled `title`, whose text says why in words. The
// outcome is returned unchanged, for the dispatch's log.
asio::awaitable<Result<void>> told_if_failed(
    CommandSender commands, std::string title, asio::awaitable<Result<void>> opening);

// The words a launcher failure is told in.
std::string launcher_failure_text(Error const& error);

// The confirmation of a destructive step: a system-modal warning box with
// OK and Cancel. True only for OK; Cancel, closing the box or a box that
// could not be shown answer false.
asio::awaitable<bool> confirm(dialog::DialogBackend& dialogs, std::string title, std::string text);

// The backend the context names, else the native dialogs.
dialog::DialogBackend& dialogs_of(CommandActorContext const&);

// The shared last step of opening, creating and duplicating a project:
// logs "Preparing project: <id>", waits up to 3 s until the store holds the
// project ("Unable to wait for condition, timed out" when it does not),
// asks for fresh source bindings, records the project among the recent
// ones and hands it to the media actor (skipped when there is none).
asio::awaitable<Result<void>> prepare_project(std::shared_ptr<media::MediaActorHandle> media,
    store_manager::StoreManager store_manager, CommandSender commands, project::ProjectMetadata project);

// Forwarding handlers (forwarding.cpp): each puts one request on its
// receiver's queue and, where the request carries a reply, waits for it.
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestTeleprompterWindowOpen const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestTeleprompterWindowClose const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestMenuShow const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenFolder const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenFileInFolder const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectTranscribePendingMedias const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestCancelTranscriptions const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectOpen const&);

// The scene split (scene_split.cpp): the request comes back as the store
// command `project.scene.split`, with the request's scope and interaction.
asio::awaitable<Result<void>> dispatch_project_scene_split(
    std::optional<store::Scope> scope, std::optional<std::uint32_t> interaction, std::int32_t position,
    CommandSender commands);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestProjectSceneSplit const&);

// Start recording (start_recording.cpp). What the handler reads from outside
// beside the store, injectable for tests.
struct StartRecordingOptions {
    // How long the recorder may take to be `Ready`.
    rt::Duration ready_limit = std::chrono::seconds(5);
    // Media, clip and take ids; the wall clock of the take's start.
    std::shared_ptr<store_handlers::UuidSource> uuids;
    std::shared_ptr<store_handlers::WallClock> wall_clock;
    // Fills what is unset with random UUIDs and the system clock.
    StartRecordingOptions with_defaults() &&;
};

// Waits until the recorder is `Ready`, creates the take of the active
// target (one media and clip per target source, files in the project's
// medias folder), makes it the active take and asks the recording actor to
// start. Refuses a target whose project sources share a capture source.
asio::awaitable<Result<void>> start_recording(store_manager::StoreManager store_manager, CommandSender commands,
    recording::RecordingActorHandle recording, std::optional<project::ProjectActorHandle> projects,
    StartRecordingOptions options);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderStartRecording const&);

// The recorder window (recorder.cpp). `bound_limit`: how long open waits for
// the target's sources to be bound (2 s from the page's command).
asio::awaitable<Result<void>> dispatch_recorder_open(store::RecorderTarget target, bool start_countdown,
    store_manager::StoreManager store_manager, std::optional<window::WindowActorHandle> window,
    recording::RecordingActorHandle recording, CommandSender commands, rt::Duration bound_limit);
// `dialogs` outlives the task (the process's native dialogs or a test's).
asio::awaitable<Result<void>> dispatch_recorder_close(bool focus_window, store_manager::StoreManager store_manager,
    std::optional<window::WindowActorHandle> window, dialog::DialogBackend* dialogs, CommandSender commands);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestRecorderOpen const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestRecorderClose const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderResumeRecording const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestRecorderCountdownSkip const&);

// Region selection (screen_picker.cpp).
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectSourceSelectRegionWithScreenPicker const&);

}
