#pragma once

// The entry of a service process: `zevrat service --service <name> --ipc
// <port> [--enable-gpu]`. The main thread builds the runtime, starts the
// thread "runtime" that runs the service runner on it, watches the parent
// process, and turns the runner's outcome into the process's exit status.

#include "ipc/wire.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/runtime.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zevrat::service {

// Where the thread "runtime" leaves its outcome for the main thread, which
// reads it only after joining that thread.
struct ServiceOutcome {
    std::mutex mutex;
    std::optional<bool> success; // whether the runner reported success
    std::optional<std::string> panic; // what ended the thread abnormally
};

// What moves into the thread "runtime".
struct RuntimeThreadPackage {
    std::unique_ptr<rt::Runtime> runtime;
    std::string service_name;
    ipc::IpcPort port;
    std::shared_ptr<ServiceOutcome> outcome;
    rt::CancellationToken service_end;
};

// Runs the service named `service_name` in this process, connected to the
// main process at `ipc_address` (an `IpcPort` text), until it ends. Returns
// whether the runner reported success. When the parent process dies first it
// logs "Parent process is dead, exiting immediately..." and ends the process
// at once with status 1, without waiting for the thread "runtime", whose
// handler may still be busy. A runtime that cannot be built
// or a malformed address ends the process ("Failed to create runtime",
// "Failed to create IPC port") before any connection is tried. `enable_gpu`
// is accepted and not used.
bool run_process(std::string const& service_name, std::string const& ipc_address, bool enable_gpu);

// The body of the thread "runtime": runs the runner to its end on the
// package's runtime, records the outcome (or the exception that escaped),
// cancels the service-end token, and shuts the runtime down, dropping the
// tasks still pending on it.
void runtime_thread(RuntimeThreadPackage package);

// The main thread's wait: returns once `service_end` is cancelled, which the
// thread "runtime" does when the runner has returned and the parent watch
// does when the parent process has died.
Result<void> run_event_loop(rt::CancellationToken service_end);

}
