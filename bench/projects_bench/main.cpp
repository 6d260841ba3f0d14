// The project actor's auto-save of a large project beside a bare
// `ProjectStore::save` (goal: at most 1.25x), the longest delay a command
// sees while that save runs beside one copy of the project (goal: at most
// 2x), and a cache collection over 10 001 entries beside a
// listing of the same folder with stat (goal: at most 1.5x).
//
// Like the other figures, which are the best of their rounds, the delay is
// taken over several saves: the median of each save's longest delay, with the
// worst of them printed beside it, and beside both the longest delay the same
// probes see while no save runs. A save that held the store for its file work
// would show in every round; a woken thread that the machine leaves waiting
// for a processor shows in a few, and with no save as well.
//
// Usage: projects_bench [rounds]; everything happens in a fresh folder under
// the system's temporary folder, removed at the end.

#include "process/main/runtime/actors/cache/cache_actor.hpp"
#include "process/main/runtime/actors/project/project_actor.hpp"

#include "../common/bench_main.hpp"
#include "../common/large_project.hpp"
#include "../common/timing.hpp"

#include <zevrat/rt/select.hpp>
#include <zevrat/store/lookup.hpp>
#include <zevrat/store_handlers/handlers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace projects_bench {

using namespace zevrat;
using namespace zevrat::process::main::runtime::actors;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using store::commands::CommandKind;
using store::commands::GenericCommand;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The command actor's part that matters here: every command applied to the
// store in queue order, with the time the Saving and Saved statuses and the
// probe commands were applied.
struct Loop {
    store_manager::StoreManager manager { store_manager::StoreManager::update_capacity,
        std::make_shared<store_handlers::StateHandlers>() };
    std::pair<rt::Sender<GenericCommand>, rt::Receiver<GenericCommand>> queue = rt::bounded<GenericCommand>(10000);
    std::atomic<Clock::rep> saving { 0 }, saved { 0 };
    std::atomic<double> longest_probe { 0 };
    std::atomic<bool> probing { false };
    std::atomic<std::uint64_t> probes_applied { 0 };
};

asio::awaitable<void> apply(Loop* loop)
{
    for (;;) {
        auto command = co_await loop->queue.second.recv();
        if (!command)
            co_return;
        // A probe carries its send time as the new playback time.
        if (auto const* probe = command->kind.get_if<CommandKind::PlaybackUpdate>()) {
            auto sent = Clock::time_point(Clock::duration(Clock::rep(probe->time)));
            if (loop->probing)
                loop->longest_probe = std::max(loop->longest_probe.load(), ms(Clock::now() - sent));
            ++loop->probes_applied;
        }
        auto const* status = command->kind.get_if<CommandKind::ProjectStorageStatusUpdate>();
        bool saving = status && status->status == store::ProjectStorageStatus::Saving;
        bool saved = status && status->status == store::ProjectStorageStatus::Saved;
        auto applied = std::move(*command);
        (void)co_await loop->manager.handle_command(std::move(applied));
        if (saving)
            loop->saving = Clock::now().time_since_epoch().count();
        if (saved)
            loop->saved = Clock::now().time_since_epoch().count();
    }
}

// Sends one probe at a time while `loop->probing` holds: the next goes once
// the last was applied, so probes never queue behind each other.
asio::awaitable<void> probe(Loop* loop, std::string project_id)
{
    while (loop->probing) {
        auto before = loop->probes_applied.load();
        GenericCommand command;
        command.kind = CommandKind(CommandKind::PlaybackUpdate {
            double(Clock::now().time_since_epoch().count()), 0.0, store::PlaybackStatus {}, std::nullopt });
        command.scope = store::Scope(store::PlaybackScope { project_id });
        auto sender = loop->queue.first;
        (void)co_await sender.send(std::move(command));
        while (loop->probes_applied.load() == before)
            co_await rt::sleep(std::chrono::microseconds(50));
    }
}

