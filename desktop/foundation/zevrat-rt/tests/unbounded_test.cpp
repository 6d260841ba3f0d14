#include <zevrat/rt/select.hpp>
#include <zevrat/rt/unbounded.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace zevrat;
using namespace std::chrono_literals;

// Threads that must not wait send far more than a slow reader takes at a
// time: nothing is lost, each thread's values come in its order, and the
// reader, woken in a select, sees the end once the last sender is gone.
TEST(Unbounded, ASlowReaderGetsEveryValueInEachSendersOrder)
{
    constexpr int producers = 3;
    constexpr int per_producer = 20000;
    auto [tx, rx] = rt::unbounded<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([p, tx]() mutable {
            for (int i = 0; i < per_producer; ++i)
                ASSERT_TRUE(tx.send({ p, i }));
        });
    tx = {};
    auto runtime = test_support::multi_thread(2);
    auto next = runtime->block_on([](rt::UnboundedReceiver<std::pair<int, int>> rx) -> asio::awaitable<std::vector<int>> {
        rt::CancellationToken never;
        std::vector<int> next(producers, 0);
        for (int taken = 0;; ++taken) {
            if (taken % 1000 == 0)
                co_await rt::sleep(1ms); // the reader is held up now and then
            auto ready = co_await rt::select(rx, never);
            auto& value = std::get<0>(ready);
            if (!value)
                break;
            EXPECT_EQ(value->second, next[value->first]) << "producer " << value->first;
            next[value->first] = value->second + 1;
        }
        co_return next;
    }(std::move(rx)));
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(next, std::vector<int>(producers, per_producer));
}

// Closing the receiver drops what is queued and refuses later sends; a
// receiver waiting when the last sender goes wakes with the end.
TEST(Unbounded, CloseAndEnd)
{
    auto [tx, rx] = rt::unbounded<std::shared_ptr<int>>();
    auto value = std::make_shared<int>(7);
    ASSERT_TRUE(tx.send(value));
    ASSERT_TRUE(tx.send(value));
    EXPECT_EQ(rx.try_recv(), value);
    EXPECT_EQ(tx.size(), 1u);
    rx.close();
    EXPECT_EQ(value.use_count(), 1);
    auto refused = tx.send(value);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "channel closed");
    EXPECT_TRUE(tx.is_closed() && rx.is_finished());

    auto [tx2, rx2] = rt::unbounded<int>();
    std::thread leaver([tx2 = std::move(tx2)]() mutable {
        std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(tx2.send(1));
        tx2 = {};
    });
    EXPECT_EQ(rx2.blocking_recv(), 1);
    EXPECT_EQ(rx2.blocking_recv(), std::nullopt);
    EXPECT_TRUE(rx2.is_finished());
    leaver.join();
}
