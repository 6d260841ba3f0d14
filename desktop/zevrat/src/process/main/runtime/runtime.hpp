#pragma once

// The bridge between the main thread, which runs the window event loop, and
// the asynchronous runtime on the thread "main-runtime", which runs every
// actor. `start` creates the command queue and the runtime's token, starts
// the thread and returns once the runtime is built (before any actor runs);
// `wait_shutdown` cancels the token and waits a bounded time for the thread.
//
// When the start-up sequence fails after the runtime was built, the thread
// logs "unable to initialize runtime: " with the error, marks the handle
// failed and ends the window event loop, so the main thread shuts down and
// the process exits with the fatal status instead of running on without a
// runtime.

#include "process/main/runtime/run.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zevrat::process::main::runtime {

struct RuntimeThreadState {
    std::atomic<bool> finished { false };
    std::atomic<bool> failed { false };
    // Why the start-up failed; written before `failed` is set, read after.
    std::string failure;
};

// The thread that runs the runtime. `wait_shutdown` joins it once it has
// finished, so that it has ended (its thread-locals destroyed, its stack
// freed) before the process exits; a thread given up on, or one whose handle
// goes without that wait, is detached: a thread still running at exit must
// not meet a joinable std::thread's destructor.
struct RuntimeRunner {
    RuntimeRunner() = default;
    RuntimeRunner(RuntimeRunner&&) = default;
    RuntimeRunner& operator=(RuntimeRunner&&) = delete;
    ~RuntimeRunner()
    {
        if (thread.joinable())
            thread.detach();
    }

    std::thread thread;
};

struct RuntimeHandle {
    std::shared_ptr<RuntimeThreadState> thread;
    RuntimeRunner runner;
    rt::CancellationToken cancellation;
    // Keeps the command queue open until the handle goes; never sent on.
    CommandSender commands;
};

struct RuntimeStart {
    StartupInputs inputs;
    std::vector<ActorRow> rows = actor_rows();
    StartupWaits waits {};
    rt::RuntimeOptions runtime {};
};

// Fails when the thread cannot start, the runtime cannot be built, or the
// thread ends before it reports ("unable to receive initialization signal").
Result<RuntimeHandle> start(RuntimeStart);

struct ShutdownWait {
    rt::Duration limit { std::chrono::milliseconds(5000) };
    rt::Duration poll { std::chrono::milliseconds(100) };
    // The clock the wait reads; with a manual clock each poll advances it
    // instead of sleeping.
    rt::Clock clock = rt::Clock::system();
};

enum class ShutdownOutcome {
    Finished,
    TimedOut,
};

// Cancels the runtime and waits for its thread to finish, checking every
// poll and logging "Waiting for runtime to shutdown..." before each sleep,
// at most `limit`. A finished thread is joined; one still running is left
// detached.
ShutdownOutcome wait_shutdown(RuntimeHandle, ShutdownWait = {});

}
