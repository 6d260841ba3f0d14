// "request.exit" with ten open projects that hold unsaved edits, from the
// handler's start to the window actor's `Exit`, beside `ProjectStore::save`
// of the same ten projects one after the other (goal: at most 1.25x). The
// projects are the projects benchmark's large one (50 scenes, 500 takes,
// 1000 clips and medias, 200 000 transcript tokens), each renamed before the
// exit so that every close has a save to do. Each figure is the best of its
// rounds; the projects are opened again, untimed, before each exit.
//
// Usage: exit_bench [rounds]; everything happens in a fresh folder under the
// system's temporary folder, removed at the end.

#include "process/main/runtime/actors/command/project_handlers.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include "../common/bench_main.hpp"
#include "../common/large_project.hpp"
#include "../common/timing.hpp"

#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>
#include <zevrat/window/testing/fake_window_manager.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace exit_bench {

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors;
namespace window_actor = zevrat::process::main::runtime::actors::window;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using store::commands::CommandKind;
using store::commands::GenericCommand;

namespace {

constexpr int project_count = 10;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The command actor's part that matters here: every store command applied
// in queue order (the effect requests the window actor may send are
// dropped).
asio::awaitable<void> apply(rt::Receiver<GenericCommand> receiver, store_manager::StoreManager manager)
{
    for (;;) {
        auto command = co_await receiver.recv();
        if (!command)
            co_return;
        if (command->kind.name().starts_with("request."))
            continue;
        auto applied = std::move(*command);
        (void)co_await manager.handle_command(std::move(applied));
    }
}

// Whether `done` held within a minute.
bool wait_until(std::function<bool()> const& done)
{
    auto until = Clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}

} // namespace exit_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace exit_bench;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    auto temp = bench::make_temp_folder("zevrat-exit-bench");
    if (!temp)
        return 1;
    fs::path folder = *temp;

    auto value = bench::large_sample_project();
    if (!value)
        return 1;
    // Ten copies under ids of their own, each in a project folder, and ten
    // database files for the direct saves.
    std::vector<fs::path> dirs;
    std::vector<store::Project> projects;
    std::vector<store_persistence::ProjectStore> direct;
    for (int i = 0; i < project_count; ++i) {
        auto project = *value;
        project.id = fmt::format("{}-{}", value->id, i);
        auto dir = folder / fmt::format("project-{}", i);
        fs::create_directories(dir / "medias");
        auto store = store_persistence::ProjectStore::open(dir / "project.zvproj");
        if (!store || !store->save(project)) {
            fmt::print(stderr, "cannot write project {}\n", i);
            return 1;
        }
        auto copy = store_persistence::ProjectStore::open(folder / fmt::format("direct-{}.zvproj", i));
        if (!copy || !copy->save(project)) {
            fmt::print(stderr, "cannot write the direct copy {}\n", i);
            return 1;
        }
        dirs.push_back(dir);
        projects.push_back(std::move(project));
        direct.push_back(std::move(copy).value());
    }
    // Every close replaces a whole project, so the direct saves do too.
    double saves = bench::best_ms(rounds, [&] {
        for (int i = 0; i < project_count; ++i)
            (void)direct[i].save(projects[i]);
    });
    // The copies are not needed any more: the actor and the store hold their
    // own from here on.
    projects.clear();
    direct.clear();

    auto runtime = rt::Runtime::create({ .worker_threads = 4 }).value();
    store_manager::StoreManager manager { store_manager::StoreManager::update_capacity,
        std::make_shared<store_handlers::StateHandlers>() };
    auto [commands, receiver] = rt::bounded<GenericCommand>(10000);
    rt::spawn(runtime->executor(), "apply", apply(std::move(receiver), manager));
    project::ProjectActorOptions options;
    // No auto-save between the renames and the exit: the closes save.
    options.auto_save_period = std::chrono::hours(1);
    auto actor = project::ProjectActor::spawn(runtime->executor(), commands, manager, std::move(options));
    zevrat::window::testing::FakeWindowManager windows;
    auto windows_actor = window_actor::spawn(window_actor::WindowActorContext { windows.handle(), commands, manager,
                                          [] {
                                              return Result<window_actor::UiLocation>(window_actor::UiLocation {
                                                  zevrat::window::ui_location::Url { "http://127.0.0.1:34256/" } });
                                          },
                                          runtime->executor() })
                            .value();
    auto exits = [&] {
        auto packets = windows.packets();
        return std::count(packets.begin(), packets.end(), "Exit");
    };

    double exit = 1e300;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> ids;
        for (auto const& dir : dirs) {
            auto opened = runtime->block_on(actor.open(dir, std::nullopt));
            if (!opened) {
                fmt::print(stderr, "open failed: {}\n", opened.error().to_string());
                return 1;
            }
            ids.push_back(opened.value().id);
        }
        for (auto const& id : ids) {
            GenericCommand rename;
            rename.kind = CommandKind(CommandKind::ProjectNameUpdate { fmt::format("Round {}", round) });
            rename.scope = store::Scope(store::ProjectScope { id });
            (void)commands.blocking_send(std::move(rename));
        }
        // Every project open in the actor and marked as holding unsaved edits.
        bool dirty = wait_until([&] {
            auto open = runtime->block_on(actor.open_projects());
            if (!open || open.value().size() != ids.size())
                return false;
            return std::all_of(open.value().begin(), open.value().end(), [](auto const& entry) { return entry.second.dirty; });
        });
        if (!dirty) {
            fmt::print(stderr, "the renames never reached the project actor\n");
            return 1;
        }
        auto before = exits();
        auto start = Clock::now();
        auto ended = runtime->block_on(command::dispatch_exit(actor, windows_actor));
        if (!ended) {
            fmt::print(stderr, "exit failed: {}\n", ended.error().to_string());
            return 1;
        }
        if (!windows.wait_for([&] { return exits() > before; })) {
            fmt::print(stderr, "the window actor never got the exit\n");
            return 1;
        }
        exit = std::min(exit, ms(Clock::now() - start));
        auto left = runtime->block_on(actor.open_projects());
        if (!left || !left.value().empty()) {
            fmt::print(stderr, "projects left open after the exit\n");
            return 1;
        }
    }

    fmt::print("request.exit with {} unsaved projects {:.1f} ms, ProjectStore::save of each {:.1f} ms: {:.2f}x "
               "(goal <= 1.25x)\n",
        project_count, exit, saves, exit / saves);
    runtime->block_on(windows_actor.shutdown());
    runtime.reset();
    fs::remove_all(folder);
    return 0;
}
