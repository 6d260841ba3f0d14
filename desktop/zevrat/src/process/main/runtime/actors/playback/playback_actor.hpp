#pragma once

// The playback actor owns the project playback: at most one registered
// project with one `playback` service process. It gives the service a
// snapshot of the whole store and then every store patch (the service keeps
// its own replica), relays play, pause, seek and parameter requests, hands
// every rendered frame to the window actor as the framebuffer "playback", and
// turns the service's status reports into `playback.update` commands, so the
// project's `playback` state follows the service. A service that crashes is
// started again for the same project and sought to the last reported time;
// one that keeps crashing before it reports anything waits 0.5 s before its
// next start, doubling up to 30 s.
//
// One task on the main runtime with a request queue of 100; it follows the
// store-update broadcast (10000) and, while a crashed service waits for its
// restart, that restart's deadline. Only that task touches its state (the
// session, the pending restart). Each started service has one watcher task
// that forwards the service's messages into the request queue, waiting for
// room, and tells the actor when the service's messages end; the actor then
// reads its own service handle's status to tell a crash from a requested
// stop. Frames and status commands are put without waiting: a busy window
// actor or command actor loses them, never holds playback back. The handle
// only sends.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/shared_pool/consumer.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
    struct Play { };
    struct Pause { };
    struct Seek {
        double time = 0;
    };
    struct SetParameter {
        std::string key;
        std::string value;
    };
    // Start the session's service afresh (a quality change, the page's
    // restart).
    struct Restart { };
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
}

using PlaybackActorRequest = std::variant<request::Register, request::Unregister, request::Play, request::Pause,
    request::Seek, request::SetParameter, request::Restart, request::ServiceMessage, request::ServiceClosed>;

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
    asio::awaitable<Result<void>> play() const;
    asio::awaitable<Result<void>> pause() const;
    asio::awaitable<Result<void>> seek(double time) const;
    asio::awaitable<Result<void>> set_parameter(std::string key, std::string value) const;
    asio::awaitable<Result<void>> restart() const;
    // The same as `restart`.
    asio::awaitable<Result<void>> restart_session() const { return restart(); }
    asio::awaitable<Result<void>> send(PlaybackActorRequest request) const;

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
};

// The waits of the restart back-off; tests shorten them.
struct PlaybackActorOptions {
    rt::Duration first_restart_delay { std::chrono::milliseconds(500) };
    rt::Duration max_restart_delay { std::chrono::seconds(30) };
};

// How long a crashed service waits before its next start: none for the
// first crash and for a service that had reported (it got through its
// start); otherwise the first delay, doubling up to the maximum. A reported
// crash sets the next unreported one back to the first delay.
class RestartBackoff {
public:
    explicit RestartBackoff(PlaybackActorOptions options)
        : m_options(options)
    {
    }
    rt::Duration after_crash(bool reported);

private:
    PlaybackActorOptions m_options;
    rt::Duration m_next {};
};

// Subscribes to the store updates, starts the actor's task and returns its
// handle. Never fails.
PlaybackActorHandle spawn(PlaybackActorContext context, PlaybackActorOptions options = {});

}
