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

}
