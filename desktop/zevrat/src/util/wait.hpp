#pragma once

// Waiting for the store to reach a state: the condition is evaluated under
// the store's read lock at once and then every 100 ms, never holding the lock
// across a sleep, until it yields a value or the time limit has passed. Runs
// on the runtime's clock, so tests drive it with a manual clock.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zevrat::util::wait {

inline constexpr std::chrono::milliseconds check_interval { 100 };

// The condition's value, or "Unable to wait for condition, timed out" once
// `limit` has passed since the first evaluation began; no evaluation starts
// after that.
template<typename T>
asio::awaitable<Result<T>> wait_for_condition(std::shared_ptr<store_manager::StoreManager::StateLock> state,
    rt::Duration limit, std::function<std::optional<T>(store::Store const&)> condition)
{
    auto start = co_await rt::now();
    for (;;) {
        if (co_await rt::now() - start >= limit)
            co_return Error("Unable to wait for condition, timed out");
        std::optional<T> value;
        {
            auto guard = co_await state->read();
            value = condition(guard->store);
        }
        if (value)
            co_return std::move(*value);
        co_await rt::sleep(check_interval);
    }
}

}
