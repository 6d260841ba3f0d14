#pragma once

// A test's own connection to the private X server, to make windows and fake
// input. Include it after gtest: Xlib's macros (None, Bool) break its headers.

#include <X11/Xlib.h>

#include <memory>

namespace zevrat::capture::testing {

struct CloseDisplay {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<::Display, CloseDisplay>;

// A window of one colour (its background, drawn by the server) on the
// root; override-redirect ones stay out of window listings.
inline ::Window solid_window(::Display* display, int x, int y, unsigned width, unsigned height, unsigned long rgb,
    bool override_redirect = true)
{
    XSetWindowAttributes attributes {};
    attributes.background_pixel = rgb;
    attributes.override_redirect = override_redirect ? True : False;
    auto window = XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent,
        InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    return window;
}

}
