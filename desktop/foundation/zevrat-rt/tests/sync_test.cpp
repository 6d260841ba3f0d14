#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/lock.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace zevrat;
using namespace std::chrono_literals;

// A reply sender dropped unanswered must end the requester's wait with an error.
TEST(Oneshot, DroppedSenderAndDroppedReceiver)
{
    auto runtime = test_support::multi_thread(2);
    auto result = runtime->block_on([]() -> asio::awaitable<Result<int>> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::oneshot<int>();
        rt::spawn(executor, "drops the reply", [](rt::OneshotSender<int> tx) -> asio::awaitable<void> {
            co_await rt::sleep(1ms);
            (void)tx; // destroyed unanswered
        }(std::move(tx)));
        co_return co_await rx.recv();
    }());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().to_string(), "channel closed");

    auto [tx, rx] = rt::oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    rx = {};
    EXPECT_TRUE(tx.is_closed());
    EXPECT_TRUE(tx.send(1).is_error());
}

// One cancel wakes every one of many waiters, across worker threads.
TEST(CancellationToken, HundredWaitersAllWake)
{
    auto runtime = test_support::multi_thread(4);
    rt::CancellationToken token;
    auto woken = runtime->block_on([](rt::CancellationToken token) -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        auto [done_tx, done_rx] = rt::bounded<int>(100);
        for (int i = 0; i < 100; ++i) {
            rt::spawn(
                executor, "waiter", [](rt::CancellationToken token, rt::Sender<int> done) -> asio::awaitable<void> {
                    co_await token.cancelled();
                    (void)done.try_send(1);
                }(token, done_tx));
        }
        done_tx = {};
        co_await rt::sleep(2ms);
        std::thread([token] { token.cancel(); }).join(); // cancelled from outside the runtime
        int count = 0;
        while (co_await done_rx.recv())
            ++count;
        co_return count;
    }(token));
    EXPECT_EQ(woken, 100);
}

TEST(CancellationToken, ChildrenFollowTheirParentOnly)
{
    rt::CancellationToken root;
    auto child = root.child_token();
    auto grandchild = child.child_token();
    auto sibling = root.child_token();
    child.cancel();
    EXPECT_TRUE(child.is_cancelled());
    EXPECT_TRUE(grandchild.is_cancelled());
    EXPECT_FALSE(root.is_cancelled());
    EXPECT_FALSE(sibling.is_cancelled());
    root.cancel();
    EXPECT_TRUE(sibling.is_cancelled());
    EXPECT_TRUE(root.child_token().is_cancelled()); // made after the cancel

    auto runtime = test_support::current_thread();
    runtime->block_on([](rt::CancellationToken token) -> asio::awaitable<void> {
        co_await token.cancelled(); // already cancelled: completes at once
    }(root));
}

// Adds 1 `times` times under the lock, yielding between the read and the
// write, so that a lost exclusion loses increments.
asio::awaitable<void> increment(std::shared_ptr<rt::Mutex<int>> counter, int times)
{
    for (int i = 0; i < times; ++i) {
        // lock-await: held across a yield, so that a lost exclusion loses increments.
        auto guard = co_await counter->lock();
        int seen = *guard;
        co_await rt::sleep(0s);
        *guard = seen + 1;
    }
}

// Many tasks on several threads increment under the mutex while yielding
// inside the critical section: no increment is lost.
TEST(Lock, MutexExcludesAcrossSuspension)
{
    auto runtime = test_support::multi_thread(4);
    auto total = runtime->block_on([]() -> asio::awaitable<int> {
        auto executor = co_await asio::this_coro::executor;
        auto counter = std::make_shared<rt::Mutex<int>>(0);
        std::vector<rt::JoinHandle<void>> tasks;
        for (int t = 0; t < 8; ++t) {
            tasks.push_back(rt::spawn(executor, "incrementer", increment(counter, 200)));
        }
        for (auto& task : tasks)
            EXPECT_TRUE((co_await task.join()).has_value());
        co_return **counter->try_lock();
    }());
    EXPECT_EQ(total, 1600);
}

