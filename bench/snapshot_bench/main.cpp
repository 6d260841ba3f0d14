// The store snapshot on the large store (5 projects of 50 scenes of 200
// segments, with 100 000-token transcripts): the time of `snapshot()` beside
// a plain deep copy of the same `Store`, and the longest wait of a small
// command while four tasks take snapshots back to back, beside one snapshot.
//
// Goals: the snapshot at most 1.1 times the copy (the lock adds nothing that
// matters), and the worst command wait at most 2 times one snapshot (a
// waiting writer holds back new readers, so readers never starve it).

#include "../common/bench_main.hpp"
#include "../common/large_store.hpp"
#include "../common/timing.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace snapshot_bench {

using namespace zevrat;
using namespace zevrat::store;
using namespace zevrat::store_manager;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}

} // namespace snapshot_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace snapshot_bench;
    int const runs = 5;
    auto const store = bench::build_large_store({}, true);

    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 5 }).value();
    StoreManager manager;
    RootPatch seed;
    seed.projects = store.root.projects;
    if (!runtime->block_on(manager.handle_command(make_fixed_command({ GenericPatch(std::move(seed), RootScope {}) }))))
        return 1;

    double copy = bench::best_ms(runs, [&] {
        Store copied = store;
        if (copied.root.projects.size() != store.root.projects.size())
            std::abort();
    });
    double snapshot = bench::best_ms(runs, [&] {
        auto taken = runtime->block_on(manager.snapshot());
        if (taken.root.projects.size() != store.root.projects.size())
            std::abort();
    });
    fmt::print("deep copy of the large store: {:.2f} ms\n", copy);
    fmt::print("snapshot() of the same store: {:.2f} ms ({:.2f}x the copy, goal <= 1.1x)\n", snapshot,
        snapshot / copy);

    // Four readers snapshot back to back while small commands come one after
    // another; each command's wait runs from its call to its completion.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto reader = [](StoreManager manager, std::shared_ptr<std::atomic<bool>> stop) -> asio::awaitable<int> {
        int taken = 0;
        while (!stop->load()) {
            // A turn of its own between snapshots: a task started from a
            // worker runs on it until it first waits.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
            auto copy = co_await manager.snapshot();
            taken += copy.patch_sequence > 0 ? 1 : 0;
        }
        co_return taken;
    };
    auto writer = [](StoreManager manager,
                      std::shared_ptr<std::atomic<bool>> stop) -> asio::awaitable<std::pair<Clock::duration, int>> {
        // Let the readers get going first.
        co_await rt::sleep(std::chrono::milliseconds(50));
        Clock::duration worst {};
        int const commands = 40;
        for (int i = 0; i < commands; ++i) {
            commands::GenericCommand toggle;
            toggle.kind = commands::CommandKind::SettingsShowTimelineDiagnosticsToggle {};
            auto start = Clock::now();
            auto applied = co_await manager.handle_command(std::move(toggle));
            worst = std::max(worst, Clock::now() - start);
            if (!applied)
                std::abort();
            // A gap in which the readers take the lock again.
            co_await rt::sleep(std::chrono::milliseconds(5));
        }
        stop->store(true);
        co_return std::pair { worst, commands };
    };
    auto body = [&]() -> asio::awaitable<std::pair<Clock::duration, int>> {
        std::vector<rt::JoinHandle<int>> readers;
        for (int r = 0; r < 4; ++r)
            readers.push_back(rt::spawn(runtime->executor(), "reader", reader(manager, stop)));
        auto result = co_await writer(manager, stop);
        int snapshots = 0;
        for (auto& handle : readers) {
            auto taken = co_await handle.join();
            snapshots += taken ? *taken : 0;
        }
        fmt::print("snapshots taken by the 4 readers meanwhile: {}\n", snapshots);
        co_return result;
    };
    auto [worst, commands] = runtime->block_on(body());
    fmt::print("worst wait of {} small commands under 4 back-to-back snapshot readers: {:.2f} ms ({:.2f}x one "
               "snapshot, goal <= 2x)\n",
        commands, ms(worst), ms(worst) / snapshot);
    return 0;
}
