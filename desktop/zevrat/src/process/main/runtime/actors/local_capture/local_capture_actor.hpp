#pragma once

// The local capture actor owns the `local_capture` service process. It keeps
// at most one capture session: one running process started with a list of
// sources and their configurations. Callers ask it to prepare sources, to preview them
// and to start, pause, resume and stop a recording; it decides whether the
// running session can serve a request or a process with other sources must
// replace it, and ends sessions nobody needs any more (nothing previewed and
// not recording). What the service reports comes back as events: preview
// samples on one broadcast, status, finished medias, errors and a crash on a
// second one, so a follower held up elsewhere never loses a session event to
// a stream of preview frames.
//
// One task on the main runtime selects over its request queue (8), the
// queue of its sessions' service messages (8) and its shutdown token; it
// follows no broadcast and has no timer. The callers' requests have a queue
// of their own, so a pause or a stop is taken next even while the service
// floods its queue with previews. Each session adds two tasks: one forwards
// the service's messages into their queue (waiting for room) and, once they
// end, reports a crash;
// one clears the capture diagnostics of the session's sources. The preview
// broadcast keeps 16 events, the session broadcast 256. A preview frame is
// handed on without a thread wake-up: the actor goes on on the worker of the
// task that queued the message, and the preview broadcast's receiver on the
// actor's (`rt::Wake::Follow`). Only the actor task
// touches the session; the handle only sends. No request carries a reply:
// callers learn outcomes from the events and from the store, and the actor
// logs every failure itself.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/sample/samples.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::local_capture {

// The target of the actor's and its session tasks' log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::local_capture";

using command::CommandSender;
using service::LocalCaptureArgs;
using service::LocalCaptureError;
using service::LocalCaptureMainMessage;
using service::LocalCaptureRecordingContext;
using service::LocalCaptureRecordingOptions;
using service::LocalCaptureServiceMessage;
using service::LocalCaptureSourceSpecRequest;
using service::LocalCaptureStatus;
using service::MediaUpdate;
using SourceSpecs = std::vector<LocalCaptureSourceSpecRequest>;

namespace request {
    struct PrepareSources {
        SourceSpecs sources;
    };
    struct StartPreview {
        SourceSpecs sources;
    };
    struct StopPreview { };
    struct StartRecording {
        SourceSpecs sources;
        LocalCaptureRecordingOptions options;
    };
    // `asked`: when the stop was asked, on the monotonic clock (when it is
    // handled, if not given).
    struct StopRecording {
        std::optional<std::chrono::steady_clock::time_point> asked;
    };
    struct PauseRecording { };
    struct ResumeRecording { };
    // Ends the session's process, whatever it does, and starts a new one
    // with the same sources and previews.
    struct Restart { };
    // One message of a service, taken as the session's own messages are
    // (tests use it to order a message after their requests).
    struct ServiceMessage {
        LocalCaptureServiceMessage message;
    };
}

using LocalCaptureRequest = std::variant<request::PrepareSources, request::StartPreview, request::StopPreview,
    request::StartRecording, request::StopRecording, request::PauseRecording, request::ResumeRecording,
    request::Restart, request::ServiceMessage>;

// The request's variant name alone ("StopRecording"), as log lines and
// errors show a request.
std::string_view request_name(LocalCaptureRequest const&);

// Copies of an event share its sample or error.
namespace event {
    struct PreviewVideoPacket {
        std::string source;
        sample::VideoSamplePtr sample;
    };
    struct PreviewAudioPacket {
        std::string source;
        sample::AudioSamplePtr sample;
    };
    // A status the service reported, or none: the session ended.
    struct StatusUpdate {
        std::optional<LocalCaptureStatus> status;
    };
    struct MediasFinalized {
        std::vector<MediaUpdate> updates;
        LocalCaptureRecordingContext context;
    };
    struct ErrorPacket {
        std::optional<std::string> source;
        std::shared_ptr<LocalCaptureError const> error;
    };
    // The session's process ended on its own with a failure.
    struct ServiceCrashed { };
}

// The preview broadcast carries the two packet variants; the session
// broadcast the four others.
using LocalCaptureEvent = std::variant<event::PreviewVideoPacket, event::PreviewAudioPacket, event::StatusUpdate,
    event::MediasFinalized, event::ErrorPacket, event::ServiceCrashed>;

// One running `local_capture` process as the actor sees it: the real one is
// a `ServiceHandle<LocalCaptureKind>`, tests script their own. Used by the
// actor task, except `exit_watch`'s receiver, which its session task keeps.
class LocalCaptureService {
public:
    virtual ~LocalCaptureService() = default;
    // The service's messages; taken once. Fails when the process has exited
    // already or the receiver was taken.
    virtual asio::awaitable<Result<rt::Receiver<LocalCaptureServiceMessage>>> take_receiver() = 0;
    // The status changes from now on; the last one is the exit, published
    // before the message receiver closes.
    virtual rt::BroadcastReceiver<service::ServiceStatus> exit_watch() = 0;
    virtual asio::awaitable<Result<void>> send(LocalCaptureMainMessage message) = 0;
    virtual asio::awaitable<service::ServiceStatus> status() = 0;
    // Asks the process to exit and waits for it; kills it after `timeout`.
    virtual asio::awaitable<void> terminate(rt::Duration timeout) = 0;
};

