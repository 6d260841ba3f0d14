#include "test_support.hpp"

#include <zevrat/rt/queue.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace zevrat;
using namespace std::chrono_literals;

// try_send reports Full and Closed without taking the value, so a caller can
// log the refusal and still send the same value later.
TEST(Queue, TrySendKeepsTheValueWhenRefused)
{
    auto [tx, rx] = rt::bounded<std::unique_ptr<int>>(1);
    auto first = std::make_unique<int>(1);
    auto second = std::make_unique<int>(2);
    EXPECT_EQ(tx.try_send(std::move(first)), rt::TrySend::Sent);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(tx.try_send(std::move(second)), rt::TrySend::Full);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, 2);
    rx.close();
    EXPECT_EQ(tx.try_send(std::move(second)), rt::TrySend::Closed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(tx.is_closed());
}

// A sender waiting for room must fail as soon as the receiver goes away,
// instead of hanging forever.
TEST(Queue, BlockedSenderFailsWhenReceiverIsDropped)
{
    auto runtime = rt::testing::current_thread();
    auto result = runtime->block_on([]() -> asio::awaitable<Result<void>> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<int>(1);
        EXPECT_EQ(tx.try_send(1), rt::TrySend::Sent);
        auto blocked = rt::spawn(executor, "blocked sender",
            [](rt::Sender<int> tx) -> asio::awaitable<Result<void>> { co_return co_await tx.send(2); }(tx));
        co_await rt::sleep(1ms); // let the sender park on the full queue
        EXPECT_FALSE(blocked.try_join().has_value());
        rx = rt::Receiver<int>();
        co_return (co_await blocked.join()).value();
    }());
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().to_string(), "channel closed");
}

// A full queue makes an awaited send wait until the receiver takes a value.
TEST(Queue, AwaitedSendWaitsForRoom)
{
    auto runtime = rt::testing::current_thread();
    runtime->block_on([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<int>(2);
        auto producer = rt::spawn(executor, "producer", [](rt::Sender<int> tx) -> asio::awaitable<void> {
            for (int i = 0; i < 10; ++i)
                EXPECT_TRUE((co_await tx.send(i)).has_value());
        }(tx));
        tx = rt::Sender<int>();
        co_await rt::sleep(1ms);
        EXPECT_EQ(rx.size(), 2u);
        for (int i = 0; i < 10; ++i) {
            auto value = co_await rx.recv();
            EXPECT_EQ(value, i);
        }
        EXPECT_TRUE((co_await producer.join()).has_value());
        // Every sender gone and the queue drained: the receiver sees the end.
        EXPECT_EQ(co_await rx.recv(), std::nullopt);
        EXPECT_TRUE(rx.is_finished());
    }());
}

// Values queued before the last sender left are still delivered; closing the
// receiver discards what is queued.
TEST(Queue, EndOfSendersAndReceiverClose)
{
    auto [tx, rx] = rt::bounded<std::shared_ptr<int>>(4);
    auto value = std::make_shared<int>(7);
    EXPECT_EQ(tx.try_send(value), rt::TrySend::Sent);
    EXPECT_EQ(tx.try_send(value), rt::TrySend::Sent);
    tx = {};
    EXPECT_FALSE(rx.is_finished());
    EXPECT_EQ(rx.try_recv(), value);
    rx.close();
    EXPECT_EQ(value.use_count(), 1); // the second copy was released by close
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    EXPECT_TRUE(rx.is_finished());
}

// Threads outside any runtime feed and drain a queue with the blocking forms,
// with back-pressure from a small capacity.
TEST(Queue, BlockingSendAndReceiveAcrossThreads)
{
    auto [tx, rx] = rt::bounded<int>(3);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(tx.blocking_send(i).has_value());
    });
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(rx.blocking_recv(), i);
    producer.join();
    EXPECT_EQ(rx.blocking_recv(), std::nullopt);
}
