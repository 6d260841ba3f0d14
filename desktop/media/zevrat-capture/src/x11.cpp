/*
 * Opens X connections and keeps one shared connection for the process, guarded by a lock that
 * travels with it. open_display goes through prepare first, since XInitThreads has to come before
 * other Xlib calls.
 */
#include "x11.hpp"

namespace zevrat::capture::x11 {

namespace {

    int ignore_error(::Display*, XErrorEvent*)
    {
        return 0;
    }

}

void prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(&ignore_error);
    });
}

Result<DisplayPtr> open_display()
{
    prepare();
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display)
        return Error("Failed to connect to the X server");
    return display;
}

Result<Shared> shared_display()
{
    static std::mutex mutex;
    // Stays null if opening fails, so the next call tries again. A thread that still holds a
    // Shared must not call this again: the mutex is not recursive.
    static ::Display* display = nullptr;
    std::unique_lock lock(mutex);
    if (!display) {
        ZV_TRY(auto opened, open_display());
        display = opened.release(); // kept for the life of the process
    }
    return Shared { display, std::move(lock) };
}

std::optional<std::pair<int, int>> pointer_position(::Display* display)
{
    ::Window root = 0;
    ::Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int buttons = 0;
    // False also means that the pointer is on another screen.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &buttons))
        return std::nullopt;
    return std::pair { root_x, root_y };
}

}
