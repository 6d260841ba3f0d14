#pragma once

// The permission actor keeps the store's `Permissions` (camera, microphone,
// screen capture, accessibility) in step with what the system grants. It
// runs the "check_permissions" task at start, on a 10 s timer and for every
// refresh the page asks for, and sends "app.permissions.update" (`loaded`
// true and the four flags) when an answer differs from its previous one or is
// the first. It compares with its own previous answer, never with the store.
// Its handle also runs "request_permissions" for the page's four request
// commands, on the caller's task: the actor sees the user's decision at its
// next check.
//
// One task on the main runtime with a request queue of 8 (refreshes: no data,
// no reply), its timer and the shutdown token; it follows no broadcast. The
// timer's first tick is due at once (so a second check follows the first)
// and each later one 10 s after the previous deadline; ticks that fell due
// during a long check come one after another as soon as the loop waits
// again. One check at a time; only that task touches the previous answer.
// A failed check (task or command queue) logs "Failed to initialize
// permission actor: " with the error and ends the actor for good; the store
// then keeps its last permissions and requests still work.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/permission/permission_handle.hpp"
#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/clock.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/tasks/generated/tasks.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace zevrat::process::main::runtime::actors::permission {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::permission";
inline constexpr rt::Duration check_period = std::chrono::seconds(10);

class PermissionActor {
public:
    // Starts the detached loop on `executor`; it does not wait for the first
    // check. Never fails.
    static PermissionActorHandle spawn(rt::Executor const& executor, task::TaskActorHandle tasks,
        command::CommandSender commands, rt::CancellationToken shutdown);
};

}
