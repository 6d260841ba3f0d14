#pragma once
// A body's job on the runtime's blocking pool whose outcome goes to a
// one-shot: the job runs to its end even when nobody waits for it any more.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <exception>
#include <string>

namespace zevrat::tasks {

// Sends `job`'s result, or `failure` (with the exception's text after ": "
// when the job threw) when the pool could not give one.
template<typename Job>
asio::awaitable<void> run_blocking_into(Job job, std::string failure, rt::OneshotSender<Result<void>> done)
{
    Result<void> outcome = Error(failure);
    try {
        outcome = co_await rt::spawn_blocking(std::move(job));
    } catch (std::exception const& thrown) {
        outcome = Error(failure + ": " + thrown.what());
    }
    (void)done.send(std::move(outcome));
}

}