// A plain thread blocking on the mutex takes its turns among tasks that
// suspend while they hold it; no increment of either side is lost.
TEST(Lock, MutexBlockingLockQueuesWithTasks)
{
    auto runtime = test_support::multi_thread(2);
    auto counter = std::make_shared<rt::Mutex<int>>(0);
    std::thread blocker([counter] {
        for (int i = 0; i < 300; ++i) {
            auto guard = counter->blocking_lock();
            int seen = *guard;
            std::this_thread::yield();
            *guard = seen + 1;
        }
    });
    runtime->block_on([](std::shared_ptr<rt::Mutex<int>> counter) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        std::vector<rt::JoinHandle<void>> tasks;
        for (int t = 0; t < 4; ++t) {
            tasks.push_back(rt::spawn(executor, "incrementer", increment(counter, 100)));
        }
        for (auto& task : tasks)
            EXPECT_TRUE((co_await task.join()).has_value());
    }(counter));
    blocker.join();
    EXPECT_EQ(**counter->try_lock(), 700);
}

// Readers and writers contend on several workers, each suspending inside its
// section, so that nearly every acquisition is a hand-over from a releasing
// task on another thread to a parked one. The woken task must not free its
// wait state while the releaser still touches it (the sanitizer runs see it).
TEST(Lock, RwLockHandsOverAcrossWorkers)
{
    auto runtime = test_support::multi_thread(4);
    auto outcome = runtime->block_on([]() -> asio::awaitable<std::pair<int, int>> {
        auto executor = co_await asio::this_coro::executor;
        auto lock = std::make_shared<rt::RwLock<int>>(0);
        auto torn = std::make_shared<std::atomic<int>>(0);
        std::vector<rt::JoinHandle<void>> tasks;
        for (int t = 0; t < 8; ++t) {
            tasks.push_back(rt::spawn(executor, "contender",
                [](std::shared_ptr<rt::RwLock<int>> lock, std::shared_ptr<std::atomic<int>> torn,
                    int t) -> asio::awaitable<void> {
                    auto executor = co_await asio::this_coro::executor;
                    for (int i = 0; i < 300; ++i) {
                        if ((i + t) % 3 == 0) {
                            // lock-await: held across a yield, so that a writer let in beside a
                            // reader shows as a torn read.
                            auto guard = co_await lock->read();
                            int seen = *guard;
                            co_await asio::post(executor, asio::use_awaitable);
                            if (*guard != seen)
                                torn->fetch_add(1);
                        } else {
                            // lock-await: held across a yield, so that a writer let in beside another loses increments.
                            auto guard = co_await lock->write();
                            int seen = *guard;
                            co_await asio::post(executor, asio::use_awaitable);
                            *guard = seen + 1;
                        }
                    }
                }(lock, torn, t)));
        }
        for (auto& task : tasks)
            EXPECT_TRUE((co_await task.join()).has_value());
        co_return std::pair { **lock->try_read(), torn->load() };
    }());
    int writes = 0;
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 300; ++i)
            writes += (i + t) % 3 != 0;
    EXPECT_EQ(outcome.first, writes);
    EXPECT_EQ(outcome.second, 0);
}

// Readers share the lock; a waiting writer holds back later readers, and gets
// the lock once the earlier readers leave.
TEST(Lock, RwLockSharesReadersAndDoesNotStarveWriters)
{
    auto runtime = test_support::current_thread();
    runtime->block_on([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto lock = std::make_shared<rt::RwLock<int>>(0);
        // lock-await: the readers hold the lock across the awaits that queue a
        // writer and a late reader behind them: that order is under test.
        auto first = co_await lock->read();
        auto second = co_await lock->read(); // lock-await: beside the first.
        EXPECT_FALSE(lock->try_write().has_value());

        auto writer = rt::spawn(executor, "writer", [](std::shared_ptr<rt::RwLock<int>> lock) -> asio::awaitable<void> {
            auto guard = co_await lock->write();
            *guard = 1;
        }(lock));
        co_await rt::sleep(1ms);
        EXPECT_FALSE(lock->try_read().has_value()); // the queued writer goes first
        auto reader
            = rt::spawn(executor, "late reader", [](std::shared_ptr<rt::RwLock<int>> lock) -> asio::awaitable<int> {
                  auto guard = co_await lock->read();
                  co_return *guard;
              }(lock));
        {
            auto released_first = std::move(first);
            auto released_second = std::move(second);
        }
        EXPECT_TRUE((co_await writer.join()).has_value());
        EXPECT_EQ((co_await reader.join()).value(), 1);
    }());
}
