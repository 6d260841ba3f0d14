#include "process/main/runtime/actors/menu/menu_actor.hpp"

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::menu {

std::string describe(MenuActorRequest const& request)
{
    if (auto const* context = std::get_if<request::ShowContextMenu>(&request))
        return fmt::format("show context menu of {} items for window {}", context->items.size(), context->window_id);
    return fmt::format("show menu for window {}", std::get<request::ShowMenu>(request).window);
}

asio::awaitable<Result<void>> MenuActorHandle::show_menu(zevrat::window::WindowId window) const
{
    MenuActorRequest request = request::ShowMenu { window };
    co_return co_await m_sender.send(std::move(request));
}

asio::awaitable<Result<void>> MenuActorHandle::show_context_menu(
    std::vector<store::MenuItem> items, zevrat::window::WindowId window) const
{
    MenuActorRequest request = request::ShowContextMenu { std::move(items), window };
    co_return co_await m_sender.send(std::move(request));
}

}
