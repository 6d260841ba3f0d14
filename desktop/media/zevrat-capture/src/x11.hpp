#pragma once

// The X server connection the capture back-end shares for short requests
// (window rectangles), and the owners of X resources. Xlib is made thread-safe
// once per process; an X error never ends the process: a failing request
// reports failure through its own result.

#include <zevrat/base/result.hpp>

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::capture::x11 {

// Makes Xlib thread-safe and installs the non-exiting error handler; runs
// once, before any connection is opened.
void prepare();

// A connection of its own (the cursor capture and screenshots keep one each).
struct DisplayClose {
    void operator()(::Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<::Display, DisplayClose>;
Result<DisplayPtr> open_display();

// The shared connection and the lock to hold while using it.
struct Shared {
    ::Display* display;
    std::unique_lock<std::mutex> lock;
};
Result<Shared> shared_display();

// The pointer's place on the root window, or nothing when the server does not
// answer.
std::optional<std::pair<int, int>> pointer_position(::Display* display);

}
