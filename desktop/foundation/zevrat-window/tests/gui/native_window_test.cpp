#include "gui_environment.hpp"
#include "native_window.hpp"

#include <zevrat/test_support/shell.hpp>

#include <gtest/gtest.h>

namespace zevrat::window {
namespace {

    using namespace std::chrono_literals;

    // An undecorated toplevel at (100, 100); no window manager runs, so it
    // stays where it is put.
    struct Toplevel {
        Toplevel(int width, int height, bool with_border)
        {
            window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
            gtk_window_set_decorated(window, FALSE);
            gtk_window_set_default_size(window, width, height);
            gtk_window_move(window, 100, 100);
            auto* overlay = gtk_overlay_new();
            gtk_container_add(GTK_CONTAINER(overlay), gtk_drawing_area_new());
            if (with_border)
                gtk_overlay_add_overlay(GTK_OVERLAY(overlay), native::create_resize_border(window));
            gtk_container_add(GTK_CONTAINER(window), overlay);
            gtk_widget_show_all(GTK_WIDGET(window));
            gui_test::spin_until([&] { return native::outer_size(window) == PixelSize { width, height }; });
        }
        ~Toplevel() { gtk_widget_destroy(GTK_WIDGET(window)); }
        GtkWindow* window;
    };

    void pointer(std::string const& actions)
    {
        test_support::run_shell("xdotool " + actions);
        gui_test::spin_for(100ms);
    }

    TEST(NativeWindow, MonitorsOfTheDisplay)
    {
        auto found = native::monitors(gdk_display_get_default());
        ASSERT_EQ(found.rects.size(), 1u);
        EXPECT_EQ(found.primary, 0u);
        EXPECT_EQ(found.rects[0].width, 1920);
        EXPECT_EQ(found.rects[0].height, 1080);
    }

    TEST(NativeWindow, SizeAndPositionAreThoseOfTheOuterRectangle)
    {
        Toplevel top(300, 200, false);
        EXPECT_EQ(native::outer_position(top.window), (PixelPoint { 100, 100 }));
        native::set_size(top.window, 250, 300);
        native::move_outer(top.window, { 1630, 40 });
        EXPECT_TRUE(gui_test::spin_until([&] {
            return native::outer_size(top.window) == PixelSize { 250, 300 }
                && native::outer_position(top.window) == PixelPoint { 1630, 40 };
        }));
        native::set_min_size(top.window, 400, 100);
        EXPECT_TRUE(gui_test::spin_until([&] { return native::outer_size(top.window) == PixelSize { 400, 300 }; }, 3s))
            << native::outer_size(top.window).width << "x" << native::outer_size(top.window).height;
    }

    TEST(NativeWindow, TransparencyAndCaptureExclusion)
    {
        Toplevel top(100, 100, false);
        native::set_transparency(top.window, 0.5);
        EXPECT_DOUBLE_EQ(gtk_widget_get_opacity(GTK_WIDGET(top.window)), 127 / 255.0);

        native::exclude_from_capture(top.window);
        GdkAtom type {};
        int format = 0;
        int length = 0;
        guchar* data = nullptr;
        ASSERT_TRUE(gdk_property_get(gtk_widget_get_window(GTK_WIDGET(top.window)),
            gdk_atom_intern_static_string("_ZEVRAT_EXCLUDE_FROM_CAPTURE"), GDK_NONE, 0, 1, FALSE, &type, &format,
            &length, &data));
        EXPECT_EQ(format, 32);
        EXPECT_EQ(*reinterpret_cast<long*>(data), 1);
        g_free(data);
    }

    // A press on the frame resizes the window from that corner: it grows
    // towards the pointer in both directions, by about the drag, and keeps its
    // top-left corner (the emulated resize may round the last motion by a few
    // pixels); a press in the middle does not reach the border at all.
    TEST(NativeWindow, ResizeBorderResizesFromItsEdges)
    {
        Toplevel top(400, 300, true);
        pointer("mousemove 300 250 mousedown 1");
        pointer("mousemove 340 290");
        pointer("mouseup 1");
        EXPECT_EQ(native::outer_size(top.window), (PixelSize { 400, 300 }));

        // Two motions, so that the drag follows the pointer even when the
        // first one passed before the resize took hold of it.
        pointer("mousemove 498 398 mousedown 1");
        pointer("mousemove 530 420");
        pointer("mousemove 548 438");
        pointer("mouseup 1");
        auto grown = [&] {
            auto size = native::outer_size(top.window);
            return size.width > 400 && size.height > 300;
        };
        EXPECT_TRUE(gui_test::spin_until(grown));
        gui_test::spin_for(200ms);
        auto const resized = native::outer_size(top.window);
        EXPECT_NEAR(resized.width, 450, 10) << resized.width << "x" << resized.height;
        EXPECT_NEAR(resized.height, 340, 10) << resized.width << "x" << resized.height;
        EXPECT_EQ(native::outer_position(top.window), (PixelPoint { 100, 100 }));

        // A window of fixed size has no zones.
        gtk_window_set_resizable(top.window, FALSE);
        gui_test::spin_for(100ms);
        auto before = native::outer_size(top.window);
        pointer("mousemove 548 438 mousedown 1");
        pointer("mousemove 600 500");
        pointer("mouseup 1");
        EXPECT_EQ(native::outer_size(top.window), before);
    }

}
}
