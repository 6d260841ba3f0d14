// The GTK side of the menus: one GtkMenu per place a container is shown, one
// GtkMenuItem per place an entry is shown, pop-ups at the pointer, and the
// predefined actions.

#include "entry.hpp"

#include <zevrat/base/log.hpp>

#include <webkit2/webkit2.h>

#include <algorithm>

namespace zevrat::menu::detail::gtk {

namespace {

    constexpr char entry_key[] = "zevrat-menu-entry";
    constexpr char root_key[] = "zevrat-menu-root";
    constexpr char popup_key[] = "zevrat-menu-popup";

    // What a pop-up keeps while it is shown: its root (so the root and its
    // entries outlive an owner that drops it meanwhile) and the window it was
    // shown for.
    struct Popup {
        std::shared_ptr<Root> root;
        GtkWindow* window = nullptr;
    };

    void forget(std::vector<GtkWidget*>& list, GtkWidget* widget)
    {
        list.erase(std::remove(list.begin(), list.end(), widget), list.end());
    }

    // A native object that mirrors `entry` forgets itself when destroyed;
    // the entry may be gone by then.
    void track(GtkWidget* widget, std::shared_ptr<Entry> const& entry, std::vector<GtkWidget*> Entry::*list)
    {
        ((*entry).*list).push_back(widget);
        struct Link {
            std::weak_ptr<Entry> entry;
            std::vector<GtkWidget*> Entry::*list;
        };
        auto* link = new Link { entry, list };
        g_signal_connect_data(widget, "destroy", G_CALLBACK(+[](GtkWidget* widget, Link* link) {
            if (auto held = link->entry.lock())
                forget((*held).*(link->list), widget);
        }),
            link, [](gpointer data, GClosure*) { delete static_cast<Link*>(data); }, GConnectFlags(0));
    }

    // The menu at the top of the chain that holds `item`: the root's menu
    // when the item is shown in one.
    GtkWidget* top_menu(GtkWidget* item)
    {
        GtkWidget* menu = gtk_widget_get_parent(item);
        while (menu && GTK_IS_MENU(menu)) {
            auto* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
            if (!attached || !GTK_IS_MENU_ITEM(attached))
                break;
            menu = gtk_widget_get_parent(attached);
        }
        return menu;
    }

    void on_item_activated(GtkMenuItem* item, gpointer)
    {
        auto* native_id = g_object_get_data(G_OBJECT(item), entry_key);
        auto* menu = top_menu(GTK_WIDGET(item));
        if (!native_id || !menu)
            return;
        auto* root = static_cast<Root*>(g_object_get_data(G_OBJECT(menu), root_key));
        auto* popup = static_cast<Popup*>(g_object_get_data(G_OBJECT(menu), popup_key));
        if (!root)
            return;
        if (auto* entry = find_by_command(root->entry, GPOINTER_TO_UINT(native_id)))
            activate(*entry, popup ? popup->window : nullptr);
    }

    GtkWidget* labelled_item(Entry const& entry)
    {
        GtkWidget* item = entry.kind == MenuEntryKind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
        auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
        auto* text = gtk_label_new(entry.text.c_str());
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 0);
        if (entry.accelerator) {
            auto* keys = gtk_label_new(entry.accelerator->display().c_str());
            gtk_style_context_add_class(gtk_widget_get_style_context(keys), "accelerator");
            gtk_box_pack_end(GTK_BOX(box), keys, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(item), box);
        return item;
    }

    GtkWidget* new_menu()
    {
        auto* menu = gtk_menu_new();
        gtk_menu_set_reserve_toggle_size(GTK_MENU(menu), TRUE);
        return menu;
    }

    GtkWidget* make_item(std::shared_ptr<Entry> const& entry);

    void fill(GtkWidget* menu, Entry const& container)
    {
        for (auto const& child : container.children)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(child));
    }

    GtkWidget* make_item(std::shared_ptr<Entry> const& entry)
    {
        GtkWidget* item;
        if (entry->kind == MenuEntryKind::Predefined && entry->predefined == PredefinedItemKind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = labelled_item(*entry);
            if (entry->kind == MenuEntryKind::Check)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
            if (entry->kind == MenuEntryKind::Submenu) {
                auto* submenu = new_menu();
                fill(submenu, *entry);
                track(submenu, entry, &Entry::menus);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
            } else {
                g_object_set_data(G_OBJECT(item), entry_key, GUINT_TO_POINTER(entry->native_id));
                g_signal_connect(item, "activate", G_CALLBACK(on_item_activated), nullptr);
            }
        }
        gtk_widget_set_sensitive(item, entry->enabled);
        track(item, entry, &Entry::widgets);
        gtk_widget_show_all(item);
        return item;
    }

