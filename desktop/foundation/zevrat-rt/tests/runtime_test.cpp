#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/captured_log.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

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
    // Waited in real time, the two would take over 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, 5s);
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
        EXPECT_TRUE((co_await ticker.join()).has_value());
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
        auto [running_tx, running_rx] = rt::oneshot<bool>();
        rt::spawn(runtime->executor(), "parked forever",
            [](rt::Sender<int> tx, rt::Receiver<int> rx, std::shared_ptr<int> guard,
                rt::OneshotSender<bool> running) -> asio::awaitable<void> {
                (void)guard;
                (void)running.send(true);
                co_await rx.recv(); // never answered
                (void)tx;
            }(std::move(tx), std::move(keep_rx), guard, std::move(running_tx)));
        EXPECT_TRUE(running_rx.blocking_recv().value());
        EXPECT_EQ(guard.use_count(), 2);
    }
    EXPECT_EQ(guard.use_count(), 1);
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.is_finished());
    EXPECT_TRUE(keep_tx.is_closed());
}

// Tasks spawned one after the other go to the workers in turn: four tasks on
// four workers are all running at once, each on a thread of its own, even
// though each holds its worker until all four have arrived.
TEST(Runtime, SpawnedTasksSpreadOverTheWorkers)
{
    auto runtime = test_support::multi_thread(4);
    std::mutex mutex;
    std::condition_variable all_there;
    std::set<std::thread::id> threads;
    std::vector<rt::JoinHandle<void>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(rt::spawn(runtime->executor(), "worker",
            [](std::mutex* mutex, std::condition_variable* all_there,
                std::set<std::thread::id>* threads) -> asio::awaitable<void> {
                std::unique_lock lock(*mutex);
                threads->insert(std::this_thread::get_id());
                all_there->notify_all();
                // Blocking a worker is what steps must never do; here it shows
                // that no two of these tasks share one.
                all_there->wait_for(lock, 10s, [&] { return threads->size() == 4; });
                co_return;
            }(&mutex, &all_there, &threads)));
    }
    for (auto& task : tasks)
        EXPECT_TRUE(runtime->block_on(task.join()));
    EXPECT_EQ(threads.size(), 4u);
}

// A task handed its reply by a task of its runtime goes on on the replier's
// thread, after the replier's step; a reply from outside the runtime lets it
// go on on its own worker.
TEST(Runtime, RepliesRunWhereTheReplierRuns)
{
    auto runtime = test_support::multi_thread(2);
    using Reply = rt::OneshotSender<std::thread::id>;
    auto [request_tx, request_rx] = rt::bounded<Reply>(1);
    auto replier = rt::spawn(runtime->executor(), "replier", [](rt::Receiver<Reply> requests) -> asio::awaitable<void> {
        while (auto reply = co_await requests.recv()) {
            while (!reply->is_awaited()) // until the asker waits for the reply
                co_await rt::sleep(100us);
            (void)reply->send(std::this_thread::get_id());
        }
    }(std::move(request_rx)));
    struct Seen {
        std::thread::id home;
        int followed = 0;
        std::thread::id after_outside_reply;
    };
    auto [last_tx, last_rx] = rt::oneshot<std::thread::id>();
    auto [waiting_tx, waiting_rx] = rt::oneshot<bool>();
    auto asker = rt::spawn(runtime->executor(), "asker",
        [](rt::Sender<Reply> requests, rt::OneshotReceiver<std::thread::id> last,
            rt::OneshotSender<bool> waiting) -> asio::awaitable<Seen> {
            Seen seen { std::this_thread::get_id() };
            for (int i = 0; i < 5; ++i) {
                auto [reply_tx, reply_rx] = rt::oneshot<std::thread::id>();
                (void)co_await requests.send(std::move(reply_tx));
                auto replier = (co_await reply_rx.recv()).value();
                // Unless its thread was held up until the reply had come.
                seen.followed += replier == std::this_thread::get_id() ? 1 : 0;
            }
            (void)waiting.send(true);
            (void)co_await last.recv();
            seen.after_outside_reply = std::this_thread::get_id();
            co_return seen;
        }(request_tx, std::move(last_rx), std::move(waiting_tx)));
    EXPECT_TRUE(waiting_rx.blocking_recv().value());
    while (!last_tx.is_awaited())
        std::this_thread::yield();
    // The asker is listed as waiting before its step ends; a value sent before
    // then finds the wait over and goes on wherever the asker runs. A probe
    // through the replier, queued behind that step on the replier's worker
    // (where the asker runs if it followed a reply), orders the outside reply
    // after it.
    auto [probe_tx, probe_rx] = rt::oneshot<std::thread::id>();
    EXPECT_TRUE(request_tx.blocking_send(std::move(probe_tx)));
    EXPECT_TRUE(probe_rx.blocking_recv());
    (void)last_tx.send(std::this_thread::get_id());
    auto seen = runtime->block_on(asker.join()).value();
    EXPECT_GE(seen.followed, 1);
    EXPECT_EQ(seen.after_outside_reply, seen.home);
    request_tx = {};
    EXPECT_TRUE(runtime->block_on(replier.join()));
}