void wait_until(std::function<bool()> const& done)
{
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}

} // namespace projects_bench

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    using namespace projects_bench;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    auto temp = bench::make_temp_folder("zevrat-projects-bench");
    if (!temp)
        return 1;
    fs::path folder = *temp;

    // The persistence benchmark's large project: 50 scenes, 500 takes, 1000
    // clips and medias, 5000 segments, 200 000 transcript tokens.
    auto value = bench::large_sample_project();
    if (!value)
        return 1;
    auto project_dir = folder / "large";
    fs::create_directories(project_dir / "medias");
    {
        auto store = store_persistence::ProjectStore::open(project_dir / "project.zvproj");
        if (!store || !store->save(*value)) {
            fmt::print(stderr, "cannot write the large project\n");
            return 1;
        }
    }
    // Every auto-save replaces a whole project, so the timed direct saves do
    // too: the first, into empty tables, is left out.
    auto direct_store = store_persistence::ProjectStore::open(folder / "direct.zvproj");
    (void)direct_store->save(*value);
    double direct = bench::best_ms(rounds, [&] { (void)direct_store->save(*value); });

    auto runtime = rt::Runtime::create({ .worker_threads = 4 }).value();
    Loop loop;
    rt::spawn(runtime->executor(), "apply", apply(&loop));
    project::ProjectActorOptions options;
    options.auto_save_period = std::chrono::milliseconds(100);
    auto actor = project::ProjectActor::spawn(runtime->executor(), loop.queue.first, loop.manager, std::move(options));
    auto opened = runtime->block_on(actor.open(project_dir, std::nullopt));
    if (!opened) {
        fmt::print(stderr, "open failed: {}\n", opened.error().to_string());
        return 1;
    }
    auto id = opened.value().id;
    auto state = loop.manager.state();
    wait_until([&] {
        return runtime->block_on([](std::shared_ptr<store_manager::StoreManager::StateLock> state, std::string id) -> asio::awaitable<bool> {
            auto guard = co_await state->read();
            co_return store::find_project(guard->store.root, id) != nullptr;
        }(state, id));
    });

    // One auto-save of the project, renamed to `name`.
    auto save = [&](std::string name) {
        loop.saved = 0;
        GenericCommand rename;
        rename.kind = CommandKind(CommandKind::ProjectNameUpdate { std::move(name) });
        rename.scope = store::Scope(store::ProjectScope { id });
        (void)loop.queue.first.blocking_send(std::move(rename));
        wait_until([&] { return loop.saved != 0; });
    };
    // Runs `work` while probes flow; the longest delay one of them saw.
    auto probed = [&](auto const& work) {
        loop.longest_probe = 0;
        loop.probing = true;
        rt::spawn(runtime->executor(), "probe", probe(&loop, id));
        work();
        loop.probing = false;
        return loop.longest_probe.load();
    };
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };

    // The first rounds time the auto-save alone; the probes of the next ones
    // wake the runtime every 50 us, which would slow the save they measure.
    // Last, the same probes for as long with no save, for the machine's own
    // wake-up delays.
    double actor_save = 1e300;
    for (int round = 0; round < rounds; ++round) {
        save("Round " + std::to_string(round));
        actor_save = std::min(actor_save, ms(Clock::duration(loop.saved - loop.saving)));
        pause();
    }
    std::vector<double> longest, unsaved;
    for (int round = rounds; round < 2 * rounds; ++round) {
        longest.push_back(probed([&] { save("Round " + std::to_string(round)); }));
        pause();
    }
    for (int round = 0; round < rounds; ++round) {
        unsaved.push_back(probed([] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }));
        pause();
    }
    // The copy's own cost, on this thread after one untimed copy: a runtime
    // worker's allocator gives the memory back between copies, so there every
    // copy pays fresh page faults (10 to 25 times the copy on a loaded
    // machine) and the figure would swing with the thread that ran it.
    (void)store::Project(*value);
    double copy = bench::best_ms(rounds, [&] {
        store::Project copy = *value;
        (void)copy;
    });

    // 10 001 small entries: one run removes the oldest, which is put back
    // before the next round.
    auto cache_dir = folder / "cache" / "0.9.3___prod";
    auto tasks = cache_dir / "tasks";
    fs::create_directories(tasks);
    auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 10001; ++i) {
        std::ofstream(tasks / fmt::format("{:064x}", i)) << "{}";
        fs::last_write_time(tasks / fmt::format("{:064x}", i), base + std::chrono::seconds(i));
    }
    cache::GcSettings settings { 1024, 10000,
        std::make_shared<zevrat::platform::Folder const>(zevrat::platform::Folder::open(tasks).value()) };
    double gc = 1e300;
    for (int round = 0; round < rounds; ++round) {
        auto oldest = tasks / fmt::format("{:064x}", 0);
        std::ofstream(oldest) << "{}";
        fs::last_write_time(oldest, base);
        auto start = Clock::now();
        (void)cache::gc(settings);
        gc = std::min(gc, ms(Clock::now() - start));
    }
    std::ofstream(tasks / fmt::format("{:064x}", 0)) << "{}";
    double listing = bench::best_ms(rounds, [&] {
        std::uint64_t total = 0;
        for (auto const& entry : fs::directory_iterator(tasks)) {
            auto status = fs::status(entry.path());
            if (fs::is_regular_file(status))
                total += fs::file_size(entry.path());
            (void)fs::last_write_time(entry.path());
        }
        (void)total;
    });

    fmt::print("actor auto-save {:.1f} ms, ProjectStore::save {:.1f} ms: {:.2f}x (goal <= 1.25x)\n", actor_save,
        direct, actor_save / direct);
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    double during = median(longest);
    double worst = *std::max_element(longest.begin(), longest.end());
    fmt::print("longest command delay during a save {:.2f} ms (median of {} saves, worst {:.2f} ms; with no save "
               "{:.2f} ms), one project copy {:.2f} ms: {:.2f}x (goal <= 2x)\n",
        during, longest.size(), worst, median(unsaved), copy, during / copy);
    fmt::print("cache GC over 10001 entries {:.1f} ms, listing with stat {:.1f} ms: {:.2f}x (goal <= 1.5x)\n", gc,
        listing, gc / listing);
    runtime.reset();
    fs::remove_all(folder);
    return 0;
}
