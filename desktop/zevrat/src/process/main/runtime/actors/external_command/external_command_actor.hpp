#pragma once

// The external command actor: other instances' requests (a project path or a
// deep link handed over on the IPC listener's channel 0) become the commands
// that open what they were given, queued as if the page had sent them, and
// each brings the main window to the front.
//
// One task on the main runtime. It has no request queue (nothing asks it
// anything) and follows the listener's external broadcast, which keeps the
// last `ipc::external_capacity` (32) requests; when more arrive before it has
// taken them, the oldest are lost, and it logs how many ("Lagged external
// command events: " and the count, at warn level). For each request it waits
// for room on the command queue, then on the window actor's queue; a closed
// command queue is logged ("unable to forward external command: ") and the
// window is activated all the same; a gone window actor is logged ("unable
// to activate main window: "). Neither ends it: it ends when the broadcast
// closes. It keeps nothing between requests.

#include "ipc/manager.hpp"
#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/awaitable.hpp>

#include <string_view>

namespace zevrat::process::main::runtime::actors::external_command {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::external_command";

// The start-up's handles the actor works with.
struct ExternalCommandContext {
    ipc::IpcManager manager;
    command::CommandSender commands;
    window::WindowActorHandle window;
};

class ExternalCommandActor {
public:
    // Starts `run` as a detached task on `executor`; nobody awaits it.
    static void spawn(rt::Executor const& executor, ExternalCommandContext context);

    // Subscribes to the manager's external requests (requests published
    // before this are not seen), then forwards them.
    static asio::awaitable<void> run(ExternalCommandContext context);

    // Forwards each request taken from `requests`, in order, until the
    // broadcast closes.
    static asio::awaitable<void> forward(rt::BroadcastReceiver<ipc::SharedExternalMessage> requests,
        command::CommandSender commands, window::WindowActorHandle window);
};

}
