// The active tool goes to the project on screen once one is, whichever it is
// then (a request sent while a project loads applies to it once shown); a
// page's choice on a screen that shows no project and none loading is
// refused at once. The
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
    store_manager::StoreManager store_manager, CommandSender commands, rt::Duration shown_limit, bool from_page)
{
    // A page's choice is made on the screen its user sees: a project on
    // screen, or one loading, which shows next. Any other screen never comes
    // to a project by itself, so the choice is refused there and then, and
    // holds its page's requests no longer. The program's own choice (the
    // command line's tool) is made before the project it asks for is opened:
    // it waits for it.
    std::function<util::wait::Step<std::string>(store::Store const&)> shown
        = [from_page, &tool](store::Store const& store) -> util::wait::Step<std::string> {
        auto const& screen = store.root.app.active_screen;
        if (auto const* project = screen.get_if<store::ActiveScreen::Project>())
            return std::optional(project->id);
        if (!from_page || screen.get_if<store::ActiveScreen::ProjectLoading>())
            return std::optional<std::string>();
        return Error(fmt::format("Refused the tool '{}': no project is on screen (the screen is {})",
            store::ActiveProjectTool_names[static_cast<std::size_t>(tool)], screen.name()));
    };
    ZV_CO_TRY(auto project_id, co_await util::wait::wait_until<std::string>(store_manager, shown_limit, std::move(shown)));
    Kind select = Kind::SelectActiveProjectTool { std::move(tool) };
    store::Scope scope = store::ProjectScope { std::move(project_id) };
    co_return co_await send_command(std::move(commands), std::move(select), std::move(scope));
}

asio::awaitable<Result<void>> handler(CommandActorContext const& context, GenericCommand const& command,
    ScopeChecked const&, Kind::RequestProjectActiveToolUpdate const& update)
{
    using namespace std::chrono_literals;
    return dispatch_project_active_tool_update(
        update.tool, context.store_manager, context.commands, 3s, command.source_window.has_value());
}

asio::awaitable<Result<void>> post_store_handler(CommandActorContext const& context, GenericCommand const&,
    ScopeChecked const&, Kind::RequestSettingsTeleprompterTransparencyUpdate const& update)
{
    return dispatch_settings_teleprompter_transparency_update(
        update.teleprompter_transparency, context.window, context.commands);
}

}
