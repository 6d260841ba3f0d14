// Commands per second through the command actor (queue, analytics check,
// pre-store dispatcher, store manager, post-store dispatcher) beside direct
// `StoreManager::handle_command` calls of the same commands. Each command
// renames a project and carries an interaction id, so it is also recorded for
// undo; one thread drains the update broadcast the whole time, and a run ends
// when it has seen every command's patch.
//
// Goal: the actor's time per command within 1.3 times the direct time.

#include "process/main/runtime/actors/command/command_actor.hpp"

#include "../common/bench_main.hpp"
#include "../common/rename_handler.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace dispatch_bench {

using namespace zevrat;
using namespace zevrat::store;
using namespace zevrat::store_manager;
using zevrat::process::main::runtime::actors::command::CommandActorContext;

namespace {

commands::GenericCommand rename(int i)
{
    commands::GenericCommand command;
    command.kind = commands::CommandKind::ProjectNameUpdate { fmt::format("name {}", i) };
    command.scope = Scope(ProjectScope { "p" });
    command.interaction = static_cast<std::uint32_t>(i);
    return command;
}

// Built before the clock starts, so both runs time the dispatch alone.
std::vector<commands::GenericCommand> renames(int count)
{
    std::vector<commands::GenericCommand> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.push_back(rename(i));
    return out;
}

// Drains the updates until the record numbered `last` has gone out. A lag
// (the drain falling 10000 items behind) only skips items.
std::thread drain_until(rt::BroadcastReceiver<StoreUpdate> receiver, std::uint32_t last)
{
    return std::thread([receiver = std::move(receiver), last]() mutable {
        for (;;) {
            auto item = receiver.blocking_recv();
            if (std::holds_alternative<rt::Closed>(item))
                return;
            auto const* update = std::get_if<StoreUpdate>(&item);
            auto const* records = update ? std::get_if<std::vector<GenericPatchRecord>>(update) : nullptr;
            if (records && !records->empty() && records->back().sequence >= last)
                return;
        }
    });
}

StoreManager opened_store(rt::Runtime& runtime)
{
    StoreManager manager(StoreManager::update_capacity, std::make_shared<bench::RenameHandler>());
    RootPatch open;
    Project project;
    project.id = "p";
    open.projects_minsert["p"] = project;
    runtime.block_on([](StoreManager manager, RootPatch open) -> asio::awaitable<void> {
        auto guard = co_await manager.state()->write();
        auto inverse = Store::apply_patch(guard->store.root, GenericPatch(open, RootScope {}));
        (void)inverse;
    }(manager, std::move(open)));
    return manager;
}

double run_direct(rt::Runtime& runtime, int commands)
{
    auto manager = opened_store(runtime);
    auto counter = drain_until(manager.subscribe(), static_cast<std::uint32_t>(commands));
    auto batch = renames(commands);
    auto start = std::chrono::steady_clock::now();
    runtime.block_on([](StoreManager manager, std::vector<commands::GenericCommand> batch) -> asio::awaitable<void> {
        for (auto& command : batch) {
            if ((co_await manager.handle_command(std::move(command))).is_error())
                std::abort();
        }
    }(manager, std::move(batch)));
    counter.join();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / commands;
}

double run_actor(rt::Runtime& runtime, int commands)
{
    auto manager = opened_store(runtime);
    auto counter = drain_until(manager.subscribe(), static_cast<std::uint32_t>(commands));
    auto [sender, receiver] = rt::bounded<commands::GenericCommand>(
        zevrat::process::main::runtime::actors::command::command_queue_capacity);
    CommandActorContext context;
    context.executor = runtime.executor();
    context.commands = sender;
    context.store_manager = manager;
    auto actor = zevrat::process::main::runtime::actors::command::spawn(std::move(context), std::move(receiver));
    auto batch = renames(commands);
    auto start = std::chrono::steady_clock::now();
    runtime.block_on(
        [](rt::Sender<commands::GenericCommand> sender, std::vector<commands::GenericCommand> batch)
            -> asio::awaitable<void> {
            for (auto& command : batch) {
                if ((co_await sender.send(std::move(command))).is_error())
                    std::abort();
            }
        }(sender, std::move(batch)));
    counter.join();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    runtime.block_on(actor.shutdown());
    return elapsed.count() / commands;
}

}

} // namespace dispatch_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace dispatch_bench;
    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 2 }).value();
    int const commands = 50000;
    // One warm-up round each, then the measured ones.
    (void)run_direct(*runtime, 2000);
    (void)run_actor(*runtime, 2000);
    double direct = run_direct(*runtime, commands);
    double actor = run_actor(*runtime, commands);
    fmt::print("direct StoreManager::handle_command: {:.0f} commands/s, {:.2f} us per command\n", 1 / direct,
        direct * 1e6);
    fmt::print("through the command actor:           {:.0f} commands/s, {:.2f} us per command\n", 1 / actor,
        actor * 1e6);
    fmt::print("actor / direct time per command: {:.2f} (goal: at most 1.30)\n", actor / direct);
    return 0;
}
