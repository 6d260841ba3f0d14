/*
 * Turns each message of the IPC manager's external broadcast into one store command, queues it,
 * then asks the window actor to show the main window. `run` obtains the receiver and moves it with
 * the two sending handles into `forward`, whose loop takes the next message only after both steps
 * for the current one have completed. A slow command queue or window actor therefore holds back
 * the reading of the broadcast.
 */
#include "process/main/runtime/actors/external_command/external_command_actor.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::main::runtime::actors::external_command {

namespace {

    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;

    GenericCommand command_for(ipc::IpcExternalMessage const& message)
    {
        GenericCommand command;
        // Whatever is not `RequestOpenProject` must be `RequestOpenDeepLink`: `std::get` throws
        // `std::bad_variant_access` for anything else, so a new message type needs a branch of its
        // own here.
        if (auto const* open = std::get_if<ipc::external::RequestOpenProject>(&message))
            command.kind = Kind(Kind::RequestProjectOpen { open->project_path, std::nullopt, false });
        else
            command.kind = Kind(Kind::RequestDeepLinkOpen { std::get<ipc::external::RequestOpenDeepLink>(message).deep_link });
        return command;
    }

}

void ExternalCommandActor::spawn(rt::Executor const& executor, ExternalCommandContext context)
{
    (void)rt::spawn(executor, "external-command-actor", run(std::move(context)));
}

// `context` is taken by value because the task is detached: the coroutine frame has to own the
// handles after `spawn` has returned.
asio::awaitable<void> ExternalCommandActor::run(ExternalCommandContext context)
{
    auto requests = co_await context.manager.subscribe_external();
    co_await forward(std::move(requests), std::move(context.commands), std::move(context.window));
}

asio::awaitable<void> ExternalCommandActor::forward(rt::BroadcastReceiver<ipc::SharedExternalMessage> requests,
    command::CommandSender commands, window::WindowActorHandle window)
{
    for (;;) {
        auto next = co_await requests.recv();
        if (std::holds_alternative<rt::Closed>(next))
            co_return;
        if (auto const* lagged = std::get_if<rt::Lagged>(&next)) {
            ZV_WARN(log_target, "Lagged external command events: {}", lagged->missed);
            continue;
        }
        // `Closed` and `Lagged` are ruled out above, so `std::get` finds a message here. It is
        // shared, and `command_for` copies the path or link out of it.
        auto command = command_for(*std::get<ipc::SharedExternalMessage>(next));
        auto sent = co_await commands.send(std::move(command));
        if (sent.is_error())
            ZV_ERROR(log_target, "unable to forward external command: {}", sent.error().to_string());
        // Activated even when the command could not be queued: the user asked
        // for the application, and it should come to the front.
        auto activated = co_await window.activate_main_window();
        if (activated.is_error())
            ZV_ERROR(log_target, "unable to activate main window: {}", activated.error().to_string());
    }
}

}
