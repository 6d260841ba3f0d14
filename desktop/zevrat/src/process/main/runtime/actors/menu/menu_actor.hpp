#pragma once

// The menu actor keeps the native menus in step with the store and turns
// menu clicks into commands. It owns the application menu last sent to the
// window actor (File, Edit, View, Help; app_menu.hpp builds it), the commands
// behind that menu's items and the commands behind the items of the last
// context menu the page asked for. The native menus live in the window host;
// the actor only describes them (as `WindowMenuItem`s, which carry ids but no
// commands) and hands the descriptions, with the commands, to the window
// actor, which sends the command of an entry chosen over a window (or of a
// page's key chord) itself, in that window's turn. A choice over no window
// comes back as the window actor's `MenuClicked` {id}; the actor looks the
// id up, application commands first, then context commands, and queues a
// copy of the command found. An unknown id does nothing.
//
// One task on the main runtime with a request queue of 8 (no replies), a
// shutdown token, and two broadcasts it follows: the store manager's updates
// and the window actor's events. On every patch update (and after a lag of
// the store receiver) it rebuilds the application menu under the store's read
// lock, released before anything is sent, and sends it only when it differs
// from the last one sent; history updates never rebuild it. Every send is
// awaited until the peer's queue takes it, so while it waits store updates
// pile up in its receiver, and a lag is answered by a rebuild from the store.
// Errors of a turn are logged and the loop goes on. A broadcast that closed
// is logged once and no longer watched. The task ends when every handle is
// gone ("Menu actor channel closed") or the token is cancelled; only it
// touches its state.

#include "process/main/runtime/actors/command/command_queue.hpp"
#include "process/main/runtime/actors/window/window_actor.hpp"

#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/store/store.hpp>
#include <zevrat/store_manager/store_manager.hpp>
#include <zevrat/window/handle.hpp>
#include <zevrat/window/messages.hpp>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace zevrat::process::main::runtime::actors::menu {

inline constexpr std::string_view log_target = "zevrat::process::main::runtime::actors::menu";
inline constexpr std::size_t request_capacity = 8;

namespace request {
    // Pops the application menu up over `window`; no reply.
    struct ShowMenu {
        zevrat::window::WindowId window = 0;
    };
    // Pops a menu of `items` up over `window`; its items' commands replace
    // those of the previous context menu. No reply.
    struct ShowContextMenu {
        std::vector<store::MenuItem> items;
        zevrat::window::WindowId window = 0;
    };
}

using MenuActorRequest = std::variant<request::ShowMenu, request::ShowContextMenu>;

// Cloneable; every clone reaches the same actor. A default handle reaches
// nobody: its sends fail with "channel closed".
class MenuActorHandle {
public:
    MenuActorHandle() = default;
    explicit MenuActorHandle(rt::Sender<MenuActorRequest> sender)
        : m_sender(std::move(sender))
    {
    }

    // Each waits for room in the queue; "channel closed" once the actor is
    // gone.
    asio::awaitable<Result<void>> show_menu(zevrat::window::WindowId window) const;
    asio::awaitable<Result<void>> show_context_menu(
        std::vector<store::MenuItem> items, zevrat::window::WindowId window) const;

private:
    mutable rt::Sender<MenuActorRequest> m_sender;
};

// Item id (compared exactly) to the command a click on it sends.
using MenuCommandMap = window::MenuCommands;

// The window host's form of a list of menu items, in the same order, and the
// commands of every `Item` and `Checkbox` at any depth.
struct WindowMenu {
    std::vector<zevrat::window::WindowMenuItem> items;
    MenuCommandMap commands;
};

WindowMenu to_window_menu(std::vector<store::MenuItem> const& items);
// One item, its command (and its children's) added to `commands`.
zevrat::window::WindowMenuItem to_window_menu_item(store::MenuItem const& item, MenuCommandMap& commands);

class MenuActor {
public:
    // Subscribes to the store updates and the window events, starts the
    // detached task on `executor` and returns its handle. Never fails.
    static MenuActorHandle spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
        window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown = {});

    // The same without starting the task: the actor is subscribed from this
    // call on, and `run` drives it (tests and benchmarks).
    static std::pair<MenuActorHandle, MenuActor> create(store_manager::StoreManager store_manager,
        window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown = {});

    static asio::awaitable<void> run(MenuActor actor);

    MenuActor(MenuActor&&) = default;
    MenuActor& operator=(MenuActor&&) = default;

private:
    MenuActor(rt::Receiver<MenuActorRequest> requests, store_manager::StoreManager store_manager,
        window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown);

    asio::awaitable<void> handle_request(MenuActorRequest request);
    asio::awaitable<void> handle_store_update(rt::BroadcastRecv<store::StoreUpdate> update);
    asio::awaitable<void> handle_window_event(rt::BroadcastRecv<window::WindowActorEvent> event);
    // Rebuilds the application menu (`update` none: after a lag) and sends
    // it when it changed. A history update does nothing.
    asio::awaitable<Result<void>> refresh_menu(std::optional<store::StoreUpdate> update);

    rt::Receiver<MenuActorRequest> m_requests;
    store_manager::StoreManager m_store_manager;
    window::WindowActorHandle m_window;
    command::CommandSender m_commands;
    rt::CancellationToken m_shutdown;
    rt::BroadcastReceiver<store::StoreUpdate> m_store_updates;
    rt::BroadcastReceiver<window::WindowActorEvent> m_window_events;
    // A closed broadcast is swapped for a receiver of these, which never
    // yields, so the loop keeps one shape and stops hearing of it.
    rt::BroadcastSender<store::StoreUpdate> m_silent_store;
    rt::BroadcastSender<window::WindowActorEvent> m_silent_window;

    std::vector<store::MenuItem> m_app_menu;
    MenuCommandMap m_app_commands;
    MenuCommandMap m_context_commands;
};

}
