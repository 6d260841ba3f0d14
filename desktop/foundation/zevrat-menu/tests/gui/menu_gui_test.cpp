// The menus on a real display: pop-ups clicked with the pointer, check marks
// in every mirror, the editing commands on a page.

#include <zevrat/menu/menu.hpp>
#include <zevrat/test_support/gtk_display.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace zevrat::menu {
namespace {

    [[maybe_unused]] ::testing::Environment* const display
        = ::testing::AddGlobalTestEnvironment(new test_support::GtkDisplay);

    using test_support::spin_until;

    void xdotool(std::string const& args)
    {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }

    GtkWidget* nth_child(GtkWidget* container, int n)
    {
        GList* children = gtk_container_get_children(GTK_CONTAINER(container));
        auto* child = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(n)));
        g_list_free(children);
        return child;
    }

    GtkWindow* shown_window(int width, int height)
    {
        auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(window, width, height);
        gtk_window_move(window, 0, 0);
        gtk_widget_show_all(GTK_WIDGET(window));
        spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
        return window;
    }

    std::vector<MenuItemEvent> drain()
    {
        std::vector<MenuItemEvent> out;
        while (auto event = menu_event_receiver().try_recv())
            out.push_back(*event);
        return out;
    }

    TEST(MenuGui, AnItemClickedInThePopUpSendsItsEvent)
    {
        drain();
        auto* window = shown_window(400, 300);
        std::optional<Menu> root(std::in_place);
        auto open = MenuItem::create("Open", true, Accelerator(Modifiers::Control, KeyCode::KeyO), "open");
        auto save = MenuItem::create("Save", true, std::nullopt, "save");
        ASSERT_TRUE(root->append(open));
        ASSERT_TRUE(root->append(PredefinedMenuItem::separator()));
        ASSERT_TRUE(root->append(save));
        auto* menu = root->native_menu();
        ASSERT_NE(menu, nullptr);
        GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
        EXPECT_EQ(g_list_length(children), 3u);
        g_list_free(children);

        xdotool("mousemove 50 50");
        root->show_context_menu_for_window(window);
        // The owner lets go of the root at once; the pop-up keeps it.
        root.reset();
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu); }));
        auto* item = nth_child(menu, 2);
        ASSERT_TRUE(spin_until([&] { return gtk_widget_get_allocated_height(item) > 1; }));
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
        GtkAllocation area;
        gtk_widget_get_allocation(item, &area);
        xdotool("mousemove " + std::to_string(x + area.x + area.width / 2) + " " + std::to_string(y + area.y + area.height / 2));
        xdotool("click 1");
        std::vector<MenuItemEvent> events;
        ASSERT_TRUE(spin_until([&] {
            auto more = drain();
            events.insert(events.end(), more.begin(), more.end());
            return !events.empty();
        }));
        EXPECT_EQ(events, (std::vector<MenuItemEvent> { { "save" } }));
        gtk_widget_destroy(GTK_WIDGET(window));
    }

    TEST(MenuGui, ACheckEntryTicksInEveryMirror)
    {
        drain();
        Menu root;
        auto grid = CheckMenuItem::create("Grid", true, false, std::nullopt, "grid");
        auto view = Submenu::create("View", true);
        ASSERT_TRUE(view.append(grid));
        ASSERT_TRUE(root.append(view));
        ASSERT_TRUE(root.append(view)); // the submenu shown in two places
        ASSERT_TRUE(root.append(grid));
        auto mirrors = [&] {
            auto* menu = root.native_menu();
            std::vector<bool> ticks;
            for (int place : { 0, 1 }) {
                auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(nth_child(menu, place)));
                ticks.push_back(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(nth_child(submenu, 0))));
            }
            ticks.push_back(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(nth_child(menu, 2))));
            return ticks;
        };
        EXPECT_EQ(mirrors(), (std::vector<bool> { false, false, false }));
        ASSERT_TRUE(root.activate_command(grid.native_id(), nullptr));
        EXPECT_EQ(mirrors(), (std::vector<bool> { true, true, true }));
        EXPECT_EQ(drain(), (std::vector<MenuItemEvent> { { "grid" } }));

        // Removing one place leaves the others in step.
        root.remove_at(0);
        ASSERT_TRUE(root.activate_command(grid.native_id(), nullptr));
        auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(nth_child(root.native_menu(), 0)));
        EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(nth_child(submenu, 0))));
        EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(nth_child(root.native_menu(), 1))));
    }

    TEST(MenuGui, ADestroyedWindowLeavesTheRegistrations)
    {
        Menu root;
        auto* window = shown_window(100, 100);
        ASSERT_TRUE(root.init_for_window(window));
        EXPECT_FALSE(root.init_for_window(window));
        gtk_widget_destroy(GTK_WIDGET(window));
        EXPECT_FALSE(root.is_registered(window));
    }

    std::string evaluate(WebKitWebView* page, std::string const& script)
    {
        struct Outcome {
            bool done = false;
            std::string text;
        } outcome;
        webkit_web_view_evaluate_javascript(page, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<Outcome*>(data);
                if (auto* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                    if (jsc_value_is_string(value)) {
                        auto* text = jsc_value_to_string(value);
                        out->text = text;
                        g_free(text);
                    }
                    g_object_unref(value);
                }
                out->done = true;
            },
            &outcome);
        spin_until([&] { return outcome.done; });
        return outcome.text;
    }

    TEST(MenuGui, CopyThenPasteMovesSelectedTextInThePage)
    {
        auto* window = shown_window(400, 200);
        auto* page = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
        gtk_widget_show_all(GTK_WIDGET(window));
        bool loaded = false;
        g_signal_connect(page, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* loaded) {
            if (event == WEBKIT_LOAD_FINISHED)
                *loaded = true;
        }),
            &loaded);
        webkit_web_view_load_html(page, "<input id='from' value='moved text'><input id='to' value=''>", nullptr);
        ASSERT_TRUE(spin_until([&] { return loaded; }));
        gtk_widget_grab_focus(GTK_WIDGET(page));

        Menu root;
        auto copy = PredefinedMenuItem::create(PredefinedItemKind::Copy, "Copy");
        auto paste = PredefinedMenuItem::create(PredefinedItemKind::Paste, "Paste");
        ASSERT_TRUE(root.append(copy));
        ASSERT_TRUE(root.append(paste));
        evaluate(page, "document.getElementById('from').select(); ''");
        ASSERT_TRUE(root.activate_command(copy.native_id(), window));
        evaluate(page, "document.getElementById('to').focus(); ''");
        ASSERT_TRUE(root.activate_command(paste.native_id(), window));
        std::string pasted;
        // The clipboard answers through the main loop.
        ASSERT_TRUE(spin_until([&] { return !(pasted = evaluate(page, "document.getElementById('to').value")).empty(); },
            std::chrono::seconds(10)));
        EXPECT_EQ(pasted, "moved text");
        gtk_widget_destroy(GTK_WIDGET(window));
    }

    TEST(MenuGui, HideHidesTheWindowItIsShownFor)
    {
        auto* window = shown_window(100, 100);
        Menu root;
        auto hide = PredefinedMenuItem::create(PredefinedItemKind::Hide, "Hide");
        ASSERT_TRUE(root.append(hide));
        ASSERT_TRUE(root.activate_command(hide.native_id(), window));
        EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
        gtk_widget_destroy(GTK_WIDGET(window));
    }

}
}

extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}
