#pragma once

namespace zevrat::screen_picker {

// A picker window can be destroyed from outside (a close by another client);
// GTK and the page's view may still draw to it for a moment, and GDK ends the
// process on any X error outside an error trap. While a value lives, one trap
// covers every request of GDK's display, so such an error is dropped instead.
// Main thread, after gtk_init.
class DestroyedWindowTolerance {
public:
    DestroyedWindowTolerance();
    ~DestroyedWindowTolerance();
    DestroyedWindowTolerance(DestroyedWindowTolerance const&) = delete;
    DestroyedWindowTolerance& operator=(DestroyedWindowTolerance const&) = delete;

private:
    bool m_pushed = false;
};

}
