#pragma once

// Waiting for the store to reach a state. The condition is evaluated under
// the store's read lock at once, and again after each batch of store updates
// the wait receives from the store manager's broadcast, until it yields a
// value or an error or the time limit passes. Nothing polls: a store that
// does not change costs no evaluation, and a change is seen as soon as its
// update arrives. The wait subscribes before its first evaluation, so no
// change can fall between the two. Runs on the runtime's clock, so tests
// drive the limit with a manual clock.
//
// The read lock is held for the evaluation only, never across an await.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace zevrat::util::wait {

// What one evaluation of a condition says: an error (the wait fails with it
// at once), not yet (nothing), or the value the wait returns.
template<typename T> using Step = Result<std::optional<T>>;

// The condition's value, its error, or "Unable to wait for condition, timed
// out" once `limit` has passed since the wait began; no evaluation starts
// after that (with a limit of zero, none at all).
template<typename T>
asio::awaitable<Result<T>> wait_until(store_manager::StoreManager store_manager, rt::Duration limit,
    std::function<Step<T>(store::Store const&)> condition)
{
    auto deadline = co_await rt::now() + limit;
    auto updates = store_manager.subscribe();
    auto state = store_manager.state();
    for (;;) {
        if (co_await rt::now() >= deadline)
            co_return Error("Unable to wait for condition, timed out");
        Step<T> step = std::optional<T>();
        {
            auto guard = co_await state->read();
            step = condition(guard->store);
        }
        if (step.is_error())
            co_return std::move(step).error();
        if (step.value())
            co_return std::move(*step.value());

        auto event = co_await rt::select(updates, rt::Timeout::at(deadline));
        if (event.index() == 1)
            continue;
        auto& item = std::get<0>(event);
        // The broadcast cannot end while this wait holds a copy of the store
        // manager; if it did, no change could come any more.
        if (std::holds_alternative<rt::Closed>(item)) {
            co_await rt::sleep_until(deadline);
            continue;
        }
        // A burst of updates costs one evaluation: take what has arrived. A
        // lag may hide a change as well as an update can show one.
        while (auto next = updates.try_recv()) {
            if (std::holds_alternative<rt::Closed>(*next))
                break;
        }
    }
}

// `wait_until` for a condition that cannot fail.
template<typename T>
asio::awaitable<Result<T>> wait_for_condition(store_manager::StoreManager store_manager, rt::Duration limit,
    std::function<std::optional<T>(store::Store const&)> condition)
{
    std::function<Step<T>(store::Store const&)> step
        = [condition = std::move(condition)](store::Store const& store) -> Step<T> { return condition(store); };
    co_return co_await wait_until<T>(std::move(store_manager), limit, std::move(step));
}

}
