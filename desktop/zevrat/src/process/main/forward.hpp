#pragma once

// The second-instance path: when another main instance of this execution
// scope holds the single-instance lock, hand it this command line's project
// path and deep link over the main socket, then end.

#include "process/main/main_process.hpp"

#include <zevrat/base/result.hpp>

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::ipc {
struct IpcName;
}

namespace zevrat::process::main {

// "<scope>-zevrat_main.sock". `ipc_folder` is the per-user `ipc` folder,
// which the caller obtains (and so creates) first; it does not enter the name.
std::string main_socket_name(std::filesystem::path const& ipc_folder);

// The name of the single-instance lock file in the `ipc` folder, without its
// ".lock" suffix: "zevrat-single-instance-<scope>". The listener replaces a
// stale main socket only while this process holds that lock.
std::string single_instance_lock_name();

// Connects to `name` as client `id`, sends `Register`, then the project and
// the deep-link requests when given, and waits (at most 1 s) until the frames
// are written.
asio::awaitable<Result<void>> send_control_requests(
    ipc::IpcName name, std::uint32_t id, std::optional<std::string> project_path, std::optional<std::string> deep_link);

// The whole second-instance path on a runtime of its own. Returns the
// process's exit status: 0 when the requests went out or there was nothing
// to send, 3 when forwarding failed (logged). A relative project path is made
// absolute first: the running instance has another current folder.
int forward_to_running_instance(MainArgs const& args);

}
