// Prints, side by side: messages per second through the runtime's bounded
// queue and through a plain mutex + condition-variable queue; the cost of a
// select over four sources against a bare receive; and the round trip of an
// actor request answered through a one-shot reply.
//
// Both queues carry `int`s with the same capacity, and each row gives both sides
// the same number of threads: one per producer and one for the consumer (the
// runtime gets that many workers). The machine may be shared, so every figure
// is the best of a few interleaved runs and only the ratios within one run mean
// much.

#include "../common/bench_main.hpp"

#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rt_bench {

using namespace zevrat;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t capacity = 1024;
constexpr int runs = 3;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class CondvarQueue {
public:
    void push(int value)
    {
        std::unique_lock lock(m_mutex);
        m_not_full.wait(lock, [&] { return m_items.size() < capacity; });
        m_items.push_back(value);
        m_not_empty.notify_one();
    }
    int pop()
    {
        std::unique_lock lock(m_mutex);
        m_not_empty.wait(lock, [&] { return !m_items.empty(); });
        int value = m_items.front();
        m_items.pop_front();
        m_not_full.notify_one();
        return value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_not_empty;
    std::condition_variable m_not_full;
    std::deque<int> m_items;
};

double condvar_rate(int producers, int per_producer)
{
    CondvarQueue queue;
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < per_producer; ++i)
                queue.push(i);
        });
    long long sum = 0;
    for (int i = 0; i < producers * per_producer; ++i)
        sum += queue.pop();
    for (auto& thread : threads)
        thread.join();
    (void)sum;
    return producers * per_producer / seconds_since(start);
}

double queue_rate(rt::Runtime& runtime, int producers, int per_producer)
{
    auto start = Clock::now();
    runtime.block_on([](int producers, int per_producer) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<int>(capacity);
        for (int p = 0; p < producers; ++p)
            rt::spawn(executor, "producer", [](rt::Sender<int> tx, int count) -> asio::awaitable<void> {
                for (int i = 0; i < count; ++i)
                    (void)co_await tx.send(i);
            }(tx, per_producer));
        tx = {};
        long long sum = 0;
        while (auto value = co_await rx.recv())
            sum += *value;
        (void)sum;
    }(producers, per_producer));
    return producers * per_producer / seconds_since(start);
}

// Nanoseconds per receive of `count` values that are already queued, through a
// bare receive or a select over the queue, two empty queues and a token.
double receive_cost(rt::Runtime& runtime, int count, bool through_select)
{
    return runtime.block_on([](int count, bool through_select) -> asio::awaitable<double> {
        auto [tx, rx] = rt::bounded<int>(count);
        auto [idle_tx1, idle_rx1] = rt::bounded<int>(1);
        auto [idle_tx2, idle_rx2] = rt::bounded<int>(1);
        rt::CancellationToken token;
        for (int i = 0; i < count; ++i)
            (void)tx.try_send(i);
        long long sum = 0;
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            if (through_select) {
                auto event = co_await rt::select(rx, idle_rx1, idle_rx2, token);
                sum += *std::get<0>(event);
            } else {
                sum += *co_await rx.recv();
            }
        }
        (void)sum;
        co_return seconds_since(start) * 1e9 / count;
    }(count, through_select));
}

// Messages per second from one producer task to a consumer that receives by
// bare receive or by a select over four sources (both wait when empty).
double streamed_rate(rt::Runtime& runtime, int count, bool through_select)
{
    auto start = Clock::now();
    runtime.block_on([](int count, bool through_select) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<int>(capacity);
        auto [idle_tx1, idle_rx1] = rt::bounded<int>(1);
        auto [idle_tx2, idle_rx2] = rt::bounded<int>(1);
        rt::CancellationToken token;
        rt::spawn(executor, "producer", [](rt::Sender<int> tx, int count) -> asio::awaitable<void> {
            for (int i = 0; i < count; ++i)
                (void)co_await tx.send(i);
        }(std::move(tx), count));
        for (;;) {
            std::optional<int> value;
            if (through_select) {
                auto event = co_await rt::select(rx, idle_rx1, idle_rx2, token);
                value = std::get<0>(std::move(event));
            } else {
                value = co_await rx.recv();
            }
            if (!value)
                break;
        }
    }(count, through_select));
    return count / seconds_since(start);
}

