#include <zevrat/rt/queue.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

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
    auto runtime = test_support::current_thread();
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
    auto runtime = test_support::current_thread();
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

namespace {

// Counts live instances, so a test can tell that every queued value was
// destroyed exactly once.
struct Counted {
    static inline std::atomic<int> live = 0;
    static inline std::atomic<bool> throw_on_move = false;
    int value = 0;

    explicit Counted(int value)
        : value(value)
    {
        ++live;
    }
    Counted(Counted const& other)
        : value(other.value)
    {
        ++live;
    }
    Counted(Counted&& other) noexcept(false)
        : value(other.value)
    {
        if (throw_on_move)
            throw std::runtime_error("move failed");
        ++live;
    }
    ~Counted() { --live; }
};

}

// A value whose move throws while it is being queued leaves no gap that the
// receiver would wait on forever: the exception reaches the sender, and the
// values around it arrive in order.
TEST(Queue, ThrowingMoveLeavesTheQueueUsable)
{
    {
        auto [tx, rx] = rt::bounded<Counted>(2);
        EXPECT_EQ(tx.try_send(Counted(1)), rt::TrySend::Sent);
        Counted::throw_on_move = true;
        EXPECT_THROW((void)tx.try_send(Counted(2)), std::runtime_error);
        Counted::throw_on_move = false;
        EXPECT_EQ(rx.try_recv()->value, 1);
        EXPECT_EQ(tx.try_send(Counted(3)), rt::TrySend::Sent);
        EXPECT_EQ(rx.try_recv()->value, 3);
        EXPECT_FALSE(rx.try_recv().has_value());
        EXPECT_EQ(tx.try_send(Counted(4)), rt::TrySend::Sent);
        EXPECT_EQ(tx.try_send(Counted(5)), rt::TrySend::Sent);
        EXPECT_EQ(tx.try_send(Counted(6)), rt::TrySend::Full);
    }
    EXPECT_EQ(Counted::live, 0);
}

// The receiver closes while producers on other threads keep sending: every
// value is either received or destroyed, none is left behind in the queue, and
// every producer learns that the queue is closed.
TEST(Queue, CloseRacingWithProducersDropsEveryValue)
{
    for (std::size_t capacity : { 1u, 5u, 64u }) {
        SCOPED_TRACE(capacity);
        auto [tx, rx] = rt::bounded<Counted>(capacity);
        std::vector<std::thread> producers;
        for (int p = 0; p < 3; ++p)
            producers.emplace_back([tx = tx]() mutable {
                for (int i = 0;; ++i) {
                    if (auto result = tx.try_send(Counted(i)); result == rt::TrySend::Closed)
                        return;
                }
            });
        tx = {};
        for (int i = 0; i < 200; ++i)
            (void)rx.blocking_recv();
        rx.close();
        for (auto& producer : producers)
            producer.join();
        EXPECT_EQ(Counted::live, 0);
        EXPECT_TRUE(rx.is_finished());
    }
}
