#pragma once

// Stand-ins for the actors whose own code has not landed yet. Each keeps the
// shape its callers rely on: a bounded request queue of the actor's capacity
// (so full and closed queues answer as they will), a loop that drops every
// request with a debug line, and, for the four actors the shutdown waits for,
// the `cancel` and `done` tokens. The window actor's stand-in also answers the
// main-window request and can end the window event loop.

#include "process/main/runtime/stand_ins/window_manager.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

namespace zevrat::process::main::runtime::stand_ins {

// What a stand-in actor is asked: a short description for its debug line.
struct Request {
    std::string what;
};

// An actor's request queue whose loop drops every request.
class ActorQueue {
public:
    ActorQueue() = default;

    // Spawns the dropping loop for `actor` on `executor` with a queue of
    // `capacity`.
    static ActorQueue spawn(rt::Executor const& executor, std::string actor, std::size_t capacity);
    // The queue alone, with the receiving end handed to the caller (tests).
    static std::pair<ActorQueue, rt::Receiver<Request>> unstarted(std::string actor, std::size_t capacity);

    std::string const& actor() const { return *m_actor; }
    // Never waits.
    rt::TrySend try_send(std::string what) { return m_sender.try_send(Request { std::move(what) }); }
    // Waits for room; "channel closed" once the loop has ended.
    asio::awaitable<Result<void>> send(std::string what);

private:
    friend class StoppableActor;
    ActorQueue(std::shared_ptr<std::string const> actor, rt::Sender<Request> sender)
        : m_actor(std::move(actor))
        , m_sender(std::move(sender))
    {
    }
    std::shared_ptr<std::string const> m_actor;
    rt::Sender<Request> m_sender;
};

// A stand-in with the two tokens of the actors the shutdown waits for: its
// loop also ends when `cancel` is cancelled, and cancels `done` when it has.
class StoppableActor {
public:
    StoppableActor() = default;
    static StoppableActor spawn(rt::Executor const& executor, std::string actor, std::size_t capacity);

    ActorQueue& queue() { return m_queue; }
    rt::CancellationToken const& cancel() const { return m_cancel; }
    rt::CancellationToken const& done() const { return m_done; }

    // Cancels `cancel`, then waits until `done` is cancelled.
    asio::awaitable<void> shutdown() const;

private:
    ActorQueue m_queue;
    rt::CancellationToken m_cancel;
    rt::CancellationToken m_done;
};

namespace window_request {
    struct CreateMainWindow {
        rt::OneshotSender<bool> reply;
    };
    struct Other {
        std::string what;
    };
}
using WindowRequest = std::variant<window_request::CreateMainWindow, window_request::Other>;

// The window actor's stand-in: a queue of 8, a main window asked of the
// window manager once, every other request dropped.
class WindowActorHandle {
public:
    WindowActorHandle() = default;
    static WindowActorHandle spawn(rt::Executor const& executor, window_stand_in::WindowManagerHandle window_manager);

    // Asks for the main window and waits until it exists. Fails when the
    // actor has ended or drops the request unanswered.
    asio::awaitable<Result<void>> create_main_window() const;
    // Ends the window event loop (the application's exit), without waiting.
    Result<void> request_exit() const { return m_window_manager.post_exit(); }
    rt::TrySend try_send(std::string what) { return m_sender.try_send(WindowRequest { window_request::Other { std::move(what) } }); }

    rt::CancellationToken const& cancel() const { return m_cancel; }
    rt::CancellationToken const& done() const { return m_done; }
    asio::awaitable<void> shutdown() const;

private:
    rt::Sender<WindowRequest> m_sender;
    window_stand_in::WindowManagerHandle m_window_manager;
    rt::CancellationToken m_cancel;
    rt::CancellationToken m_done;
};

// The shared-memory consumer pool the capture and playback actors share;
// empty until the pool itself exists.
struct ConsumerPool { };

}
