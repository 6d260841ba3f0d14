#pragma once

// The handlers that hand a page request to the actor that carries it out:
// transcriptions, web addresses and developer tools, the recorder's stop,
// countdown, pause and capture restart, source preparation and the binding
// that follows a user's choice, the active tool and the teleprompter's
// transparency, feedback reports and their attachments, permissions, the
// account, and the playback and player transport.
//
// Most only queue one request and end: the actor reports its outcome through
// store commands, so the page learns it from the store. A stopped actor
// fails the handler with "channel closed", which the frame logs once. The
// bodies take what they use by value (no context), so tests run them on
// their own clock and fakes.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

#include <zevrat/store_handlers/handlers.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevrat::process::main::runtime::actors::command {

// Transcriptions (transcription.cpp).
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectTranscribeMedias const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestCancelAllTranscriptions const&);

// Web addresses and the developer tools (url.cpp).
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenUrl const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenDevtools const&);

// Stop recording (stop_recording.cpp): tells the recording actor to stop,
// clears the active take and stamps its end with `clock`, opens the take's
// preview when asked, and closes the recorder when asked once the store no
// longer shows it recording or paused (`close_limit`, 3 s from the page).
asio::awaitable<Result<void>> dispatch_recorder_stop_recording(bool close_recorder, bool show_preview,
    store_manager::StoreManager store_manager, recording::RecordingActorHandle recording, CommandSender commands,
    std::shared_ptr<store_handlers::WallClock> clock, rt::Duration close_limit);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderStopRecording const&);
// Ends the take the recorder records (or pauses, or is starting), when
// there is one, as the stop does without the preview and the recorder's
// close, then waits until none of its medias is `Recording` any more (the
// capture finished and reported its files), at most `finish_limit`, which
// is only logged. Nothing to end is no failure; a stop that cannot be sent
// is the error.
asio::awaitable<Result<void>> end_running_take(store_manager::StoreManager store_manager,
    recording::RecordingActorHandle recording, CommandSender commands, std::shared_ptr<store_handlers::WallClock> clock,
    rt::Duration finish_limit);

// Countdown, pause and capture restart (recorder_control.cpp).
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderCountdownStart const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderCountdownCancel const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestRecorderPauseRecording const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestCaptureRestart const&);

// Sources (sources.cpp).
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestSourcesPrepare const&);
// After the store has applied the user's binding: the project's source setup
// becomes the latest one.
asio::awaitable<Result<void>> post_store_handler(CommandActorContext const&, GenericCommand const&,
    ScopeChecked const&, Kind::ProjectSourceBindingUpdate const&);

// The active tool and the teleprompter's transparency (active_tool.cpp).
// `shown_limit`: how long the tool waits for a project on screen (3 s).
// `from_page`: a page's choice, refused at once on a screen that shows no
// project and none loading.
asio::awaitable<Result<void>> dispatch_project_active_tool_update(store::ActiveProjectTool tool,
    store_manager::StoreManager store_manager, CommandSender commands, rt::Duration shown_limit, bool from_page);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectActiveToolUpdate const&);
asio::awaitable<Result<void>> post_store_handler(CommandActorContext const&, GenericCommand const&,
    ScopeChecked const&, Kind::RequestSettingsTeleprompterTransparencyUpdate const&);

// Feedback reports (feedback.cpp).
// Files above this many bytes are not attached (200 MiB).
inline constexpr std::uintmax_t feedback_attachment_limit = 209'715'200;
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestFeedbackReportingSend const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestFeedbackReportingAttachmentAdd const&);

// Permissions (permissions.cpp).
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsRefresh const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsScreenRequest const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsCameraRequest const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsMicrophoneRequest const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAppPermissionsAccessibilityRequest const&);

// The account (account.cpp). The login page's address is built when the
// command arrives, from this process's execution scope and accounts base.
asio::awaitable<Result<void>> dispatch_account_open_login_url(std::string login_url);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountAuthorize const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestAccountLogout const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountRefreshData const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestAccountOpenLoginUrl const&);

// Playback and player transport (playback.cpp).
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackPlay const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackPause const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackSeek const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlaybackRestart const&);
asio::awaitable<Result<void>> handler(CommandActorContext const&, GenericCommand const&, ScopeChecked const&,
    Kind::RequestPlaybackSetParameter const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlayerPlay const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlayerPause const&);
asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestPlayerSeek const&);
// Started by the post-store dispatcher, once the store holds the new quality.
asio::awaitable<Result<void>> post_store_handler(CommandActorContext const&, GenericCommand const&,
    ScopeChecked const&, Kind::SettingsPlaybackQualityUpdate const&);

}
