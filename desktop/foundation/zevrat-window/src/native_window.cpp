/*
 * Each function here works directly on the GTK window or display it is given and keeps no record
 * of it, so the calls can come in any order. GDK reports application pixels: the monitor and
 * outer-frame functions multiply by the integer scale on the way out and the move divides by it on
 * the way in, while sizes and the work area stay logical. Capture marking works through "realize",
 * because the property needs an existing GDK window. The resize border ties three things to one
 * zone lookup: its input shape decides where the pointer is caught, motion picks the cursor, and a
 * press hands the drag to the toolkit.
 */
#include "native_window.hpp"

#include <zevrat/base/log.hpp>

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace zevrat::window {

namespace embedded {
    extern std::string_view const window_icon_png;
}

namespace native {

namespace {

    constexpr std::string_view native_window_log_target = "zevrat_window::window";
    constexpr char exclude_property[] = "_ZEVRAT_EXCLUDE_FROM_CAPTURE";

    int scale_of(GtkWindow* window)
    {
        return gtk_widget_get_scale_factor(GTK_WIDGET(window));
    }

    // In application pixels, so callers must apply the scale themselves. Before realization there
    // is no GDK window to ask, and the toolkit's own position and size stand in, without any
    // frame.
    GdkRectangle frame_of(GtkWindow* window)
    {
        GdkRectangle frame {};
        if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
            gdk_window_get_frame_extents(gdk, &frame);
        } else {
            gtk_window_get_position(window, &frame.x, &frame.y);
            gtk_window_get_size(window, &frame.width, &frame.height);
        }
        return frame;
    }

    // Also used directly as a "realize" handler, whose first argument is the widget. Replace mode
    // makes marking the same window twice harmless, which matters because both the single-window
    // and the process-wide path can reach it.
    void mark_excluded(GtkWidget* widget)
    {
        auto* gdk = gtk_widget_get_window(widget);
        if (!gdk)
            return;
        guint32 const one = 1;
        gdk_property_change(gdk, gdk_atom_intern_static_string(exclude_property),
            gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
            reinterpret_cast<guchar const*>(&one), 1);
    }

    // The border's zone under a point of its own area.
    std::optional<ResizeZone> zone_at(GtkWidget* border, double x, double y)
    {
        GtkAllocation area;
        gtk_widget_get_allocation(border, &area);
        int thickness = resize_border_thickness;
        return resize_zone(resize_zone_code(
            { static_cast<int>(x), static_cast<int>(y) }, { area.width, area.height }, thickness, thickness));
    }

    // BottomRight leaves the switch by break, so the final return serves it and every path yields
    // an edge.
    GdkWindowEdge edge_of(ResizeZone zone)
    {
        switch (zone) {
        case ResizeZone::Left:
            return GDK_WINDOW_EDGE_WEST;
        case ResizeZone::Right:
            return GDK_WINDOW_EDGE_EAST;
        case ResizeZone::Top:
            return GDK_WINDOW_EDGE_NORTH;
        case ResizeZone::TopLeft:
            return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeZone::TopRight:
            return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeZone::Bottom:
            return GDK_WINDOW_EDGE_SOUTH;
        case ResizeZone::BottomLeft:
            return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeZone::BottomRight:
            break;
        }
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    }

    char const* cursor_name(ResizeZone zone)
    {
        switch (zone) {
        case ResizeZone::Left:
            return "w-resize";
        case ResizeZone::Right:
            return "e-resize";
        case ResizeZone::Top:
            return "n-resize";
        case ResizeZone::TopLeft:
            return "nw-resize";
        case ResizeZone::TopRight:
            return "ne-resize";
        case ResizeZone::Bottom:
            return "s-resize";
        case ResizeZone::BottomLeft:
            return "sw-resize";
        case ResizeZone::BottomRight:
            break;
        }
        return "se-resize";
    }

    // Asked afresh at each shape update, motion and press, so a press cannot start a resize on a
    // window that was maximized in the meantime.
    bool has_zones(GtkWindow* window)
    {
        return gtk_window_get_resizable(window) && !gtk_window_is_maximized(window);
    }

    // The input shape: the frame along the edges, or nothing when the window
    // has no zones (the page then reaches the window's edges).
    void update_shape(GtkWidget* border)
    {
        auto* window = GTK_WINDOW(gtk_widget_get_toplevel(border));
        GtkAllocation area;
        gtk_widget_get_allocation(border, &area);
        cairo_rectangle_int_t outer { 0, 0, area.width, area.height };
        // The region starts empty, and an empty input shape catches nothing. Passing a null region
        // instead would remove the shape and let the border take the pointer over the whole page.
        auto* region = cairo_region_create();
        // The topmost ancestor need not be a window while the border is not yet packed into one;
        // it then gets the empty shape.
        if (GTK_IS_WINDOW(window) && has_zones(window)) {
            int t = resize_border_thickness;
            cairo_region_union_rectangle(region, &outer);
            // With t = 5, an 800 by 600 area loses an inner rectangle of 790 by 590 at (5, 5),
            // leaving a 5-unit frame. At 10 units or less in either direction there is no inside
            // to cut out, and the whole area remains border.
            if (area.width > 2 * t && area.height > 2 * t) {
                cairo_rectangle_int_t inner { t, t, area.width - 2 * t, area.height - 2 * t };
                cairo_region_subtract_rectangle(region, &inner);
            }
        }
        gtk_widget_input_shape_combine_region(border, region);
        cairo_region_destroy(region);
    }

}

// Each rectangle is scaled by its own monitor's factor: a geometry of 1920 by 1080 at scale 2 is
// stored as 3840 by 2160. The indices follow GDK's monitor order.
Monitors monitors(GdkDisplay* display)
{
    Monitors out;
    int count = gdk_display_get_n_monitors(display);
    auto* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < count; ++i) {
        auto* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        out.rects.push_back({ geometry.x * scale, geometry.y * scale, geometry.width * scale, geometry.height * scale });
        if (monitor == primary)
            out.primary = static_cast<std::size_t>(i);
    }
    return out;
}