// Starts a process with these arguments. Dropping what it returns ends the
// process in the background.
using LocalCaptureServiceStarter
    = std::function<asio::awaitable<Result<std::unique_ptr<LocalCaptureService>>>(LocalCaptureArgs)>;

// The real starter: `zevrat service --service local_capture` over `manager`.
LocalCaptureServiceStarter service_starter(ipc::IpcManager manager);

// What the start-up hands the actor.
struct LocalCaptureActorContext {
    rt::Executor executor;
    LocalCaptureServiceStarter start_service;
    // Opens the buffers the preview packets name.
    zevrat::shared_pool::ConsumerPool pool;
    command::CommandSender commands;
    // The capture settings are read from it at each session start.
    store_manager::StoreManager store_manager;
};

// Cloneable; every clone reaches the same actor.
class LocalCaptureActorHandle {
public:
    static constexpr std::size_t request_capacity = 8;
    static constexpr std::size_t service_message_capacity = 8;
    static constexpr std::size_t event_capacity = 16;
    static constexpr std::size_t session_event_capacity = 256;
    // How long a terminated process is given before it is killed.
    static constexpr std::chrono::seconds terminate_timeout { 2 };

    LocalCaptureActorHandle() = default;

    // A handle with no actor behind it, for the tests of the actors that
    // send to it: its queue's receiving end and both broadcasts' senders are
    // handed to the caller.
    struct Detached;
    static Detached detached();

    // Each waits for room in the queue and fails only once the actor has
    // ended ("local capture actor request channel closed").
    asio::awaitable<Result<void>> send(LocalCaptureRequest request) const;
    asio::awaitable<Result<void>> prepare_sources(SourceSpecs sources) const;
    // Previews exactly these sources from now on (the source preview actor's
    // registrations); `stop_preview` previews nothing.
    asio::awaitable<Result<void>> start_preview(SourceSpecs sources) const;
    asio::awaitable<Result<void>> stop_preview() const;
    asio::awaitable<Result<void>> start_recording(SourceSpecs sources, LocalCaptureRecordingOptions options) const;
    asio::awaitable<Result<void>> stop_recording(
        std::optional<std::chrono::steady_clock::time_point> asked = std::nullopt) const;
    asio::awaitable<Result<void>> pause_recording() const;
    asio::awaitable<Result<void>> resume_recording() const;
    asio::awaitable<Result<void>> restart() const;

    // Preview samples sent after this call (`PreviewVideoPacket`,
    // `PreviewAudioPacket`); 16 kept for a slow receiver.
    rt::BroadcastReceiver<LocalCaptureEvent> subscribe() const { return m_events.subscribe(); }
    // Session events sent after this call (`StatusUpdate`,
    // `MediasFinalized`, `ErrorPacket`, `ServiceCrashed`); 256 kept.
    rt::BroadcastReceiver<LocalCaptureEvent> subscribe_session_events() const
    {
        return m_session_events.subscribe();
    }

    rt::CancellationToken const& shutdown_token() const { return m_shutdown; }
    rt::CancellationToken const& finished() const { return m_finished; }
    // Cancels the shutdown token, then waits until the loop has ended; the
    // session's process is then ended in the background.
    asio::awaitable<void> shutdown() const;

    explicit operator bool() const { return static_cast<bool>(m_requests); }

private:
    friend LocalCaptureActorHandle spawn(LocalCaptureActorContext);

    LocalCaptureActorHandle(rt::Sender<LocalCaptureRequest> requests, rt::BroadcastSender<LocalCaptureEvent> events,
        rt::BroadcastSender<LocalCaptureEvent> session_events, rt::CancellationToken shutdown,
        rt::CancellationToken finished)
        : m_requests(std::move(requests))
        , m_events(std::move(events))
        , m_session_events(std::move(session_events))
        , m_shutdown(std::move(shutdown))
        , m_finished(std::move(finished))
    {
    }

    // Sending does not change the handle; clones share the channels.
    mutable rt::Sender<LocalCaptureRequest> m_requests;
    rt::BroadcastSender<LocalCaptureEvent> m_events;
    rt::BroadcastSender<LocalCaptureEvent> m_session_events;
    rt::CancellationToken m_shutdown;
    rt::CancellationToken m_finished;
};

struct LocalCaptureActorHandle::Detached {
    LocalCaptureActorHandle handle;
    rt::Receiver<LocalCaptureRequest> requests;
    rt::BroadcastSender<LocalCaptureEvent> events;
    rt::BroadcastSender<LocalCaptureEvent> session_events;
};

// Starts the actor on `context.executor` with no session and detaches it.
// Cannot fail.
LocalCaptureActorHandle spawn(LocalCaptureActorContext context);

}
