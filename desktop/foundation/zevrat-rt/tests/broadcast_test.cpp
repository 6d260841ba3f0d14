#include <zevrat/rt/broadcast.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace zevrat;
using namespace std::chrono_literals;

// A receiver that falls behind by one item more than the capacity is told
// once how many it lost, then continues with the oldest item still kept.
TEST(Broadcast, LaggingReceiverIsToldOnceThenResumesAtOldestKept)
{
    auto [tx, rx] = rt::broadcast<int>(10000);
    for (int i = 0; i < 10001; ++i)
        ASSERT_TRUE(tx.send(i).has_value());
    EXPECT_EQ(rx.try_recv(), rt::BroadcastRecv<int>(rt::Lagged { 1 }));
    EXPECT_EQ(rx.try_recv(), rt::BroadcastRecv<int>(1));
    EXPECT_EQ(rx.try_recv(), rt::BroadcastRecv<int>(2));
}

// Send fails without receivers; a receiver made later sees only later values.
TEST(Broadcast, ReceiversSeeOnlyWhatIsSentAfterTheySubscribe)
{
    auto [tx, first] = rt::broadcast<int>(4);
    first = {};
    EXPECT_EQ(tx.receiver_count(), 0u);
    auto refused = tx.send(1);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().to_string(), "channel closed");

    auto early = tx.subscribe();
    EXPECT_EQ(tx.send(2).value(), 1u);
    auto late = tx.subscribe();
    EXPECT_EQ(tx.receiver_count(), 2u);
    EXPECT_EQ(tx.send(3).value(), 2u);

    EXPECT_EQ(early.try_recv(), rt::BroadcastRecv<int>(2));
    EXPECT_EQ(early.try_recv(), rt::BroadcastRecv<int>(3));
    EXPECT_EQ(late.try_recv(), rt::BroadcastRecv<int>(3));
    EXPECT_EQ(late.try_recv(), std::nullopt);

    tx = {};
    EXPECT_EQ(late.try_recv(), rt::BroadcastRecv<int>(rt::Closed {}));
}

// A kept value is released once every receiver that was to see it took it or
// went away, so a quiet channel does not pin old payloads.
TEST(Broadcast, KeptValuesAreReleasedWhenEveryReceiverHasThem)
{
    auto [tx, a] = rt::broadcast<std::shared_ptr<int>>(8);
    auto b = a.resubscribe();
    auto payload = std::make_shared<int>(1);
    ASSERT_TRUE(tx.send(payload).has_value());
    EXPECT_EQ(payload.use_count(), 2);
    {
        auto got = a.try_recv();
        EXPECT_EQ(payload.use_count(), 3);
    }
    EXPECT_EQ(payload.use_count(), 2);
    b = {};
    EXPECT_EQ(payload.use_count(), 1);
}

// Waiting receivers all wake on a send; the sender never waits for them.
TEST(Broadcast, EveryWaitingReceiverWakes)
{
    auto runtime = test_support::multi_thread(4);
    runtime->block_on([]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, unused] = rt::broadcast<int>(2);
        std::vector<rt::JoinHandle<int>> receivers;
        for (int i = 0; i < 20; ++i) {
            receivers.push_back(
                rt::spawn(executor, "receiver", [](rt::BroadcastReceiver<int> rx) -> asio::awaitable<int> {
                    int sum = 0;
                    for (;;) {
                        auto item = co_await rx.recv();
                        if (auto* value = std::get_if<int>(&item))
                            sum += *value;
                        else
                            co_return sum; // Closed: two sends fit the capacity, so nobody lags
                    }
                }(tx.subscribe())));
        }
        unused = {};
        co_await rt::sleep(2ms);
        for (int i = 1; i <= 2; ++i)
            EXPECT_EQ(tx.send(i).value(), 20u);
        tx = {};
        for (auto& receiver : receivers)
            EXPECT_EQ((co_await receiver.join()).value(), 3);
    }());
}