std::optional<WindowSize> work_area(GtkWindow* window)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = nullptr;
    // An unrealized window is on no monitor yet, so the lookup falls through to the primary
    // monitor and then to the first one.
    if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(window)))
        monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor)
        monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    // GDK's application pixels: the logical ones that sizes are set in.
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return WindowSize { static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height) };
}

// A frame at (100, 50) with scale 2 gives (200, 100).
PixelPoint outer_position(GtkWindow* window)
{
    auto frame = frame_of(window);
    int scale = scale_of(window);
    return { frame.x * scale, frame.y * scale };
}

PixelSize outer_size(GtkWindow* window)
{
    auto frame = frame_of(window);
    int scale = scale_of(window);
    return { frame.width * scale, frame.height * scale };
}

// The inverse of outer_position, with integer division: at scale 2, x = 101 becomes 50, which is
// physical 100.
void move_outer(GtkWindow* window, PixelPoint point)
{
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    int scale = scale_of(window);
    gtk_window_move(window, point.x / scale, point.y / scale);
}

void set_size(GtkWindow* window, std::uint32_t width, std::uint32_t height)
{
    if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
    // GTK sizes are logical already: the physical size is these times the
    // integer scale.
    gtk_window_resize(window, static_cast<int>(width), static_cast<int>(height));
}

void set_min_size(GtkWindow* window, std::uint32_t width, std::uint32_t height)
{
    GdkGeometry hints {};
    hints.min_width = static_cast<int>(width);
    hints.min_height = static_cast<int>(height);
    // Only the minimum-size flag is passed, so the other fields of the hints are ignored.
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    int current_width = 0;
    int current_height = 0;
    if (auto* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // The size the server reports: the toolkit's cached sizes may still
        // be older ones.
        gdk_window_get_geometry(gdk, nullptr, nullptr, &current_width, &current_height);
    } else {
        gtk_window_get_size(window, &current_width, &current_height);
    }
    // Grows the window where it is below the new minimum and never shrinks it: 800 by 600 with a
    // minimum of 1000 by 500 becomes 1000 by 600. Going through set_size means that a maximized
    // window is restored here too.
    set_size(window, static_cast<std::uint32_t>(std::max<int>(current_width, width)),
        static_cast<std::uint32_t>(std::max<int>(current_height, height)));
}

void set_transparency(GtkWindow* window, double transparency)
{
    gtk_widget_set_opacity(GTK_WIDGET(window), alpha_for_transparency(transparency) / 255.0);
}

void exclude_from_capture(GtkWindow* window)
{
    auto* widget = GTK_WIDGET(window);
    // "realize" runs the widget's own handler first, so the GDK window exists by the time the
    // connected mark_excluded looks for it.
    if (gtk_widget_get_realized(widget))
        mark_excluded(widget);
    else
        g_signal_connect(widget, "realize", G_CALLBACK(mark_excluded), nullptr);
}

void exclude_every_window()
{
    // A second emission hook would repeat the work for each realized widget, so the flag is set
    // before anything else. It is a plain bool, which relies on the main-thread rule.
    static bool hooked = false;
    if (std::exchange(hooked, true))
        return;
    // Runs once the widget's own realize made its X window, before any map.
    auto hook = +[](GSignalInvocationHint*, guint, GValue const* values, gpointer) -> gboolean {
        auto* object = g_value_get_object(&values[0]);
        if (GTK_IS_WINDOW(object))
            mark_excluded(GTK_WIDGET(object));
        // TRUE keeps the hook installed; FALSE would remove it after the first widget.
        return TRUE;
    };
    // The signal belongs to GtkWidget, so the hook sees widgets of every kind and filters for
    // windows itself. Detail 0 means no detail.
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, hook, nullptr, nullptr);
    // Windows realized before now.
    auto* windows = gtk_window_list_toplevels();
    for (auto* item = windows; item; item = item->next)
        if (gtk_widget_get_realized(GTK_WIDGET(item->data)))
            mark_excluded(GTK_WIDGET(item->data));
    // The caller owns the list but not the windows in it, so only the links are freed.
    g_list_free(windows);
}

