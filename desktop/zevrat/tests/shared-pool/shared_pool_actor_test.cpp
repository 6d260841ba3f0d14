#include "process/main/runtime/actors/shared_pool/shared_pool_actor.hpp"

#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace zevrat::process::main::runtime::actors::shared_pool {
namespace {

    namespace ts = test_support;

    // A failed collection is logged once and the next one still comes 2 s
    // after it; collections never overlap and never stop.
    TEST(SharedPoolActor, CollectsEveryTwoSecondsAndSurvivesFailures)
    {
        ts::CapturedLog log;
        auto clock = rt::Clock::manual();
        auto runtime = ts::current_thread(clock);
        auto start = clock.now();

        std::mutex mutex;
        std::vector<rt::Duration> runs;
        SharedPoolActor::spawn_with(runtime->executor(), [&]() -> Result<void> {
            std::lock_guard lock(mutex);
            runs.push_back(clock.now() - start);
            if (runs.size() == 1)
                return Error("the pool is gone");
            if (runs.size() == 2)
                throw std::runtime_error("a thrown failure");
            return {};
        });
        runtime->block_on([]() -> asio::awaitable<void> { co_await rt::sleep(std::chrono::milliseconds(7000)); }());

        std::lock_guard lock(mutex);
        EXPECT_EQ(runs,
            (std::vector<rt::Duration> { std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(6) }));
        EXPECT_EQ(log.lines(),
            (std::vector<std::string> {
                "ERROR zevrat::process::main::runtime::actors::shared_pool: Failed to run shared pool garbage "
                "collection: the pool is gone",
                "ERROR zevrat::process::main::runtime::actors::shared_pool: Failed to run shared pool garbage "
                "collection: a thrown failure",
            }));
    }

    TEST(SharedPoolActor, SpawnRunsTheConsumerPoolsCollection)
    {
        ts::CapturedLog log;
        auto clock = rt::Clock::manual();
        auto runtime = ts::current_thread(clock);
        ASSERT_TRUE(SharedPoolActor::spawn(runtime->executor(), zevrat::shared_pool::ConsumerPool()));
        runtime->block_on([]() -> asio::awaitable<void> { co_await rt::sleep(std::chrono::seconds(5)); }());
        // With nothing to release a collection does nothing and logs nothing.
        EXPECT_TRUE(log.lines().empty());
    }

}
}
