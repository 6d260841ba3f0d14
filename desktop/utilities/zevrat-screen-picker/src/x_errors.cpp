/*
 * Pushes an error trap for the object's lifetime on an X11 default display, and pops only what it
 * pushed, keeping the pair balanced.
 */
#include "x_errors.hpp"

#include <gdk/gdkx.h>

namespace zevrat::screen_picker {

DestroyedWindowTolerance::DestroyedWindowTolerance()
{
    auto* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return;
    gdk_x11_display_error_trap_push(display);
    m_pushed = true;
}

DestroyedWindowTolerance::~DestroyedWindowTolerance()
{
    if (m_pushed)
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

}