void set_icon(GtkWindow* window)
{
    auto* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    auto const& png = embedded::window_icon_png;
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(png.data()), png.size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    if (!loaded) {
        ZV_ERROR(native_window_log_target, "Failed to load icon: {}", error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        g_object_unref(loader);
        return;
    }
    // The pixbuf belongs to the loader. The window takes its own reference, so the loader may be
    // released only after the icon is set.
    if (auto* icon = gdk_pixbuf_loader_get_pixbuf(loader))
        gtk_window_set_icon(window, icon);
    else
        ZV_ERROR(native_window_log_target, "Failed to open icon: no image");
    g_object_unref(loader);
}

Theme current_theme(GtkWindow* window)
{
    auto* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(window)));
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name, nullptr);
    // Either setting is enough: "Adwaita-dark" counts as dark even without the preference, and the
    // preference makes any theme dark.
    bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return dark ? Theme::Dark : Theme::Light;
}

void activate(GtkWindow* window)
{
    auto* widget = GTK_WIDGET(window);
    if (!gtk_widget_get_visible(widget) || gtk_window_is_active(window))
        return;
    // GTK still calls a minimized window visible, so the iconified state needs its own check;
    // presenting the window would restore it.
    auto* gdk = gtk_widget_get_window(widget);
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED))
        return;
    gtk_window_present_with_time(window, gtk_get_current_event_time());
}

Result<void> start_dragging(GtkWindow* window)
{
    auto* display = gtk_widget_get_display(GTK_WIDGET(window));
    auto* seat = gdk_display_get_default_seat(display);
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return Error("no pointer to drag the window with");
    int x = 0;
    int y = 0;
    // Root coordinates, as the move drag expects. The call names button 1 as the one held, so the
    // drag ends when that button is released.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, gtk_get_current_event_time());
    return {};
}

// Returns a floating reference, which the container it is added to takes over. The handlers find
// the toplevel at run time, except for the state handler, which is connected to the window passed
// in.
GtkWidget* create_resize_border(GtkWindow* window)
{
    auto* border = gtk_event_box_new();
    // A visible event box has a GDK window of its own, which the input shape and the cursor apply
    // to.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(border), TRUE);
    gtk_widget_set_app_paintable(border, TRUE);
    gtk_widget_add_events(border, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    gtk_widget_set_halign(border, GTK_ALIGN_FILL);
    gtk_widget_set_valign(border, GTK_ALIGN_FILL);
    // Draws nothing: the page shows through.
    g_signal_connect(border, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*) -> gboolean { return TRUE; }), nullptr);
    g_signal_connect(border, "size-allocate",
        G_CALLBACK(+[](GtkWidget* widget, GdkRectangle*, gpointer) { update_shape(widget); }), nullptr);
    g_signal_connect(border, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) { update_shape(widget); }), nullptr);
    // Connected after the default handler, so GTK has already recorded the new maximized state
    // when has_zones reads it. g_signal_connect_object drops the connection when the border is
    // destroyed, as the window may outlive it.
    g_signal_connect_object(window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, GtkWidget* widget) -> gboolean {
            update_shape(widget);
            return FALSE;
        }),
        border, G_CONNECT_AFTER);
    g_signal_connect(border, "motion-notify-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventMotion* event) -> gboolean {
        auto zone = zone_at(widget, event->x, event->y);
        auto* gdk = gtk_widget_get_window(widget);
        if (!gdk)
            return FALSE;
        // A null cursor makes the window use its parent's, which clears a resize cursor left by an
        // earlier motion.
        GdkCursor* cursor = nullptr;
        if (zone && has_zones(GTK_WINDOW(gtk_widget_get_toplevel(widget))))
            cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*zone));
        gdk_window_set_cursor(gdk, cursor);
        if (cursor)
            g_object_unref(cursor);
        return FALSE;
    }),
        nullptr);
    g_signal_connect(border, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event) -> gboolean {
        auto* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(widget));
        // GDK sends double and triple clicks as further event types; only the plain press starts a
        // resize.
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !has_zones(toplevel))
            return FALSE;
        auto zone = zone_at(widget, event->x, event->y);
        if (!zone)
            return FALSE;
        // The root position and the time come from the press itself, so the window manager can tie
        // the resize to that click.
        gtk_window_begin_resize_drag(toplevel, edge_of(*zone), static_cast<int>(event->button),
            static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
        return TRUE;
    }),
        nullptr);
    return border;
}

}
}
