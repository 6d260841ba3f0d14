#pragma once

// The playback actor owns the project playback: at most one registered
// project with one `playback` service process. It gives the service a
// snapshot of the whole store and then every store patch (the service keeps
// its own replica), relays play, pause, seek and parameter requests, hands
// every rendered frame to the window actor as the framebuffer "playback", and
// turns the service's status reports into `playback.update` commands, so the
// project's `playback` state follows the service. A service that crashes is
// started again for the same project and sought to the last reported time:
// at once after its first crash, but one that crashes again within a minute
// of its restart waits 0.5 s before its next start, doubling with each such
// crash up to 10 s; a minute without a crash starts the back-off over. The
// first wait of such a run is logged once.
//
// One task on the main runtime with a request queue of 100; it follows the
// store-update broadcast (10000) and, while a crashed service waits for its
// restart, that restart's deadline. Only that task touches its state (the
// session, the pending restart). Each started service has one watcher task
// that forwards the service's messages to the actor through a queue of their
// own without a bound, never waiting (a send to the service that waits for
// room would otherwise wait on the actor itself: the service's handle
// forwards one message at a time, both ways, and a burst of requests keeps
// the request queue full), and tells the actor when the service's messages
// end; the actor then reads its own service handle's status to tell a crash
// from a requested stop. While a session plays, its watch (play_watch.hpp)
// looks at the project's files off the actor's path and hands the actor the
// ones that fail through that same queue. Frames and status commands are put
// without waiting: a busy window actor or command actor loses them, never
// holds playback back.
// The handle only sends.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/playback/play_watch.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::playback {

// The target of the actor's and its watchers' log records.
inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::playback";

inline constexpr std::size_t request_capacity = 100;
// The framebuffer the frames are handed to the window actor as.
inline constexpr std::string_view framebuffer_name = "playback";

namespace request {
    struct Register {
        std::string project_id;
    };
    struct Unregister {
        std::string project_id;
    };
    // The transport requests name the project they are for: one for a project
    // that is not the registered one moves nothing (a window's transport moves
    // only its own project's playback).
    struct Play {
        std::string project_id;
    };
    struct Pause {
        std::string project_id;
    };
    struct Seek {
        std::string project_id;
        double time = 0;
    };
    struct SetParameter {
        std::string project_id;
        std::string key;
        std::string value;
    };
    // Start the session's service afresh (the page's restart of its project;
    // a quality change, for whichever project is registered: no project).
    struct Restart {
        std::optional<std::string> project_id;
    };
    // From a service's watcher: one message of the service whose watcher
    // carries `service` (a number per started service).
    struct ServiceMessage {
        std::uint64_t service = 0;
        zevrat::service::PlaybackServiceMessage message;
    };
    // From a service's watcher: the service's messages have ended.
    struct ServiceClosed {
        std::uint64_t service = 0;
    };
    // From the watch of a playing service's session: the files that failed
    // one look.
    struct FilesFailed {
        std::uint64_t service = 0;
        std::vector<FailedFile> failed;
    };
}

using PlaybackActorRequest = std::variant<request::Register, request::Unregister, request::Play, request::Pause,
    request::Seek, request::SetParameter, request::Restart, request::ServiceMessage, request::ServiceClosed,
    request::FilesFailed>;

// Cloneable; every clone reaches the same actor. None of these waits for the
// request to be carried out: the actor logs its own failures.
class PlaybackActorHandle {
public:
    PlaybackActorHandle() = default;
    explicit PlaybackActorHandle(rt::Sender<PlaybackActorRequest> requests)
        : m_requests(std::move(requests))
    {
    }

    // Never wait: "Failed to register playback actor, channel is full" (or
    // "... is closed"), and the same for "unregister".
    Result<void> register_project(std::string project_id) const;
    Result<void> unregister_project(std::string project_id) const;

