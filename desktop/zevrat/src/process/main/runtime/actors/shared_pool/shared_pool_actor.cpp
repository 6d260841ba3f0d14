/*
 * Repeats a collection with a fixed pause between runs: `spawn` wraps the consumer pool in a
 * closure and passes it to `spawn_with`, which starts the loop.
 */
#include "process/main/runtime/actors/shared_pool/shared_pool_actor.hpp"

#include <zevrat/base/log.hpp>

#include <exception>

namespace zevrat::process::main::runtime::actors::shared_pool {

namespace {

    constexpr char const* shared_pool_actor_target = "zevrat::process::main::runtime::actors::shared_pool";

    asio::awaitable<void> run(std::function<Result<void>()> collect)
    {
        for (;;) {
            co_await rt::sleep(SharedPoolActor::interval);
            // Fresh for each round, so an earlier failure is not logged again.
            Result<void> outcome;
            // The collection goes through the file system: on the blocking pool.
            auto job = [collect] { return collect(); };
            // An exception that escaped would end the coroutine and with it all later collections,
            // so it becomes an `Error` and shares the log line below.
            try {
                outcome = co_await rt::spawn_blocking(std::move(job));
            } catch (std::exception const& failure) {
                outcome = Error(failure.what());
            }
            if (!outcome)
                ZV_ERROR(shared_pool_actor_target, "Failed to run shared pool garbage collection: {}",
                    outcome.error().to_string());
        }
    }

}

Result<void> SharedPoolActor::spawn(rt::Executor const& executor, zevrat::shared_pool::ConsumerPool pool)
{
    // The closure owns the pool handle, which thus lives as long as the loop.
    spawn_with(executor, [pool = std::move(pool)] { return pool.collect_garbage(); });
    return {};
}

void SharedPoolActor::spawn_with(rt::Executor const& executor, std::function<Result<void>()> collect)
{
    (void)rt::spawn(executor, "shared-pool-collector", run(std::move(collect)));
}

}