    GtkWidget* editing_page(GtkWindow* window)
    {
        auto* focus = window ? gtk_window_get_focus(window) : nullptr;
        return focus && WEBKIT_IS_WEB_VIEW(focus) ? focus : nullptr;
    }

}

bool available()
{
    return gdk_display_get_default() != nullptr;
}

GtkWidget* new_root_menu(Root& root)
{
    auto* menu = new_menu();
    g_object_ref_sink(menu);
    g_object_set_data(G_OBJECT(menu), root_key, &root);
    // GTK deactivates the menu before it activates the chosen item, so the
    // pop-up's hold on the root is let go of only after this turn of the
    // loop, once the item has run.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        if (!g_object_get_data(G_OBJECT(shell), popup_key))
            return;
        if (gtk_menu_get_attach_widget(GTK_MENU(shell)))
            gtk_menu_detach(GTK_MENU(shell));
        g_idle_add(
            [](gpointer menu) -> gboolean {
                // The pop-up may hold the last reference to the root, whose
                // going destroys this menu: nothing touches it afterwards.
                delete static_cast<Popup*>(g_object_steal_data(G_OBJECT(menu), popup_key));
                return G_SOURCE_REMOVE;
            },
            shell);
    }),
        nullptr);
    return menu;
}

void destroy_root_menu(Root& root)
{
    for (auto* menu : root.entry.menus) {
        g_object_set_data(G_OBJECT(menu), root_key, nullptr);
        gtk_widget_destroy(menu);
        g_object_unref(menu);
    }
    root.entry.menus.clear();
}

void insert(Entry& container, std::shared_ptr<Entry> const& child, std::size_t position)
{
    // Copied: a new item may not change the list, but stay safe against it.
    auto menus = container.menus;
    for (auto* menu : menus)
        gtk_menu_shell_insert(GTK_MENU_SHELL(menu), make_item(child), static_cast<gint>(position));
}

void remove(Entry& container, std::size_t position)
{
    auto menus = container.menus;
    for (auto* menu : menus) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        if (auto* item = g_list_nth_data(children, static_cast<guint>(position)))
            gtk_widget_destroy(GTK_WIDGET(item));
        g_list_free(children);
    }
}

void show_checked(Entry& entry)
{
    // Setting the tick activates the item: that must not count as a choice.
    for (auto* widget : entry.widgets) {
        if (!GTK_IS_CHECK_MENU_ITEM(widget))
            continue;
        g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(on_item_activated), nullptr);
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
        g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(on_item_activated), nullptr);
    }
}

void popup(std::shared_ptr<Root> root, GtkWindow* window)
{
    if (root->entry.menus.empty())
        return;
    auto* menu = root->entry.menus.front();
    // A pop-up shown again before the last one ended replaces it.
    delete static_cast<Popup*>(g_object_steal_data(G_OBJECT(menu), popup_key));
    g_object_set_data(G_OBJECT(menu), popup_key, new Popup { std::move(root), window });
    if (window && !gtk_menu_get_attach_widget(GTK_MENU(menu)))
        gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
    auto* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk) {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
        return;
    }
    // Asked for outside of an input event (a page's request), so the
    // pointer is read here rather than taken from a trigger event.
    auto* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkRectangle at { 0, 0, 1, 1 };
    if (pointer)
        gdk_window_get_device_position(gdk, pointer, &at.x, &at.y, nullptr);
    auto* trigger = gtk_get_current_event();
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    if (trigger)
        gdk_event_free(trigger);
}

void run_predefined(PredefinedItemKind kind, GtkWindow* window)
{
    char const* command = nullptr;
    switch (kind) {
    case PredefinedItemKind::Copy:
        command = WEBKIT_EDITING_COMMAND_COPY;
        break;
    case PredefinedItemKind::Cut:
        command = WEBKIT_EDITING_COMMAND_CUT;
        break;
    case PredefinedItemKind::Paste:
        command = WEBKIT_EDITING_COMMAND_PASTE;
        break;
    case PredefinedItemKind::Hide:
        if (window)
            gtk_widget_hide(GTK_WIDGET(window));
        return;
    default:
        return;
    }
    // The editing command of the focused page; no keys are synthesized.
    if (auto* page = editing_page(window))
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(page), command);
}

gulong on_destroyed(GtkWindow* window, Root& root)
{
    if (!available() || !GTK_IS_WINDOW(window))
        return 0;
    return g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, Root* root) {
        auto& windows = root->windows;
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                          [widget](auto const& registered) { return GTK_WIDGET(registered.window) == widget; }),
            windows.end());
    }),
        &root);
}

void disconnect(GtkWindow* window, gulong handler)
{
    if (handler)
        g_signal_handler_disconnect(window, handler);
}

}
