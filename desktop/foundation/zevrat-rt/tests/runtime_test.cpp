#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

using namespace zevrat;
using namespace std::chrono_literals;

// An exception escaping a task is logged with the task's name and reaches the
// joiner as an error; it is never dropped silently.
TEST(Runtime, ThrowingTaskIsLoggedWithItsName)
{
    test_support::CapturedLog log;
    auto runtime = test_support::multi_thread(2);
    auto joined = runtime->block_on([]() -> asio::awaitable<Result<int>> {
        auto executor = co_await asio::this_coro::executor;
        auto handle = rt::spawn(executor, "store sync", []() -> asio::awaitable<int> {
            throw std::runtime_error("boom");
            co_return 0;
        }());
        co_return co_await handle.join();
    }());
    ASSERT_TRUE(joined.is_error());
    EXPECT_EQ(joined.error().to_string(), "Task 'store sync' failed: boom");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR zevrat::rt: Task 'store sync' failed: boom");
}

// Long waits on a manual clock take no real time: a 5 s sleep, and a time-out
// of 5.05 s reached through fifty 100 ms polls.
TEST(Runtime, ManualClockMakesLongWaitsInstant)
{
    auto clock = rt::Clock::manual();
    auto runtime = test_support::current_thread(clock);
    auto real_start = std::chrono::steady_clock::now();
    auto polls = runtime->block_on([](rt::Clock clock) -> asio::awaitable<int> {
        auto start = clock.now();
        co_await rt::sleep(5s);
        EXPECT_EQ(clock.now() - start, 5s);

        auto deadline = clock.now() + 5050ms;
        int polls = 0;
        rt::CancellationToken never;
        for (;;) {
            auto event = co_await rt::select(never, rt::Timeout::at(deadline), rt::Timeout::after(100ms));
            if (event.index() == 1)
                break;
            ++polls;
        }
        co_return polls;
    }(clock));
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 100ms);
    EXPECT_EQ(polls, 50);
}

// The runtime state of an io_context is looked up on every park and cached per
// thread; an io_context made where an earlier one was destroyed must get its
// own state, never the one freed with its predecessor (the sanitizer runs see
// a stale one), and a runtime's manual clock is found again each time.
TEST(Runtime, RuntimeStateFollowsItsContext)
{
    std::optional<asio::io_context> context;
    for (int i = 0; i < 3; ++i) {
        context.emplace(); // the same address every time
        EXPECT_FALSE(rt::clock_of(context->get_executor()).is_manual());
        context.reset();
    }
    for (int i = 0; i < 3; ++i) {
        auto clock = rt::Clock::manual();
        auto runtime = test_support::current_thread(clock);
        EXPECT_EQ(rt::clock_of(runtime->executor()), clock);
        auto slept = runtime->block_on([](rt::Duration wait) -> asio::awaitable<rt::Duration> {
            auto before = co_await rt::now();
            co_await rt::sleep(wait);
            co_return co_await rt::now() - before;
        }(std::chrono::seconds(i + 1)));
        EXPECT_EQ(slept, std::chrono::seconds(i + 1));
    }
}

// Blocking work runs off the runtime's workers; its value or exception comes
// back to the awaiting task. Time does not jump while a blocking job runs.
TEST(Runtime, SpawnBlockingReturnsValuesAndExceptions)
{
    auto clock = rt::Clock::manual();
    auto runtime = test_support::current_thread(clock);
    runtime->block_on([](rt::Clock clock) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto start = clock.now();
        auto ticker = rt::spawn(executor, "ticker", []() -> asio::awaitable<void> { co_await rt::sleep(1h); }());
        int value = co_await rt::spawn_blocking([] {
            std::this_thread::sleep_for(5ms);
            return 41 + 1;
        });
        EXPECT_EQ(value, 42);
        EXPECT_EQ(clock.now(), start); // the hour-long sleep did not fire meanwhile
        EXPECT_THROW(co_await rt::spawn_blocking([] { throw std::logic_error("bad"); }), std::logic_error);
        // A move-only job with no value; what it captured is released by the
        // time the awaiting task resumes.
        auto guard = std::make_shared<int>(0);
        auto moved = std::make_unique<int>(7);
        auto job = [moved = std::move(moved), guard] { EXPECT_EQ(*moved, 7); };
        co_await rt::spawn_blocking(std::move(job));
        EXPECT_EQ(guard.use_count(), 1);
        co_await ticker.join();
    }(clock));
}

// Destroying a runtime destroys its unfinished tasks: their frames release
// what they hold, and a queue they held the only sender of reports its end.
TEST(Runtime, DestroyingTheRuntimeDropsParkedTasks)
{
    auto [tx, rx] = rt::bounded<int>(1);
    auto [keep_tx, keep_rx] = rt::bounded<int>(1);
    auto guard = std::make_shared<int>(0);
    {
        auto runtime = test_support::multi_thread(2);
        rt::spawn(runtime->executor(), "parked forever",
            [](rt::Sender<int> tx, rt::Receiver<int> rx, std::shared_ptr<int> guard) -> asio::awaitable<void> {
                (void)guard;
                co_await rx.recv(); // never answered
                (void)tx;
            }(std::move(tx), std::move(keep_rx), guard));
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(guard.use_count(), 2);
    }
    EXPECT_EQ(guard.use_count(), 1);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.is_finished());
    EXPECT_TRUE(keep_tx.is_closed());
}