    // Wait for room; fail with "channel closed" once the actor has ended.
    asio::awaitable<Result<void>> play(std::string project_id) const;
    asio::awaitable<Result<void>> pause(std::string project_id) const;
    asio::awaitable<Result<void>> seek(std::string project_id, double time) const;
    asio::awaitable<Result<void>> set_parameter(std::string project_id, std::string key, std::string value) const;
    // Of whichever project is registered.
    asio::awaitable<Result<void>> restart() const;
    // The same as `restart`.
    asio::awaitable<Result<void>> restart_session() const { return restart(); }
    asio::awaitable<Result<void>> send(PlaybackActorRequest request) const;
    // Never waits; moves from `request` only when it was queued.
    rt::TrySend try_send(PlaybackActorRequest&& request) const { return m_requests.try_send(std::move(request)); }

    explicit operator bool() const { return static_cast<bool>(m_requests); }

private:
    // Sending does not change the handle; clones share the queue.
    mutable rt::Sender<PlaybackActorRequest> m_requests;
};

// What the start-up hands the actor.
struct PlaybackActorContext {
    rt::Executor executor;
    ipc::IpcManager ipc;
    // Opens the frames of the service's video packets.
    zevrat::shared_pool::ConsumerPool pool;
    store_manager::StoreManager store_manager;
    command::CommandSender commands;
    // Empty only in tests that start no window actor: frames are then dropped.
    std::optional<window::WindowActorHandle> window;
    // Follows the open projects' folders at once, so that the store names
    // the medias' files where they are now (the project actor's listing).
    // Run before a start, a play or a seek when a `Ready` media of the
    // project is not where the store names it; the store patches it brings
    // reach the service before that request. Empty where no project actor
    // runs.
    std::function<asio::awaitable<void>()> follow_folders;
};

// One started `playback` service as the actor uses it. Releasing it
// terminates the service in the background.
class PlaybackService {
public:
    virtual ~PlaybackService() = default;
    // Waits for room; fails once the service has ended.
    virtual asio::awaitable<Result<void>> send(zevrat::service::PlaybackMainMessage message) = 0;
    // The service's messages; taken once. They end when the service has gone.
    virtual asio::awaitable<Result<rt::Receiver<zevrat::service::PlaybackServiceMessage>>> take_receiver() = 0;
    // The service's state, read once its messages have ended.
    virtual asio::awaitable<zevrat::service::ServiceStatus> status() = 0;
};

// Starts a `playback` service with its arguments; does not wait for it to be
// ready.
using PlaybackServiceSpawner
    = std::function<asio::awaitable<Result<std::unique_ptr<PlaybackService>>>(zevrat::service::PlaybackArgs)>;

// The restart back-off's waits, and what starts the services; tests shorten
// the one and fake the other.
struct PlaybackActorOptions {
    rt::Duration first_restart_delay { std::chrono::milliseconds(500) };
    rt::Duration max_restart_delay { std::chrono::seconds(10) };
    // A service that ran this long before it crashed had a clean run: it is
    // restarted at once and the back-off starts over.
    rt::Duration clean_run { std::chrono::seconds(60) };
    // Empty: real services through the context's IPC manager, with the GPU
    // flag.
    PlaybackServiceSpawner spawn_service;
    // Between two looks at the files of a project that plays, and the check
    // of a file, at a play's start as while it plays.
    rt::Duration look_period = play_watch_period;
    RecordingCheck check_recording = recording_check();
};

// How long a crashed service waits before its next start. A crash after a
// clean run (and the first one) restarts at once; a service that crashes
// again before a clean run, however soon, waits the first delay, doubling
// with each further such crash up to the maximum.
class RestartBackoff {
public:
    struct Wait {
        rt::Duration delay {};
        // The first wait of this run of crashes, which the actor logs.
        bool first = false;
    };

    explicit RestartBackoff(PlaybackActorOptions const& options)
        : m_first(options.first_restart_delay)
        , m_max(options.max_restart_delay)
        , m_clean_run(options.clean_run)
    {
    }
    // `ran`: from the crashed service's start to its crash.
    Wait after_crash(rt::Duration ran);
    // A new session: its first crash restarts at once.
    void reset() { m_next = {}; }

private:
    rt::Duration m_first;
    rt::Duration m_max;
    rt::Duration m_clean_run;
    rt::Duration m_next {};
};

// Subscribes to the store updates, starts the actor's task and returns its
// handle. Never fails.
PlaybackActorHandle spawn(PlaybackActorContext context, PlaybackActorOptions options = {});

}
