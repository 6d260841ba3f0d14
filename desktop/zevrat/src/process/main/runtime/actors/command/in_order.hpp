#pragma once

// The road of the transport requests (play, pause, seek, restart, a
// parameter) from the command actor to the playback actor and to the player
// actor: each request takes effect in the order the command actor took its
// command, which is the order the page sent them.
//
// The command actor posts a request while it dispatches the command, never
// waiting. While nothing waits before it, the request goes straight onto the
// actor's queue. A full queue starts a wait: the request and every later one
// are kept in a list of their own (the first of a run logged as a warning),
// and one task moves them onto the actor's queue in order, waiting for room,
// until the list is empty. Nothing is dropped on the way: a request that
// `supersedes` the last one waiting takes its place (a newer seek of the same
// session), so that of a burst of seeks the latest counts. An actor that has
// ended fails the post at once with "channel closed" (the handler's error),
// or ends the wait with one error line for everything still kept.
//
// Copies share one list; the handle is the one the post names.

#include <zevrat/base/log.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/base/text.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zevrat::process::main::runtime::actors::command {

inline constexpr char const* in_order_log_target = "zevrat::process::main::runtime::actors::command";

// `Handle` has `rt::TrySend try_send(Request&&) const`, which moves from the
// request only when it was queued, and `asio::awaitable<Result<void>>
// send(Request) const`, which waits for room.
template<typename Handle, typename Request> class InOrder {
public:
    // True when `later` makes `earlier`, still waiting, of no use.
    using Supersedes = bool (*)(Request const& later, Request const& earlier);

    InOrder(std::string actor, Supersedes supersedes)
        : m_state(std::make_shared<State>(std::move(actor), supersedes))
    {
    }

    Result<void> post(rt::Executor const& executor, Handle const& handle, Request request) const
    {
        auto& state = *m_state;
        std::unique_lock lock(state.mutex);
        if (state.draining) {
            if (!state.waiting.empty() && state.supersedes(request, state.waiting.back()))
                state.waiting.back() = std::move(request);
            else
                state.waiting.push_back(std::move(request));
            return {};
        }
        switch (handle.try_send(std::move(request))) {
        case rt::TrySend::Sent:
            return {};
        case rt::TrySend::Closed:
            return Error("channel closed");
        case rt::TrySend::Full:
            break;
        }
        ZV_WARN(in_order_log_target, "The {} actor's queue is full: its requests wait in order", state.actor);
        state.waiting.push_back(std::move(request));
        state.draining = true;
        lock.unlock();
        rt::spawn(executor, "in order to " + state.actor, drain(m_state, handle));
        return {};
    }

    // True while requests wait for room: one that must not pass them goes
    // through `post` too.
    bool draining() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->draining;
    }

private:
    struct State {
        State(std::string actor, Supersedes supersedes)
            : actor(std::move(actor))
            , supersedes(supersedes)
        {
        }
        std::string const actor;
        Supersedes const supersedes;
        std::mutex mutex;
        std::deque<Request> waiting;
        // A drain task runs: posts join the list behind what it holds.
        bool draining = false;
    };

    static asio::awaitable<void> drain(std::shared_ptr<State> state, Handle handle)
    {
        for (;;) {
            std::optional<Request> next;
            {
                std::lock_guard lock(state->mutex);
                if (state->waiting.empty()) {
                    state->draining = false;
                    co_return;
                }
                next.emplace(std::move(state->waiting.front()));
                state->waiting.pop_front();
            }
            auto sent = co_await handle.send(std::move(*next));
            if (sent.is_error()) {
                std::size_t kept = 0;
                {
                    std::lock_guard lock(state->mutex);
                    kept = state->waiting.size() + 1;
                    state->waiting.clear();
                    state->draining = false;
                }
                ZV_ERROR(in_order_log_target, "Failed to dispatch command: {} ({} requests to the {} actor)",
                    log_value(sent.error().to_string()), kept, state->actor);
                co_return;
            }
        }
    }

    std::shared_ptr<State> m_state;
};

}
