// The active tool goes to the project on screen once one is, whichever it is
// then (a request sent while a project loads applies to it once shown). The
// teleprompter's transparency goes to its window at once, then to the
// stored setting, which changes also while no teleprompter window is open.

#include "process/main/runtime/actors/command/actor_requests.hpp"

#include "util/wait.hpp"

namespace zevrat::process::main::runtime::actors::command {

namespace {

    asio::awaitable<Result<void>> dispatch_settings_teleprompter_transparency_update(
        std::optional<double> transparency, std::optional<window::WindowActorHandle> window, CommandSender commands)
    {
        if (!window)
            co_return Error("channel closed");
        window::WindowActorRequest apply = window::request::SetTeleprompterTransparency { transparency };
        ZV_CO_TRY_VOID(co_await window->send(std::move(apply)));
        Kind store = Kind::SettingsTeleprompterTransparencyUpdate { transparency };
        co_return co_await send_command(std::move(commands), std::move(store), std::nullopt);
    }

}

asio::awaitable<Result<void>> dispatch_project_active_tool_update(store::ActiveProjectTool tool,
    store_manager::StoreManager store_manager, CommandSender commands, rt::Duration shown_limit)
{
    std::function<std::optional<std::string>(store::Store const&)> shown
        = [](store::Store const& store) -> std::optional<std::string> {
        if (auto const* project = store.root.app.active_screen.get_if<store::ActiveScreen::Project>())
            return project->id;
        return std::nullopt;
    };
    ZV_CO_TRY(auto project_id,
        co_await util::wait::wait_for_condition<std::string>(store_manager, shown_limit, std::move(shown)));
    Kind select = Kind::SelectActiveProjectTool { std::move(tool) };
    store::Scope scope = store::ProjectScope { std::move(project_id) };
    co_return co_await send_command(std::move(commands), std::move(select), std::move(scope));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const&, ScopeChecked const&,
    Kind::RequestProjectActiveToolUpdate const& update)
{
    using namespace std::chrono_literals;
    return dispatch_project_active_tool_update(update.tool, context.store_manager, context.commands, 3s);
}

asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const&, Kind::RequestSettingsTeleprompterTransparencyUpdate const& update)
{
    return dispatch_settings_teleprompter_transparency_update(
        update.teleprompter_transparency, context.window, context.commands);
}

}
