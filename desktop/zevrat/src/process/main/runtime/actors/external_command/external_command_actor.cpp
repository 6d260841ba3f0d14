#include "process/main/runtime/actors/external_command/external_command_actor.hpp"

#include <zevrat/base/log.hpp>

namespace zevrat::process::main::runtime::actors::external_command {

namespace {
    using Kind = store::commands::CommandKind;
    using store::commands::GenericCommand;
}

asio::awaitable<void> run(ipc::IpcManager manager, command::CommandSender commands)
{
    auto requests = co_await manager.subscribe_external();
    co_await forward(std::move(requests), std::move(commands));
}

asio::awaitable<void> forward(rt::BroadcastReceiver<ipc::SharedExternalMessage> requests, command::CommandSender commands)
{
    for (;;) {
        auto next = co_await requests.recv();
        if (std::holds_alternative<rt::Closed>(next))
            co_return;
        if (auto const* lagged = std::get_if<rt::Lagged>(&next)) {
            ZV_WARN(log_target, "Dropped {} requests of other instances: more than {} were waiting", lagged->missed,
                ipc::external_capacity);
            continue;
        }
        auto const& message = *std::get<ipc::SharedExternalMessage>(next);
        GenericCommand command;
        if (auto const* open = std::get_if<ipc::external::RequestOpenProject>(&message))
            command.kind = Kind(Kind::RequestProjectOpen { open->project_path, std::nullopt, false });
        else
            command.kind = Kind(Kind::RequestDeepLinkOpen { std::get<ipc::external::RequestOpenDeepLink>(message).deep_link });
        auto sent = co_await commands.send(std::move(command));
        if (sent.is_error())
            ZV_ERROR(log_target, "unable to forward external command: {}", sent.error().to_string());
    }
}

}
