#pragma once

// The local capture actor's task and the pieces of its session choice that
// tests read on their own.

#include "process/main/runtime/actors/local_capture/local_capture_actor.hpp"

#include <zevrat/rt/clock.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace zevrat::process::main::runtime::actors::local_capture {

// How long after `StartRecording` was sent a session that has reported
// neither `Recording` nor `Paused` is kept although nothing is previewed: the
// service retries a start for that long while its sources get ready.
inline constexpr std::chrono::seconds recording_start_window { 5 };
// How long a session start waits for the store's read lock before it uses
// the default capture settings.
inline constexpr std::chrono::seconds settings_read_limit { 1 };

// What a session was started with and what it does now.
struct SessionDescriptor {
    SourceSpecs sources;
    SourceSpecs previewed_sources;
    std::optional<LocalCaptureStatus> status;

    // `Recording` or `Paused`.
    bool busy() const;
};

// "SessionDescriptor { sources: [..], previewed_sources: [..], status: .. }".
std::string debug_text(SessionDescriptor const&);

// Every source of `wanted` is in `have` (the same id and configuration).
bool contains_all(SourceSpecs const& have, SourceSpecs const& wanted);

// The text a `capture.diagnostics.error` command carries for `error`: its
// variant name, or `Other("<message>")` (`StartRefused("<reason>")`) with
// quotes and backslashes escaped.
std::string diagnostics_text(LocalCaptureError const& error);
// The error as the user reads it: in words, never a library's debug form.
std::string user_text(LocalCaptureError const& error);
// What the user is told of a capture that stood still for `seconds` and
// went on.
std::string stall_text(double seconds);
// The take whose start `error` refuses, when it answers a start the service
// could not begin: that take never records.
std::optional<std::string> refused_take(LocalCaptureError const& error);
// Whether `error` says that its source's capture ended on it (the source
// cannot make its shared buffers, say): the source sends nothing more until
// a new session captures it.
bool ends_capture(LocalCaptureError const& error);
// Whether `error` tells of sound its source lost while the take records on.
bool loses_sound(LocalCaptureError const& error);
// Whether `error` tells that a screen's cursor track failed while the screen
// itself records on (sent under the screen's id).
bool fails_cursor_track(LocalCaptureError const& error);
// Whether `error` refuses a start because its take was stopped first.
bool stopped_before_start(LocalCaptureError const& error);

// Everything `spawn` hands the actor task.
struct ActorParts {
    LocalCaptureActorContext context;
    rt::Sender<LocalCaptureRequest> own_requests;
    rt::Receiver<LocalCaptureRequest> requests;
    // The sessions' forwarded service messages, apart from the requests so
    // that a pause or a stop never waits behind a run of previews.
    rt::Sender<LocalCaptureServiceMessage> own_service_messages;
    rt::Receiver<LocalCaptureServiceMessage> service_messages;
    rt::BroadcastSender<LocalCaptureEvent> events;
    rt::BroadcastSender<LocalCaptureEvent> session_events;
    rt::CancellationToken shutdown;
    rt::CancellationToken finished;
};

asio::awaitable<void> run_actor(ActorParts parts);

}
