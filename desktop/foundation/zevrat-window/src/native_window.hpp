#pragma once

// Operations on one GTK toplevel, main thread only. GTK measures in its own
// units (logical pixels times an integer scale); these take and give physical
// pixels where the window host's records do.

#include <zevrat/base/result.hpp>
#include <zevrat/window/geometry.hpp>
#include <zevrat/window/init_script.hpp>

#include <gtk/gtk.h>

#include <vector>

namespace zevrat::window::native {

struct Monitors {
    std::vector<MonitorRect> rects;
    // The index of the primary monitor; 0 when none is reported primary.
    std::size_t primary = 0;
};

Monitors monitors(GdkDisplay* display);

// The work area (the monitor less the desktop's panels) of the monitor that
// shows most of the window, else the primary or first monitor, in logical
// pixels; none without a monitor or with an empty area.
std::optional<WindowSize> work_area(GtkWindow* window);

// The outer rectangle (frame included), physical pixels.
PixelPoint outer_position(GtkWindow* window);
PixelSize outer_size(GtkWindow* window);
// Moves the outer top-left corner, keeping the size; a maximized window is
// restored first.
void move_outer(GtkWindow* window, PixelPoint point);

// Inner (client) sizes in logical pixels; a maximized window is restored first.
void set_size(GtkWindow* window, std::uint32_t width, std::uint32_t height);
void set_min_size(GtkWindow* window, std::uint32_t width, std::uint32_t height);

// The window's opacity for a transparency t (its alpha over 255).
void set_transparency(GtkWindow* window, double transparency);

// Marks the window with the X property _ZEVRAT_EXCLUDE_FROM_CAPTURE, which this
// program's own capture honours (other programs still see the window). A
// window that is not realized yet is marked when it is.
void exclude_from_capture(GtkWindow* window);

// Marks so every GTK window of the process as it is realized (its X window
// made, before it is mapped): the pop-ups of menus, tooltips and combo boxes,
// dialogs, and windows made by code that knows nothing of the mark. Once per
// process; later calls do nothing.
void exclude_every_window();

// The program's icon; a failure is logged and the default stays.
void set_icon(GtkWindow* window);

// Light or dark, from the toolkit's settings for this window's screen.
Theme current_theme(GtkWindow* window);

// Brings a visible, not minimized window that is not in front to the front
// with the keyboard focus; otherwise does nothing. No input is synthesized.
void activate(GtkWindow* window);

// Starts the toolkit's move of the window with the pointer, from where the
// pointer is. Fails when there is no pointer.
Result<void> start_dragging(GtkWindow* window);

// The resize border of an undecorated window: a widget for the window's
// overlay, on top of the page, whose input shape is only a frame along the
// four edges. A press there starts the toolkit's resize from that edge or
// corner; the rest of the window passes the pointer to the page. A maximized
// or fixed-size window has no zones.
GtkWidget* create_resize_border(GtkWindow* window);

// The border's thickness, GTK units.
inline constexpr int resize_border_thickness = 5;

}
