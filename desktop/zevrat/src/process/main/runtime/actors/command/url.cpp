// Web addresses and the developer tools. The launcher opens only http and
// https addresses (page text reaches it); its refusal or failure is the
// handler's error. The tools are the window actor's to open.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "process/main/runtime/actors/launcher/launcher.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> dispatch_open_devtools(std::optional<window::WindowActorHandle> window)
    {
        if (!window)
            co_return Error("channel closed");
        window::WindowActorRequest request = window::request::OpenDevtools {};
        co_return co_await window->send(std::move(request));
    }

}

asio::awaitable<Result<void>> handler(
    CommandActorContext const&, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenUrl const& open)
{
    return launcher::open_url_task(open.url);
}

asio::awaitable<Result<void>> handler(
    CommandActorContext const& context, GenericCommand const&, ScopeChecked const&, Kind::RequestOpenDevtools const&)
{
    return dispatch_open_devtools(context.window);
}

}
