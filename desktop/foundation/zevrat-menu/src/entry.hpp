#pragma once

// The shared state behind the handles, and the GTK mirror's operations on it.
// Main thread only.

#include <zevrat/menu/menu.hpp>

#include <gtk/gtk.h>

#include <set>

namespace zevrat::menu::detail {

// One entry, or a container: a submenu entry or a root's own state.
struct Entry {
    MenuEntryKind kind = MenuEntryKind::Text;
    std::string text;
    MenuItemId id;
    std::uint32_t native_id = 0;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    PredefinedItemKind predefined = PredefinedItemKind::Separator;
    // The roots whose accelerator check this entry has passed, by native id.
    std::set<std::uint32_t> registrations;
    bool is_root = false;
    // Submenus and roots: the children in display order.
    std::vector<std::shared_ptr<Entry>> children;
    // The GTK menus that show this container's children: a root's own menu,
    // or one menu per place a submenu is shown. Each is in step with
    // `children`.
    std::vector<GtkWidget*> menus;
    // The GTK menu items that show this entry, one per place.
    std::vector<GtkWidget*> widgets;

    std::string label() const;
};

// A root: its entry state, its registered windows and its own GTK menu.
struct Root {
    Entry entry;
    struct Registered {
        GtkWindow* window;
        gulong destroy_handler;
    };
    std::vector<Registered> windows;
    ~Root();
};

std::uint32_t next_native_id();
void send_event(MenuItemEvent event);

// Runs the activation of `entry` for `window` (which may be null).
void activate(Entry& entry, GtkWindow* window);
// Depth first, a submenu before its children.
Entry* find_by_command(Entry& container, std::uint32_t command);

namespace gtk {
    // Whether a display is open, so native menus can be made.
    bool available();
    GtkWidget* new_root_menu(Root& root);
    void destroy_root_menu(Root& root);
    // Puts a new native item for `child` into every menu of `container`.
    void insert(Entry& container, std::shared_ptr<Entry> const& child, std::size_t position);
    void remove(Entry& container, std::size_t position);
    void show_checked(Entry& entry);
    void popup(std::shared_ptr<Root> root, GtkWindow* window);
    void run_predefined(PredefinedItemKind kind, GtkWindow* window);
    gulong on_destroyed(GtkWindow* window, Root& root);
    void disconnect(GtkWindow* window, gulong handler);
}

}
