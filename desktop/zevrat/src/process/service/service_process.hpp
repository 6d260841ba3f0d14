#pragma once

#include <string>

namespace zevrat::service {

// Runs the service named `service_name` in this process, connected to the
// main process at `ipc_address` (an `IpcPort` text), until it ends. Returns
// whether it succeeded. A malformed address ends the process with "Failed to
// create IPC port". When the parent process dies the service is killed by the
// system (parent-death signal), so no service outlives the main process.
bool run_process(std::string const& service_name, std::string const& ipc_address, bool enable_gpu);

}