struct Request {
    int value;
    rt::OneshotSender<int> reply;
};

double actor_round_trip_ns(rt::Runtime& runtime, int count)
{
    return runtime.block_on([](int count) -> asio::awaitable<double> {
        auto executor = co_await asio::this_coro::executor;
        auto [tx, rx] = rt::bounded<Request>(8);
        rt::CancellationToken shutdown;
        auto actor = rt::spawn(executor, "actor",
            [](rt::Receiver<Request> requests, rt::CancellationToken shutdown) -> asio::awaitable<void> {
                for (;;) {
                    auto event = co_await rt::select(requests, shutdown);
                    if (event.index() == 1)
                        co_return;
                    auto request = std::get<0>(std::move(event));
                    if (!request)
                        co_return;
                    (void)request->reply.send(request->value + 1);
                }
            }(std::move(rx), shutdown));
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            auto [reply_tx, reply_rx] = rt::oneshot<int>();
            Request request { i, std::move(reply_tx) };
            (void)co_await tx.send(std::move(request));
            (void)co_await reply_rx.recv();
        }
        double ns = seconds_since(start) * 1e9 / count;
        shutdown.cancel();
        (void)co_await actor.join();
        co_return ns;
    }(count));
}

// The best of `runs` interleaved runs of two measurements; `better` picks
// between two figures of one measurement (a higher rate, a lower cost).
template<typename A, typename B, typename Better> std::pair<double, double> best_of(A a, B b, Better better)
{
    std::pair<double, double> best { a(), b() };
    for (int i = 1; i < runs; ++i) {
        best.first = std::max(best.first, a(), better);
        best.second = std::max(best.second, b(), better);
    }
    return best;
}

}

} // namespace rt_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace rt_bench;
    // An optional argument picks one group of rows ("queue", "select" or
    // "actor"), for profiling one path at a time.
    std::string_view only = argc > 1 ? argv[1] : "";
    auto wanted = [&](std::string_view group) { return only.empty() || only == group; };
    constexpr int messages = 2'000'000;
    auto higher = std::less<double>();
    auto lower = std::greater<double>();

    if (wanted("queue")) {
        std::printf("bounded queue, capacity %zu, %d int messages, best of %d runs\n", capacity, messages, runs);
        std::printf("  %-34s %14s %14s %8s\n", "", "rt::bounded", "mutex+condvar", "ratio");
        for (int producers : { 1, 4 }) {
            // As many runtime workers as the baseline has threads.
            auto runtime = rt::Runtime::create({ .worker_threads = unsigned(producers + 1) }).value();
            auto [ours, baseline] = best_of([&] { return queue_rate(*runtime, producers, messages / producers); },
                [&] { return condvar_rate(producers, messages / producers); }, higher);
            std::printf("  %d producer(s) -> 1 consumer (msg/s) %14.0f %14.0f %8.2f\n", producers, ours, baseline,
                ours / baseline);
        }
    }

    auto runtime = rt::Runtime::create({ .worker_threads = 2 }).value();
    if (wanted("select")) {
        std::printf("select over 4 sources (3 idle) vs bare receive, 2 runtime workers\n");
        std::printf("  %-34s %14s %14s %8s\n", "", "select", "recv", "ratio");
        auto [select_ns, recv_ns] = best_of([&] { return receive_cost(*runtime, 1'000'000, true); },
            [&] { return receive_cost(*runtime, 1'000'000, false); }, lower);
        std::printf("  %-34s %14.1f %14.1f %8.2f\n", "values already queued (ns/value)", select_ns, recv_ns,
            select_ns / recv_ns);
        auto [select_rate, recv_rate] = best_of([&] { return streamed_rate(*runtime, messages, true); },
            [&] { return streamed_rate(*runtime, messages, false); }, higher);
        std::printf("  %-34s %14.0f %14.0f %8.2f\n", "streamed from a producer (msg/s)", select_rate, recv_rate,
            recv_rate / select_rate);
    }

    if (wanted("actor")) {
        std::printf("actor request with one-shot reply\n");
        std::printf("  %-34s %14.0f\n", "round trip (ns)", actor_round_trip_ns(*runtime, 200'000));
    }
    return 0;
}
