/*
 * Starts the runtime thread, relays whether its runtime could be built, and later stops it within
 * a time limit. start gives the new thread the command queue's receiving end, a token and a
 * one-shot sender, then blocks on the thread's report. thread_main runs the start-up sequence and
 * publishes its end through atomic flags in the shared state, which wait_shutdown polls after
 * cancelling the token.
 */
#include "process/main/runtime/runtime.hpp"

#include "process/main/runtime/log.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/rt/runtime.hpp>

#include <system_error>
#include <thread>

namespace zevrat::process::main::runtime {

namespace {

    void thread_main(RuntimeStart start, CommandSender commands, CommandReceiver receiver,
        rt::CancellationToken cancellation, rt::OneshotSender<Result<void>> ready,
        std::shared_ptr<RuntimeThreadState> state)
    {
        platform::set_current_thread_name("main-runtime");
        // Taken before start.inputs is moved into run below, because the failure branch still
        // needs a handle to post the exit.
        auto window_manager = start.inputs.window_manager;
        {
            auto runtime = rt::Runtime::create(start.runtime);
            if (runtime.is_error()) {
                (void)ready.send(std::move(runtime).error());
                state->finished = true;
                return;
            }
            (void)ready.send(Result<void> {});
            auto result = runtime.value()->block_on(run(std::move(start.inputs), std::move(commands),
                std::move(receiver), std::move(cancellation), std::move(start.rows), start.waits));
            if (result.is_error()) {
                ZV_ERROR(log_target, "unable to initialize runtime: {}", result.error().to_string());
                state->failure = "unable to initialize runtime: " + result.error().to_string();
                state->failed = true;
                window_manager.post(zevrat::window::packet::Exit {});
            }
            // The runtime goes here, and with it every task still running.
        }
        // Set after the inner scope has destroyed the runtime, so a waiter that sees the flag has
        // only the thread's own end left to join.
        state->finished = true;
    }

}

Result<RuntimeHandle> start(RuntimeStart start)
{
    auto [ready, signal] = rt::oneshot<Result<void>>();
    rt::CancellationToken cancellation;
    auto [commands, receiver] = rt::bounded<store::commands::GenericCommand>(actors::command::command_queue_capacity);
    auto state = std::make_shared<RuntimeThreadState>();
    RuntimeRunner runner;
    try {
        // commands and cancellation are passed by copy, since the originals go into the handle
        // returned below.
        runner.thread = std::thread(thread_main, std::move(start), commands, std::move(receiver), cancellation,
            std::move(ready), state);
    } catch (std::system_error const& e) {
        return Error(e.what());
    }
    auto reported = signal.blocking_recv();
    if (reported.is_error())
        return Error("unable to receive initialization signal");
    // Returning here destroys runner, which detaches the thread; the thread holds its own share of
    // state, so it can still set finished.
    if (reported.value().is_error())
        return std::move(reported.value()).error();
    return RuntimeHandle { std::move(state), std::move(runner), std::move(cancellation), std::move(commands) };
}

ShutdownOutcome wait_shutdown(RuntimeHandle handle, ShutdownWait wait)
{
    handle.cancellation.cancel();
    auto started = wait.clock.now();
    for (;;) {
        // With the default limits on a manual clock, the flag is read at 0, 100 and so on up to
        // 4900 ms, and the check at 5000 ms returns TimedOut.
        if (wait.clock.now() - started >= wait.limit)
            return ShutdownOutcome::TimedOut;
        if (handle.thread->finished) {
            if (handle.runner.thread.joinable())
                handle.runner.thread.join();
            return ShutdownOutcome::Finished;
        }
        ZV_INFO(log_target, "Waiting for runtime to shutdown...");
        if (wait.clock.is_manual())
            wait.clock.advance(wait.poll);
        else
            std::this_thread::sleep_for(wait.poll);
    }
}

}
