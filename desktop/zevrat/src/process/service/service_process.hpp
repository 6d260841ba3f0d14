#pragma once

// The entry of a service process: `zevrat service --service <name> --ipc
// <port> [--enable-gpu]`. The main thread builds the runtime, starts the
// thread "runtime" that runs the service runner on it, watches the parent
// process, and turns the runner's outcome into the process's exit status.

#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zevrat::service {

// Where the thread "runtime" leaves its outcome for the main thread, which
// reads it only after joining that thread, or after `ended` told it the
// thread is done.
struct ServiceOutcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done { false }; // the runtime has been shut down
    std::optional<bool> success; // whether the runner reported success
    std::optional<std::string> panic; // what ended the thread abnormally
};

// How long a service whose parent died, or a capture service that got
// SIGTERM, SIGINT or SIGHUP, has to finish its work (a take's files) before
// the process ends anyway.
inline constexpr std::chrono::seconds parent_death_finish_limit { 2 };

// What moves into the thread "runtime".
struct RuntimeThreadPackage {
    std::unique_ptr<rt::Runtime> runtime;
    std::string service_name;
    ipc::IpcPort port;
    std::shared_ptr<ServiceOutcome> outcome;
    rt::CancellationToken service_end;
    // The signal that ended the service, 0 while none did.
    std::shared_ptr<std::atomic<int>> signalled = std::make_shared<std::atomic<int>>(0);
};

// Runs the service named `service_name` in this process, connected to the
// main process at `ipc_address` (an `IpcPort` text), until it ends. Returns
// whether the runner reported success. When the parent process dies first,
// or the capture service (`local_capture`) gets SIGTERM, SIGINT or SIGHUP,
// the handler is ended as by `Exit` and finishes its work, as it does when
// the connection closes; the result is then false. A service still busy `parent_death_finish_limit`
// after the death or the signal is left: the process logs "Parent process
// is dead, exiting immediately..." (or "Received signal <n>, ...") and ends
// at once with status 1, without waiting for the thread "runtime". A runtime that cannot be built
// or a malformed address ends the process ("Failed to create runtime",
// "Failed to create IPC port") before any connection is tried. `enable_gpu`
// is accepted and not used.
bool run_process(std::string const& service_name, std::string const& ipc_address, bool enable_gpu);

// The body of the thread "runtime": runs the runner to its end on the
// package's runtime (the service-end token, cancelled early, ends its
// handler), records the outcome (or the exception that escaped), cancels the
// service-end token, shuts the runtime down, dropping the tasks still
// pending on it, and then tells the outcome is done.
void runtime_thread(RuntimeThreadPackage package);

// The main thread's wait: returns once `service_end` is cancelled, which the
// thread "runtime" does when the runner has returned and the parent watch
// does when the parent process has died.
Result<void> run_event_loop(rt::CancellationToken service_end);

}
