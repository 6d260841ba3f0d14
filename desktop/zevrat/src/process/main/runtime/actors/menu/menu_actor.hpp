#pragma once

// The menu actor's requests and its handle. The actor shows the application
// menu, built from the store's menu items, for a window. Until the actor
// itself lands, a stand-in (`stand_ins::spawn_dropping`) receives them on a
// queue of the actor's capacity and drops each with a debug line.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/store/generated/types.hpp>
#include <zevrat/window/handle.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::menu {

inline constexpr std::size_t request_capacity = 8;

namespace request {
    // Shows the application menu for `window`; no reply.
    struct ShowMenu {
        zevrat::window::WindowId window = 0;
    };
    // Shows a menu the page described over `window_id`; a click sends the
    // item's command. No reply.
    struct ShowContextMenu {
        std::vector<store::MenuItem> items;
        zevrat::window::WindowId window_id = 0;
    };
}

using MenuActorRequest = std::variant<request::ShowMenu, request::ShowContextMenu>;

// "show menu for window 3", "show context menu of 2 items for window 3".
std::string describe(MenuActorRequest const&);

// Cloneable; every clone reaches the same actor. A default handle reaches
// nobody: its sends fail with "channel closed".
class MenuActorHandle {
public:
    MenuActorHandle() = default;
    explicit MenuActorHandle(rt::Sender<MenuActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Waits for room in the queue; "channel closed" once the actor is gone.
    asio::awaitable<Result<void>> show_menu(zevrat::window::WindowId window) const;
    asio::awaitable<Result<void>> show_context_menu(
        std::vector<store::MenuItem> items, zevrat::window::WindowId window) const;

private:
    mutable rt::Sender<MenuActorRequest> m_sender;
};

}
