#pragma once

#include <string>

namespace zevrat::service {

// Runs the service named `service_name` in this process, connected to the main
// process at `ipc_address`, until it ends. Returns whether it succeeded.
bool run_process(std::string const& service_name, std::string const& ipc_address, bool enable_gpu);

}
