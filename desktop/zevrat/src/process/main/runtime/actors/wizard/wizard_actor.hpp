#pragma once

// The onboarding wizard's opener. Once, at start-up, it waits until the store
// holds both the loaded activity and the loaded permissions (at most 5 s),
// and when a step of the wizard is still to do (getting started, or one of
// the four capture permissions neither granted nor skipped) it queues
// "app.wizard_dialog.open"; the page shows the dialog from that state. It
// never watches the state afterwards: a step undone later in the run counts
// at the next start.
//
// One task on the main runtime, with no inbox and no broadcast of its own:
// the wait re-reads the store under its read lock as updates arrive (on the
// runtime's clock, so tests drive the time-out). It holds the store manager
// and a command sender, nothing else. Its one failure (the time-out, a closed
// command queue) is logged at error level as "Failed to initialize wizard
// actor: " and the error.

#include "process/main/runtime/actors/command/command_queue.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/store_manager.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <string_view>

namespace zevrat::process::main::runtime::actors::wizard {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::wizard";
// How long the activity and the permissions may take to load.
inline constexpr rt::Duration load_limit = std::chrono::seconds(5);

// Whether every step of the wizard is done: get started clicked, and each
// permission granted or skipped.
bool all_steps_done(store::Activity const&, store::Permissions const&);

class WizardActor {
public:
    // Starts the detached task on `executor`. Never fails.
    static void spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
        command::CommandSender commands);

    // The task's body: the wait, then the command when a step is missing.
    // Fails with the wait's error or "channel closed".
    static asio::awaitable<Result<void>> run(store_manager::StoreManager store_manager, command::CommandSender commands);
};

}