// A reader that waits on a queue or a broadcast made with `Wake::Follow` goes
// on on the thread of the task that wrote to it; with `Wake::Home` on its own
// worker. The reader waits on both at once; the writer, on the other worker,
// writes to one of them each time the reader has taken the last value and
// waits again, and ends only once the reader has taken them all (its end
// wakes its joiner too, and a step that wakes two lets both go home). A
// value that comes while the reader is listed as waiting but not yet
// suspended finds the wait over, and the reader goes on where it runs: so
// following readers follow at least once, the others never.
TEST(Runtime, FollowingReadersRunWhereTheWriterRuns)
{
    struct Case {
        rt::Wake queue_wake;
        rt::Wake broadcast_wake;
        bool on_broadcast;
        bool followed;
    };
    for (auto const& c : { Case { rt::Wake::Home, rt::Wake::Home, false, false },
             Case { rt::Wake::Follow, rt::Wake::Home, false, true },
             Case { rt::Wake::Home, rt::Wake::Follow, true, true },
             Case { rt::Wake::Home, rt::Wake::Home, true, false } }) {
        SCOPED_TRACE(testing::Message() << "queue follows " << (c.queue_wake == rt::Wake::Follow)
                                        << ", broadcast follows " << (c.broadcast_wake == rt::Wake::Follow)
                                        << ", written " << (c.on_broadcast ? "broadcast" : "queue"));
        auto runtime = test_support::multi_thread(2);
        auto [queue_tx, queue_rx] = rt::bounded<std::thread::id>(4, c.queue_wake);
        auto [broadcast_tx, broadcast_rx] = rt::broadcast<std::thread::id>(4, c.broadcast_wake);
        constexpr int rounds = 5;
        std::atomic<int> taken = 0;
        // Spawned first: on the first worker, the writer on the second.
        auto reader = rt::spawn(runtime->executor(), "reader",
            [](rt::Receiver<std::thread::id> queue, rt::BroadcastReceiver<std::thread::id> broadcast,
                std::atomic<int>* taken) -> asio::awaitable<int> {
                int followed = 0;
                for (int i = 0; i < rounds; ++i) {
                    // The queue is listed last: once it is, the reader waits on both.
                    auto next = co_await rt::select(broadcast, queue);
                    auto writer
                        = next.index() == 1 ? std::get<1>(next).value() : std::get<std::thread::id>(std::get<0>(next));
                    followed += writer == std::this_thread::get_id() ? 1 : 0;
                    ++*taken;
                }
                co_return followed;
            }(std::move(queue_rx), std::move(broadcast_rx), &taken));
        auto writer = rt::spawn(runtime->executor(), "writer",
            [](rt::Sender<std::thread::id> queue, rt::BroadcastSender<std::thread::id> broadcast, bool on_broadcast,
                std::atomic<int>* taken) -> asio::awaitable<void> {
                for (int i = 0; i <= rounds; ++i) {
                    while (*taken < i || (i < rounds && !queue.is_awaited()))
                        co_await rt::sleep(100us);
                    if (i == rounds)
                        break;
                    if (on_broadcast)
                        (void)broadcast.send(std::this_thread::get_id());
                    else
                        (void)queue.try_send(std::this_thread::get_id());
                }
            }(queue_tx, broadcast_tx, c.on_broadcast, &taken));
        EXPECT_TRUE(runtime->block_on(writer.join()));
        auto followed = runtime->block_on(reader.join()).value();
        if (c.followed)
            EXPECT_GE(followed, 1);
        else
            EXPECT_EQ(followed, 0);
    }
}

// Destroying a runtime while a task waits on a timer of another worker: the
// timer's worker drops the wait, which queues the destruction of the task's
// frame on the task's own worker. The frame still goes, and nothing is queued
// on a worker's context that is already gone (the sanitizer runs see that).
TEST(Runtime, DestroyingTheRuntimeDropsTasksWaitingOnOtherWorkers)
{
    auto guard = std::make_shared<int>(0);
    {
        auto runtime = test_support::multi_thread(2);
        auto [waiting_tx, waiting_rx] = rt::oneshot<bool>();
        rt::spawn(runtime->executor(), "waiter",
            [](std::shared_ptr<int> guard, rt::OneshotSender<bool> waiting) -> asio::awaitable<void> {
                // The next task spawned goes to the other worker.
                auto other = co_await rt::spawn(co_await asio::this_coro::executor, "other",
                    []() -> asio::awaitable<rt::Executor> { co_return co_await asio::this_coro::executor; }())
                                 .join();
                asio::steady_timer timer(other.value(), 1h);
                (void)waiting.send(true);
                co_await timer.async_wait(asio::use_awaitable);
                (void)guard;
            }(guard, std::move(waiting_tx)));
        EXPECT_TRUE(waiting_rx.blocking_recv().value());
        std::this_thread::sleep_for(5ms);
        EXPECT_EQ(guard.use_count(), 2);
    }
    EXPECT_EQ(guard.use_count(), 1);
}
