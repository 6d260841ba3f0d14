// Source preparation and the follow-up of a user's binding. The list and
// automatic-binding handlers sit with the dispatcher (pre_store.cpp).

#include "process/main/runtime/actors/command/actor_requests.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    // The recording actor starts the sources' capture now, so that a take
    // starts without that delay; the handler does not wait for it.
    asio::awaitable<Result<void>> dispatch_sources_prepare(
        recording::RecordingActorHandle recording, std::vector<store::SourceSpec> sources)
    {
        co_return co_await recording.prepare_sources(std::move(sources));
    }

    // The project's source setup, as the store now holds it, becomes the
    // default that automatic bindings fall back on.
    asio::awaitable<Result<void>> dispatch_project_source_binding_update(CommandSender commands, std::string project_id)
    {
        Kind remember = Kind::AppActivityLatestProjectSourcesConfigsUpdate { std::move(project_id) };
        co_return co_await send_command(std::move(commands), std::move(remember), std::nullopt);
    }

}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestSourcesPrepare const& prepare)
{
    return dispatch_sources_prepare(context.recording, prepare.sources);
}

asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const& checked, Kind::ProjectSourceBindingUpdate const&)
{
    // The scope rule has made sure of the project.
    return dispatch_project_source_binding_update(context.commands, *checked.project_id);
}

}
