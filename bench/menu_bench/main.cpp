// The menu actor's cost per store patch that changes nothing of the menu:
// the broadcast receive, the rebuild under the store's read lock and the
// comparison with the menu last sent, after which nothing is sent. 1 000
// such patches are broadcast at once while the actor runs, then one that
// opens another project; the run ends when that change's menu reaches the
// window loop, the only send of the run. Beside it, `build_app_menu` alone,
// 1 000 times on the same store with the lock held once.
//
// Goal: the actor's time per patch within 1.5 times the builder's.

#include "process/main/runtime/actors/menu/app_menu.hpp"
#include "process/main/runtime/actors/menu/menu_actor.hpp"

#include "../common/bench_main.hpp"
#include "../common/timing.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace menu_bench {

using namespace zevrat;
namespace actors = zevrat::process::main::runtime::actors;
using store::ActiveScreen;

namespace {

    constexpr int patches = 1000;

    asio::awaitable<void> set_screen(store_manager::StoreManager store, ActiveScreen screen)
    {
        auto state = store.state();
        auto guard = co_await state->write();
        guard->store.root.app.active_screen = std::move(screen);
    }

    // The actor reads nothing of a record: empty ones stand for patches.
    void broadcast(store_manager::StoreManager const& store, int count)
    {
        for (int i = 0; i < count; ++i)
            store.broadcast_patches({ store::GenericPatchRecord {} });
    }

    std::size_t menus_sent(window::testing::FakeWindowManager const& manager)
    {
        auto packets = manager.packets();
        return std::count(packets.begin(), packets.end(), "UpdateAppMenu(4)");
    }

    // Seconds per unchanged patch over one run.
    double run_actor(rt::Runtime& runtime, window::testing::FakeWindowManager& manager,
        store_manager::StoreManager const& store, int round)
    {
        // The menu of project p<round> was sent last (each round ends on the
        // next project's), so the patches leave it as it is.
        auto before = menus_sent(manager);
        auto start = std::chrono::steady_clock::now();
        broadcast(store, patches);
        runtime.block_on(set_screen(store, ActiveScreen::Project { fmt::format("p{}", round + 1) }));
        broadcast(store, 1);
        if (!manager.wait_for([&] { return menus_sent(manager) == before + 1; }))
            std::abort();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / patches;
    }

    double run_builder(rt::Runtime& runtime, store_manager::StoreManager const& store)
    {
        return runtime.block_on([](store_manager::StoreManager store) -> asio::awaitable<double> {
            auto state = store.state();
            auto guard = co_await state->read();
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < patches; ++i) {
                auto menu = actors::menu::build_app_menu(guard->store);
                if (menu.is_error() || menu.value().size() != 4)
                    std::abort();
            }
            std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            co_return elapsed.count() / patches;
        }(store));
    }

}

} // namespace menu_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace menu_bench;
    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 2 }).value();
    window::testing::FakeWindowManager manager;
    store_manager::StoreManager store;
    auto [commands, taken] = rt::bounded<store::commands::GenericCommand>(16);
    auto window = actors::window::spawn(actors::window::WindowActorContext { manager.handle(), commands, store,
                                            [] {
                                                return Result<window::UiLocation>(window::UiLocation {
                                                    window::ui_location::Url { "http://127.0.0.1:34256/" } });
                                            },
                                            runtime->executor() })
                      .value();
    auto menu = actors::menu::MenuActor::spawn(runtime->executor(), store, window, commands);

    runtime->block_on(set_screen(store, ActiveScreen::Project { "p0" }));
    broadcast(store, 1);
    if (!manager.wait_for([&] { return menus_sent(manager) == 1; }))
        std::abort();

    // Interleaved, so that each pair of runs meets the same load of the
    // machine; the ratio is the median of the pairs' ratios.
    int const rounds = 25;
    std::vector<double> actor_times, builder_times, ratios;
    // One warm-up round each, then the measured ones.
    (void)run_actor(*runtime, manager, store, 0);
    (void)run_builder(*runtime, store);
    for (int round = 1; round <= rounds; ++round) {
        actor_times.push_back(run_actor(*runtime, manager, store, round));
        builder_times.push_back(run_builder(*runtime, store));
        ratios.push_back(actor_times.back() / builder_times.back());
    }
    double actor = zevrat::bench::median(actor_times);
    double builder = zevrat::bench::median(builder_times);
    fmt::print("build_app_menu alone:             {:.2f} us per call ({} calls, median of {} runs)\n", builder * 1e6,
        patches, rounds);
    fmt::print("menu actor per unchanged patch:   {:.2f} us per patch ({} patches, median of {} runs)\n", actor * 1e6,
        patches, rounds);
    fmt::print("actor / builder time per patch: {:.2f} (median of the runs' ratios; goal: at most 1.50)\n",
        zevrat::bench::median(ratios));

    menu = {};
    runtime->block_on(window.shutdown());
    return 0;
}
