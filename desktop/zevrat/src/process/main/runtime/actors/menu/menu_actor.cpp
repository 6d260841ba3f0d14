/*
 * Translates the store's menu descriptions into the window host's form and runs the loop that
 * reacts to requests, store updates and window events. Conversion splits each menu in two: items
 * that carry ids, and a flat map from id to command. `run` takes one event at a time and awaits
 * its handler before selecting again, so the stored menu and both command maps need no lock.
 * `refresh_menu` replaces the application map and a context menu request replaces the context map;
 * a later click is resolved against these two.
 */
#include "process/main/runtime/actors/menu/menu_actor.hpp"

#include "process/main/runtime/actors/menu/app_menu.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::menu {

namespace {

    namespace wm = zevrat::window;
    using store::MenuItem;

    // Paste leaves the switch so that the function ends in a return on every path. An enumerator
    // without a case here would take the same way and come out as Paste, so a new one needs its
    // own case.
    wm::BuiltinMenuItem to_window_builtin(store::BuiltinMenuItem item)
    {
        switch (item) {
        case store::BuiltinMenuItem::About:
            return wm::BuiltinMenuItem::About;
        case store::BuiltinMenuItem::Services:
            return wm::BuiltinMenuItem::Services;
        case store::BuiltinMenuItem::Hide:
            return wm::BuiltinMenuItem::Hide;
        case store::BuiltinMenuItem::HideOthers:
            return wm::BuiltinMenuItem::HideOthers;
        case store::BuiltinMenuItem::ShowAll:
            return wm::BuiltinMenuItem::ShowAll;
        case store::BuiltinMenuItem::Cut:
            return wm::BuiltinMenuItem::Cut;
        case store::BuiltinMenuItem::Copy:
            return wm::BuiltinMenuItem::Copy;
        case store::BuiltinMenuItem::Paste:
            break;
        }
        return wm::BuiltinMenuItem::Paste;
    }

    // Modifiers left unset count as not pressed. An accelerator that sets only its key and
    // `cmd_or_control` becomes key, false, false, false, its own `control`, true. The values are
    // positional, so their order must follow the fields of `WindowMenuAccelerator`.
    std::optional<wm::WindowMenuAccelerator> to_window_accelerator(
        std::optional<store::MenuItemAccellerator> const& accelerator)
    {
        if (!accelerator)
            return std::nullopt;
        return wm::WindowMenuAccelerator { accelerator->key, accelerator->shift.value_or(false),
            accelerator->meta.value_or(false), accelerator->alt.value_or(false), accelerator->control,
            accelerator->cmd_or_control.value_or(false) };
    }

    // `missed` is read only when `closed` is false, so callers reporting a closed channel pass 0;
    // a lag of 3 gives "channel lagged by 3".
    std::string describe_lag_or_close(bool closed, std::uint64_t missed)
    {
        return closed ? std::string("channel closed") : fmt::format("channel lagged by {}", missed);
    }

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

// `to_window_menu_item` fills `menu.commands` by reference while the loop collects what it
// returns, so items and commands come from one walk. An empty list gives an empty menu and an
// empty map.
WindowMenu to_window_menu(std::vector<store::MenuItem> const& items)
{
    WindowMenu menu;
    menu.items.reserve(items.size());
    for (auto const& item : items)
        menu.items.push_back(to_window_menu_item(item, menu.commands));
    return menu;
}

// Ids share one flat map whatever their depth, because a click reports an id and no path: an item
// `a` beside a submenu holding `b` yields the keys `a` and `b`. If an id occurs twice, the item
// visited last keeps the entry. An `Item` or `Checkbox` must have a command, as it is dereferenced
// and copied here.
zevrat::window::WindowMenuItem to_window_menu_item(store::MenuItem const& item, MenuCommandMap& commands)
{
    return std::visit(
        [&](auto const& value) -> wm::WindowMenuItem {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, MenuItem::Item>) {
                commands.insert_or_assign(value.id, *value.command);
                return wm::menu_item::Item { value.id, value.label, value.enabled, value.primary, value.secondary,
                    to_window_accelerator(value.accelerator) };
            } else if constexpr (std::is_same_v<V, MenuItem::Checkbox>) {
                commands.insert_or_assign(value.id, *value.command);
                return wm::menu_item::Checkbox { value.id, value.label, value.enabled, value.checked, value.primary,
                    value.secondary, to_window_accelerator(value.accelerator) };
            } else if constexpr (std::is_same_v<V, MenuItem::Submenu>) {
                wm::menu_item::Submenu submenu { value.label, value.enabled, value.primary, value.secondary, {} };
                submenu.items.reserve(value.items.size());
                for (auto const& child : value.items)
                    submenu.items.push_back(to_window_menu_item(child, commands));
                return submenu;
            } else if constexpr (std::is_same_v<V, MenuItem::Builtin>) {
                return wm::menu_item::Builtin { to_window_builtin(value.item), value.label, value.enabled, value.primary,
                    value.secondary };
            } else {
                return wm::menu_item::Separator { value.primary, value.secondary };
            }
        },
        item.value);
}

