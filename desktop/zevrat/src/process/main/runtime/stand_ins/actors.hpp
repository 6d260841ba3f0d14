#pragma once

// Stand-ins for the actors whose own code has not landed yet. Each keeps the
// shape its callers rely on: a bounded request queue of the actor's capacity
// (so full and closed queues answer as they will), a loop that drops every
// request with a debug line, and, for the four actors the shutdown waits for,
// the `cancel` and `done` tokens.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/window/resource.hpp>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace zevrat::process::main::runtime::stand_ins {

// What a stand-in actor is asked: a short description for its debug line.
struct Request {
    std::string what;
};

// Logs "The <actor> actor is not available yet, dropping request: <what>"
// at debug level.
void log_dropped(std::string const& actor, std::string const& what);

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

// The resource handler of the tags whose actors have not landed: it claims
// them so no later handler does, and answers each request 404 "<tag> is not
// available yet".
class TagsHandler final : public zevrat::window::ResourceHandler {
public:
    explicit TagsHandler(std::vector<std::string> tags);
    bool matches(zevrat::window::ResourceRequest const& request) const override;
    asio::awaitable<zevrat::window::ResourceAnswer> handle(zevrat::window::ResourceRequest request) override;

private:
    std::vector<std::string> m_tags;
};

}
