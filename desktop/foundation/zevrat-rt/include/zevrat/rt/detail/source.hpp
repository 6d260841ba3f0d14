#pragma once

// A source is what a task can wait on: a queue's receiver, a broadcast
// receiver, a one-shot, a token, a timer. Each kind provides an adapter with:
//
//   using Output = ...;                        // what a wait on it yields
//   std::optional<Output> try_take();          // takes only when it yields
//   bool park(WaitLink&);                      // links unless ready; false when ready
//   void unpark(WaitLink&);                    // unlinks if still linked
//   std::optional<TimePoint> deadline() const; // for timers only
//
// and a function `source_of(x)` found by argument-dependent lookup.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/detail/wait.hpp>

#include <asio/this_coro.hpp>

#include <mutex>
#include <optional>

namespace zevrat::rt::detail {

// The error of every send or receive on a channel whose other side is gone.
inline Error channel_closed()
{
    return Error("channel closed");
}

// Links `link` into `state->*list` unless `ready(*state)` holds, under the
// state's mutex; the common `park` of the channel adapters. A null state is
// always ready (its wait ends at once with the closed outcome).
template<typename State, typename Ready>
bool park_unless(State* state, WaitList State::*list, WaitLink& link, Ready ready)
{
    if (!state)
        return false;
    std::lock_guard lock(state->mutex);
    if (ready(*state))
        return false;
    (state->*list).push_back(link);
    return true;
}

template<typename State> void unpark_from(State* state, WaitList State::*list, WaitLink& link)
{
    if (!state)
        return;
    std::lock_guard lock(state->mutex);
    (state->*list).remove(link);
}

struct NoDeadline {
    std::optional<TimePoint> deadline() const { return std::nullopt; }
};

// Lets other tasks run once before a task parks: a producer busy on another
// worker often fills the gap meanwhile, and a yield costs much less than a
// park and a wake-up.
asio::awaitable<void> yield_once();

// Parks the task on `source` until it may be ready. Kept out of `wait_for` so
// that the frame of the common, ready path stays small.
template<typename Source> asio::awaitable<void> park_on(Source& source)
{
    auto executor = co_await asio::this_coro::executor;
    TaskWaiter waiter(executor);
    WaitLink link { &waiter };
    if (!source.park(link))
        co_return;
    ScopeExit unpark([&] { source.unpark(link); });
    co_await waiter.wait();
}

// Waits for one source; the common path of every single-source `recv`.
template<typename Source> asio::awaitable<typename Source::Output> wait_for(Source source)
{
    if (auto value = source.try_take())
        co_return std::move(*value);
    co_await yield_once();
    for (;;) {
        if (auto value = source.try_take())
            co_return std::move(*value);
        co_await park_on(source);
    }
}

// The same for a thread outside any runtime.
template<typename Source> typename Source::Output blocking_wait_for(Source source)
{
    for (;;) {
        if (auto value = source.try_take())
            return std::move(*value);
        ThreadWaiter waiter;
        WaitLink link { &waiter };
        if (!source.park(link))
            continue;
        ScopeExit unpark([&] { source.unpark(link); });
        waiter.wait();
    }
}

}
