// The scene split: the request goes back through the command queue as the
// store command, so that it reaches the store behind every command queued
// before it. The scope and the position are passed on unchecked (the store
// deals with them); the interaction travels along so the split joins the
// request's history group.

#include "process/main/runtime/actors/command/effect_handlers.hpp"

namespace zevrat::process::main::runtime::actors::command {

asio::awaitable<Result<void>> dispatch_project_scene_split(std::optional<store::Scope> scope,
    std::optional<std::uint32_t> interaction, std::int32_t position, CommandSender commands)
{
    store::commands::GenericCommandBuilder builder;
    builder.kind(Kind::ProjectSceneSplit { position }).scope(std::move(scope)).interaction(interaction);
    ZV_CO_TRY(auto command, builder.build());
    co_return co_await commands.send(std::move(command));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestProjectSceneSplit const& split)
{
    return dispatch_project_scene_split(command.scope, command.interaction, split.position, context.commands);
}

}
