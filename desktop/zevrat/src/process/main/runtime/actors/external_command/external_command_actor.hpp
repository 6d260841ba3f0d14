#pragma once

// The external command actor: other instances' requests (a project path or a
// deep link handed over on the IPC listener's channel 0) become the commands
// that open what they were given.
//
// One task on the main runtime. It has no request queue (nothing asks it
// anything) and follows the listener's external broadcast, which keeps the
// last `ipc::external_capacity` (32) requests; when more arrive before it has
// taken them, the oldest are lost, and it logs how many. It ends when the
// broadcast closes. Its only state is the broadcast receiver.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/rt/broadcast.hpp>

#include <asio/awaitable.hpp>

#include <string_view>

namespace zevrat::process::main::runtime::actors::external_command {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::external_command";

// Subscribes to `manager`'s external requests, then forwards them.
asio::awaitable<void> run(ipc::IpcManager manager, command::CommandSender commands);

// Forwards each request taken from `requests` to `commands`, in order.
asio::awaitable<void> forward(rt::BroadcastReceiver<ipc::SharedExternalMessage> requests, command::CommandSender commands);

}