// Members are initialised in the order the class declares them, so the two subscriptions go
// through `m_store_manager` and `m_window`, which already hold their values; the parameters have
// been moved from by then. The silent channels keep only their sender, and as the actor owns it,
// receivers subscribed later do not see it close.
MenuActor::MenuActor(rt::Receiver<MenuActorRequest> requests, store_manager::StoreManager store_manager,
    window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown)
    : m_requests(std::move(requests))
    , m_store_manager(std::move(store_manager))
    , m_window(std::move(window))
    , m_commands(std::move(commands))
    , m_shutdown(std::move(shutdown))
    , m_store_updates(m_store_manager.subscribe())
    , m_window_events(m_window.subscribe())
    , m_silent_store(rt::broadcast<store::StoreUpdate>(1).first)
    , m_silent_window(rt::broadcast<window::WindowActorEvent>(1).first)
{
}

std::pair<MenuActorHandle, MenuActor> MenuActor::create(store_manager::StoreManager store_manager,
    window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown)
{
    auto [sender, receiver] = rt::bounded<MenuActorRequest>(request_capacity);
    MenuActor actor(std::move(receiver), std::move(store_manager), std::move(window), std::move(commands),
        std::move(shutdown));
    return { MenuActorHandle(std::move(sender)), std::move(actor) };
}

MenuActorHandle MenuActor::spawn(rt::Executor const& executor, store_manager::StoreManager store_manager,
    window::WindowActorHandle window, command::CommandSender commands, rt::CancellationToken shutdown)
{
    auto [handle, actor] = create(std::move(store_manager), std::move(window), std::move(commands), std::move(shutdown));
    (void)rt::spawn(executor, "menu-actor", run(std::move(actor)));
    // A structured binding is not moved implicitly on return, so without the move the handle would
    // be copied.
    return std::move(handle);
}

// Takes the actor by value so that the coroutine frame owns it: the state lives as long as the
// task.
asio::awaitable<void> MenuActor::run(MenuActor actor)
{
    for (;;) {
        // The index of the result follows the argument order: 0 request, 1 store update, 2 window
        // event, 3 shutdown. Reordering the arguments means reordering the cases.
        auto event = co_await rt::select(actor.m_requests, actor.m_store_updates, actor.m_window_events, actor.m_shutdown);
        switch (event.index()) {
        case 0: {
            auto& request = std::get<0>(event);
            if (!request) {
                ZV_ERROR(log_target, "Menu actor channel closed");
                co_return;
            }
            co_await actor.handle_request(std::move(*request));
            break;
        }
        case 1:
            co_await actor.handle_store_update(std::move(std::get<1>(event)));
            break;
        case 2:
            co_await actor.handle_window_event(std::move(std::get<2>(event)));
            break;
        default:
            co_return; // Shutdown.
        }
    }
}

asio::awaitable<void> MenuActor::handle_request(MenuActorRequest request)
{
    if (auto* show = std::get_if<request::ShowMenu>(&request)) {
        window::WindowActorRequest packet = window::request::ShowMenu { show->window };
        auto sent = co_await m_window.send(std::move(packet));
        if (sent.is_error())
            ZV_ERROR(log_target, "Failed to show menu: {}", sent.error().to_string());
        co_return;
    }
    auto& context = std::get<request::ShowContextMenu>(request);
    auto menu = to_window_menu(context.items);
    // Stored before the send, so a click that comes once the menu is shown finds its command. The
    // packet gets a copy, since the actor keeps its own map.
    m_context_commands = std::move(menu.commands);
    window::WindowActorRequest packet = window::request::ShowContextMenu { context.window, std::move(menu.items), m_context_commands };
    auto sent = co_await m_window.send(std::move(packet));
    if (sent.is_error())
        ZV_ERROR(log_target, "Failed to show context menu: {}", sent.error().to_string());
}

