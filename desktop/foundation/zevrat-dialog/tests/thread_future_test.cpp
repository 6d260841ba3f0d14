#include <zevrat/dialog/thread_future.hpp>
#include <zevrat/test_support/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zevrat::dialog {
namespace {

    using namespace std::chrono_literals;

    // A work that waits for the test to let it answer, like a dialog open
    // until the user closes it.
    struct Gate {
        std::promise<void> opened;
        std::shared_future<void> open { opened.get_future().share() };
        std::atomic<bool> done = false;
    };

    ThreadFuture<int> gated(std::shared_ptr<Gate> gate, int answer)
    {
        return ThreadFuture<int>::spawn([gate, answer](std::optional<int>& slot) {
            gate->open.wait();
            slot = answer;
            gate->done = true;
        }).value();
    }

    bool wait_until(std::function<bool()> const& done)
    {
        // `done` is asked once per turn and not again at the end: it may take
        // what it looks for.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        bool finished = false;
        while (!(finished = done()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return finished;
    }

    TEST(ThreadFuture, AnAnswerStoredBeforeTheFirstPollIsReadyAtOnce)
    {
        auto gate = std::make_shared<Gate>();
        gate->opened.set_value();
        auto future = gated(gate, 7);
        ASSERT_TRUE(wait_until([&] { return gate->done.load(); }));
        int woken = 0;
        std::optional<Result<int>> polled;
        // The thread may still hold the lock for a moment after storing.
        ASSERT_TRUE(wait_until([&] { return (polled = future.poll([&] { ++woken; })).has_value(); }));
        EXPECT_EQ(polled->value(), 7);
        EXPECT_EQ(woken, 0);
    }

    TEST(ThreadFuture, OnlyTheLastStoredWakerIsWoken)
    {
        auto gate = std::make_shared<Gate>();
        auto future = gated(gate, 3);
        std::atomic<int> first = 0;
        std::atomic<int> second = 0;
        EXPECT_FALSE(future.poll([&] { ++first; }));
        EXPECT_FALSE(future.poll([&] { ++second; }));
        gate->opened.set_value();
        ASSERT_TRUE(wait_until([&] { return second.load() == 1; }));
        EXPECT_EQ(first.load(), 0);
        auto polled = future.poll([] { });
        ASSERT_TRUE(polled);
        EXPECT_EQ(polled->value(), 3);
    }

    TEST(ThreadFuture, ADroppedFutureLeavesItsWorkToFinish)
    {
        auto gate = std::make_shared<Gate>();
        {
            auto future = gated(gate, 1);
            EXPECT_FALSE(future.poll([] { }));
        }
        gate->opened.set_value();
        // The work still answers, and the state is freed with the answer
        // unread: only this test's reference to the gate remains.
        ASSERT_TRUE(wait_until([&] { return gate->done.load() && gate.use_count() == 1; }));
    }

    TEST(ThreadFuture, AFailedWorkWakesTheWaiterWithThePoisonedLock)
    {
        std::promise<void> go;
        auto started = go.get_future().share();
        auto future = ThreadFuture<int>::spawn([started](std::optional<int>&) {
            started.wait();
            throw std::runtime_error("dialog code failed");
        }).value();
        std::atomic<int> woken = 0;
        EXPECT_FALSE(future.poll([&] { ++woken; }));
        go.set_value();
        ASSERT_TRUE(wait_until([&] { return woken.load() == 1; }));
        auto polled = future.poll([] { });
        ASSERT_TRUE(polled);
        ASSERT_FALSE(*polled);
        EXPECT_EQ(polled->error().message(), "poisoned lock: another task failed inside");
    }

    TEST(ThreadFuture, RuntimeTasksAwaitTwoFuturesAnsweringApart)
    {
        auto runtime = test_support::multi_thread(2);
        auto first_gate = std::make_shared<Gate>();
        auto second_gate = std::make_shared<Gate>();
        auto first = gated(first_gate, 1);
        auto second = gated(second_gate, 2);
        std::thread opener([&] {
            second_gate->opened.set_value();
            std::this_thread::sleep_for(20ms);
            first_gate->opened.set_value();
        });
        auto answers = runtime->block_on([&]() -> asio::awaitable<std::pair<int, int>> {
            auto b = co_await second.wait();
            auto a = co_await first.wait();
            co_return std::pair { a.value(), b.value() };
        }());
        opener.join();
        EXPECT_EQ(answers, (std::pair { 1, 2 }));
    }


    asio::awaitable<void> await_answer(ThreadFuture<int>* future, std::promise<void>* awaiting)
    {
        awaiting->set_value();
        (void)co_await future->wait();
    }

    // A dialog still open when its runtime goes (a window closed at exit):
    // the task awaiting it is destroyed with the runtime, and the answer that
    // comes later wakes nothing. Under ASan a wake that posts into the
    // destroyed io_context fails here.
    TEST(ThreadFuture, AnAnswerAfterItsRuntimeIsGoneWakesNothing)
    {
        auto gate = std::make_shared<Gate>();
        auto future = gated(gate, 7);
        {
            auto runtime = test_support::multi_thread(1);
            std::promise<void> awaiting;
            rt::spawn(runtime->executor(), "awaits-dialog", await_answer(&future, &awaiting));
            awaiting.get_future().wait();
            // The wait has stored its waker with the thread by now, or is
            // about to: either way the runtime goes first.
            std::this_thread::sleep_for(20ms);
        }
        gate->opened.set_value();
        ASSERT_TRUE(wait_until([&] { return gate->done.load(); }));
        std::this_thread::sleep_for(20ms);
    }
}
}
