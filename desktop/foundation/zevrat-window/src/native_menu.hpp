#pragma once

// The application menu's native side: `NativeMenu` over the menu library's
// roots and submenus, and the thread that turns chosen entries into
// `MenuClicked` events. Main thread only, but for that thread.

#include <zevrat/menu/menu.hpp>
#include <zevrat/window/menu.hpp>

#include <atomic>
#include <thread>
#include <variant>

namespace zevrat::window {

class LibraryMenu final : public NativeMenu {
public:
    // A new empty root.
    LibraryMenu();
    Result<void> insert(std::size_t position, NativeEntry entry) override;
    Result<NativeMenu*> insert_submenu(std::size_t position, std::string label, bool enabled) override;
    void remove_at(std::size_t position) override;
    NativeMenu* submenu_at(std::size_t position) override;
    std::size_t count() const override { return m_children.size(); }

    // The root; none for a submenu.
    menu::Menu* root() { return std::get_if<menu::Menu>(&m_menu); }

private:
    explicit LibraryMenu(menu::Submenu submenu)
        : m_menu(std::move(submenu))
    {
    }
    menu::EntryContainer& container();

    std::variant<menu::Menu, menu::Submenu> m_menu;
    // One per entry; a submenu's own, null for the others.
    std::vector<std::unique_ptr<LibraryMenu>> m_children;
};

// The "menu-manager" thread: sends every chosen entry as `MenuClicked` until
// the value goes.
class MenuClicks {
public:
    explicit MenuClicks(rt::BroadcastSender<WindowManagerEvent> events);
    ~MenuClicks();
    MenuClicks(MenuClicks const&) = delete;
    MenuClicks& operator=(MenuClicks const&) = delete;

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

}
