#pragma once

// The close button of a window as a window manager sends it: a
// WM_DELETE_WINDOW client message (the window stays until its program closes
// it). Apart from the tests that use it, so that Xlib's macros stay in one
// unit.

#include <string>

namespace zevrat::testing {

// Sends the close request to the X window `window` (an id as xdotool prints
// it) on `display`; whether it was sent.
bool send_close_request(std::string const& display, std::string const& window);

}