asio::awaitable<void> MenuActor::handle_store_update(rt::BroadcastRecv<store::StoreUpdate> update)
{
    if (auto* lagged = std::get_if<rt::Lagged>(&update)) {
        ZV_WARN(log_target, "Menu actor lagged store updates: {}, refreshing menu...", lagged->missed);
        // Which updates were lost is unknown, so none is passed and the history shortcut in
        // `refresh_menu` cannot skip the rebuild.
        auto refreshed = co_await refresh_menu(std::nullopt);
        if (refreshed.is_error())
            ZV_ERROR(log_target, "Failed to handle store update in menu actor: {}", refreshed.error().to_string());
        co_return;
    }
    if (std::holds_alternative<rt::Closed>(update)) {
        ZV_ERROR(log_target, "Failed to receive store update in menu actor: {}", describe_lag_or_close(true, 0));
        m_store_updates = m_silent_store.subscribe();
        co_return;
    }
    auto refreshed = co_await refresh_menu(std::move(std::get<store::StoreUpdate>(update)));
    if (refreshed.is_error())
        ZV_ERROR(log_target, "Failed to handle store update in menu actor: {}", refreshed.error().to_string());
}

asio::awaitable<void> MenuActor::handle_window_event(rt::BroadcastRecv<window::WindowActorEvent> event)
{
    if (auto* lagged = std::get_if<rt::Lagged>(&event)) {
        ZV_ERROR(log_target, "Failed to receive window event in menu actor: {}",
            describe_lag_or_close(false, lagged->missed));
        co_return;
    }
    if (std::holds_alternative<rt::Closed>(event)) {
        ZV_ERROR(log_target, "Failed to receive window event in menu actor: {}", describe_lag_or_close(true, 0));
        m_window_events = m_silent_window.subscribe();
        co_return;
    }
    auto* clicked = std::get_if<window::actor_event::MenuClicked>(&std::get<window::WindowActorEvent>(event));
    if (!clicked)
        co_return;
    ZV_DEBUG(log_target, "Received menu item clicked event: {}", clicked->id);
    auto found = m_app_commands.find(clicked->id);
    if (found == m_app_commands.end()) {
        found = m_context_commands.find(clicked->id);
        if (found == m_context_commands.end())
            co_return;
    }
    // Copied because the entry must stay for the next click on the same item.
    auto command = found->second;
    auto sent = co_await m_commands.send(std::move(command));
    if (sent.is_error())
        ZV_ERROR(log_target, "Failed to handle window event in menu actor: {}", sent.error().to_string());
}

asio::awaitable<Result<void>> MenuActor::refresh_menu(std::optional<store::StoreUpdate> update)
{
    // Undo and redo depths never change the menu.
    if (update && std::holds_alternative<store::HistoryUpdate>(*update))
        co_return Result<void> {};
    Result<std::vector<store::MenuItem>> built = Error("menu not built");
    {
        // `state` is declared before `guard` and so outlives it. Both end with the block, which
        // leaves only `built` for the steps below.
        auto state = m_store_manager.state();
        auto guard = co_await state->read();
        built = build_app_menu(guard->store);
    }
    if (built.is_error())
        co_return std::move(built).error();
    auto items = std::move(built).value();
    // `m_app_menu` starts out empty, so the first build that yields items differs from it and is
    // sent.
    if (items == m_app_menu)
        co_return Result<void> {};
    // Converted before `items` is moved into `m_app_menu`; the other way round, a moved-from list
    // would be converted.
    auto menu = to_window_menu(items);
    m_app_menu = std::move(items);
    m_app_commands = std::move(menu.commands);
    window::WindowActorRequest packet = window::request::UpdateAppMenu { std::move(menu.items), m_app_commands };
    co_return co_await m_window.send(std::move(packet));
}

}
