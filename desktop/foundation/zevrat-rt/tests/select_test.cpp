#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using namespace zevrat;
using namespace std::chrono_literals;

namespace {

struct Message {
    int producer;
    int sequence;
};

asio::awaitable<void> produce(rt::Sender<Message> tx, int producer, int count)
{
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE((co_await tx.send(Message { producer, i })).has_value());
}

}

// Four producers per queue, two queues, one select loop on a multi-thread
// runtime: every message arrives exactly once and in its producer's order.
TEST(Select, LoopOverTwoQueuesLosesNothingAndKeepsProducerOrder)
{
    constexpr int producers_per_queue = 4;
    constexpr int messages = 100000;
    auto runtime = test_support::multi_thread(4);
    auto next = runtime->block_on([]() -> asio::awaitable<std::vector<int>> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx_a, rx_a] = rt::bounded<Message>(64);
        auto [tx_b, rx_b] = rt::bounded<Message>(64);
        for (int p = 0; p < producers_per_queue; ++p) {
            rt::spawn(executor, "producer a", produce(tx_a, p, messages));
            rt::spawn(executor, "producer b", produce(tx_b, producers_per_queue + p, messages));
        }
        tx_a = {};
        tx_b = {};
        std::vector<int> next(2 * producers_per_queue, 0);
        bool a_open = true;
        bool b_open = true;
        while (a_open || b_open) {
            std::optional<Message> message;
            if (a_open && b_open) {
                auto event = co_await rt::select(rx_a, rx_b);
                message = event.index() == 0 ? std::get<0>(std::move(event)) : std::get<1>(std::move(event));
                if (!message)
                    (event.index() == 0 ? a_open : b_open) = false;
            } else {
                auto& rx = a_open ? rx_a : rx_b;
                message = co_await rx.recv();
                if (!message)
                    (a_open ? a_open : b_open) = false;
            }
            if (message) {
                EXPECT_EQ(message->sequence, next[message->producer]) << "producer " << message->producer;
                next[message->producer] = message->sequence + 1;
            }
        }
        co_return next;
    }());
    for (int count : next)
        EXPECT_EQ(count, messages);
}

// When several branches are ready, only the winner takes anything, and the
// random start gives every ready branch its turn.
TEST(Select, LosingBranchesKeepTheirValuesAndStartIsFair)
{
    auto runtime = test_support::current_thread();
    runtime->block_on([]() -> asio::awaitable<void> {
        auto [tx_a, rx_a] = rt::bounded<int>(1000);
        auto [tx_b, rx_b] = rt::bounded<int>(1000);
        auto [btx, brx] = rt::broadcast<int>(1000);
        auto [otx, orx] = rt::oneshot<int>();
        rt::CancellationToken token;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_EQ(tx_a.try_send(i), rt::TrySend::Sent);
            EXPECT_EQ(tx_b.try_send(i), rt::TrySend::Sent);
            EXPECT_TRUE(btx.send(i).has_value());
        }
        EXPECT_TRUE(otx.send(42).has_value());
        token.cancel();

        std::array<int, 5> wins {};
        std::array<int, 3> next {};
        bool oneshot_taken = false;
        for (int round = 0; round < 900; ++round) {
            auto event = co_await rt::select(
                rx_a, rx_b, brx, token, oneshot_taken ? rt::Timeout::after(1h) : rt::Timeout::after(0s));
            ++wins[event.index()];
            if (event.index() == 0) {
                EXPECT_EQ(std::get<0>(event), next[0]++);
            }
            if (event.index() == 1) {
                EXPECT_EQ(std::get<1>(event), next[1]++);
            }
            if (event.index() == 2) {
                EXPECT_EQ(std::get<2>(event), rt::BroadcastRecv<int>(next[2]++));
            }
            if (event.index() == 4)
                oneshot_taken = true; // the zero timeout stands in for a second ready source once
        }
        for (int count : wins)
            EXPECT_GT(count, 0);
        // Nothing was consumed by a losing branch: the rest is still there, in order.
        EXPECT_EQ(rx_a.try_recv(), next[0]);
        EXPECT_EQ(rx_b.try_recv(), next[1]);
        EXPECT_EQ(brx.try_recv(), rt::BroadcastRecv<int>(next[2]));
        EXPECT_EQ(orx.try_recv()->value(), 42);
    }());
}

// A select that waits wakes for the branch that becomes ready, and a timeout
// on a manual clock ends it without real waiting.
TEST(Select, WakesOnTheReadyBranchOrTheTimeout)
{
    auto clock = rt::Clock::manual();
    auto runtime = test_support::current_thread(clock);
    runtime->block_on([](rt::Clock clock) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<int>(1);
        auto [otx, orx] = rt::oneshot<int>();
        rt::CancellationToken token;

        rt::spawn(executor, "late sender", [](rt::Sender<int> tx) -> asio::awaitable<void> {
            co_await rt::sleep(50ms);
            (void)tx.try_send(5);
        }(tx));
        auto start = clock.now();
        auto event = co_await rt::select(rx, token, rt::Timeout::after(100ms));
        EXPECT_EQ(event.index(), 0u);
        EXPECT_EQ(std::get<0>(event), 5);
        EXPECT_EQ(clock.now() - start, 50ms);

        auto timed_out = co_await rt::select(rx, orx, rt::Timeout::after(3s));
        EXPECT_EQ(timed_out.index(), 2u);
        EXPECT_EQ(clock.now() - start, 3050ms);

        otx = {};
        auto dropped = co_await rt::select(rx, orx);
        EXPECT_EQ(dropped.index(), 1u);
        EXPECT_TRUE(std::get<1>(dropped).is_error());
    }(clock));
}

// A loop whose branch is always ready finds a value at every `select` and
// never suspends: a task spawned beside it on the same worker runs only once
// the loop yields.
TEST(Select, AnAlwaysReadyLoopLetsOtherTasksRunOnlyWhenItYields)
{
    auto runtime = test_support::current_thread();
    auto turns_before_the_other_ran = [&](bool yields) {
        return runtime->block_on([](bool yields) -> asio::awaitable<int> {
            auto executor = co_await asio::this_coro::executor;
            auto [tx, rx] = rt::bounded<int>(4);
            auto ran = std::make_shared<bool>(false);
            // Started at once, it waits behind the loop from its first turn.
            rt::spawn(executor, "beside the loop", [](std::shared_ptr<bool> ran) -> asio::awaitable<void> {
                co_await rt::yield_now();
                *ran = true;
            }(ran));
            int turn = 0;
            for (; turn < 100 && !*ran; ++turn) {
                (void)tx.try_send(turn);
                auto event = co_await rt::select(rx);
                EXPECT_EQ(std::get<0>(event), turn);
                if (yields)
                    co_await rt::yield_now();
            }
            co_return turn;
        }(yields));
    };
    EXPECT_EQ(turns_before_the_other_ran(false), 100);
    EXPECT_LE(turns_before_the_other_ran(true), 1);
}
