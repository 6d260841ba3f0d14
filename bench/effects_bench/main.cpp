// Effect commands per second through the command actor: each
// `request.playback.play` passes the command queue, the analytics check, the
// pre-store dispatcher's scope check and the spawn of its handler task, whose
// one send puts a play request on the playback queue. Beside it, as many
// `rt::spawn`ed tasks each doing that same send. A task on the runtime
// drains the playback queue; a run ends when it has seen every request.
//
// Goal: the command actor's time per command within 1.5 times the plain
// tasks' time.

#include "process/main/runtime/actors/command/command_actor.hpp"

#include "../common/bench_main.hpp"

#include <zevrat/rt/runtime.hpp>

#include <fmt/format.h>

#include <chrono>

namespace effects_bench {

using namespace zevrat;
using zevrat::process::main::runtime::actors::command::CommandActorContext;
namespace playback = zevrat::process::main::runtime::actors::playback;
using store::commands::CommandKind;
using store::commands::GenericCommand;

namespace {

    asio::awaitable<void> drain(rt::Receiver<playback::PlaybackActorRequest> requests, int count)
    {
        for (int seen = 0; seen < count; ++seen) {
            if (!co_await requests.recv())
                std::abort();
        }
    }

    double run_tasks(rt::Runtime& runtime, int count)
    {
        auto [sender, receiver] = rt::bounded<playback::PlaybackActorRequest>(playback::request_capacity);
        playback::PlaybackActorHandle handle(std::move(sender));
        auto start = std::chrono::steady_clock::now();
        runtime.block_on([](playback::PlaybackActorHandle handle, rt::Receiver<playback::PlaybackActorRequest> receiver,
                             int count) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < count; ++i) {
                rt::spawn(executor, "play", [](playback::PlaybackActorHandle handle) -> asio::awaitable<void> {
                    if ((co_await handle.play("p")).is_error())
                        std::abort();
                }(handle));
            }
            co_await drain(std::move(receiver), count);
        }(handle, std::move(receiver), count));
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        return elapsed.count() / count;
    }

    double run_actor(rt::Runtime& runtime, int count)
    {
        auto [playback_sender, playback_receiver] = rt::bounded<playback::PlaybackActorRequest>(playback::request_capacity);
        auto [sender, receiver] = rt::bounded<GenericCommand>(
            zevrat::process::main::runtime::actors::command::command_queue_capacity);
        CommandActorContext context;
        context.executor = runtime.executor();
        context.commands = sender;
        context.playback = playback::PlaybackActorHandle(std::move(playback_sender));
        auto actor = zevrat::process::main::runtime::actors::command::spawn(std::move(context), std::move(receiver));
        // Built before the clock starts.
        std::vector<GenericCommand> batch(count, GenericCommand { CommandKind(CommandKind::RequestPlaybackPlay {}) });
        auto start = std::chrono::steady_clock::now();
        runtime.block_on([](rt::Sender<GenericCommand> sender, std::vector<GenericCommand> batch,
                             rt::Receiver<playback::PlaybackActorRequest> receiver, int count) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            rt::spawn(executor, "send", [](rt::Sender<GenericCommand> sender, std::vector<GenericCommand> batch)
                                            -> asio::awaitable<void> {
                for (auto& command : batch) {
                    if ((co_await sender.send(std::move(command))).is_error())
                        std::abort();
                }
            }(sender, std::move(batch)));
            co_await drain(std::move(receiver), count);
        }(sender, std::move(batch), std::move(playback_receiver), count));
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        runtime.block_on(actor.shutdown());
        return elapsed.count() / count;
    }

}

} // namespace effects_bench

int ZEVRAT_BENCH_MAIN()
{
    using namespace effects_bench;
    auto runtime = rt::Runtime::create({ .flavor = rt::Flavor::MultiThread, .worker_threads = 2 }).value();
    int const count = 10000;
    // One warm-up round each, then the measured ones.
    (void)run_tasks(*runtime, 1000);
    (void)run_actor(*runtime, 1000);
    double tasks = run_tasks(*runtime, count);
    double actor = run_actor(*runtime, count);
    fmt::print("spawned tasks sending play:          {:.0f} per second, {:.2f} us each\n", 1 / tasks, tasks * 1e6);
    fmt::print("request.playback.play through actor: {:.0f} per second, {:.2f} us each\n", 1 / actor, actor * 1e6);
    fmt::print("actor / tasks time per command: {:.2f} (goal: at most 1.50)\n", actor / tasks);
    return 0;
}
