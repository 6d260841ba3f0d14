#pragma once

// Helpers of the screen benchmarks: a painter child's fork and its window
// over the screen, a painter that repaints the whole screen of $DISPLAY with
// a new colour at a steady rate (the worst case for a screen grabber: every
// pixel changes every frame), and (from child_time.hpp) the CPU seconds any
// process has used so far.

#include "child_time.hpp"

#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace zevrat::bench {

// Forks a painter: the parent gets the child's pid, the child 0 and its
// connection to $DISPLAY (a child that cannot connect ends).
inline std::pair<pid_t, Display*> fork_painter()
{
    pid_t pid = ::fork();
    if (pid != 0)
        return { pid, nullptr };
    auto* display = XOpenDisplay(nullptr);
    if (!display)
        ::_exit(1);
    return { 0, display };
}

// A window of the painters that covers the screen's top left `width` x
// `height`, above everything, shown.
inline Window cover_screen(Display* display, int width, int height)
{
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    auto window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    return window;
}

// Forks the painter; it runs until killed.
inline pid_t start_animator(int width, int height, int frames_per_second)
{
    auto [pid, display] = fork_painter();
    if (pid != 0)
        return pid;
    auto window = cover_screen(display, width, height);
    auto gc = XCreateGC(display, window, 0, nullptr);
    auto const period = std::chrono::microseconds(1'000'000 / frames_per_second);
    auto next = std::chrono::steady_clock::now();
    for (unsigned long colour = 0;; colour += 0x010203) {
        XSetForeground(display, gc, colour & 0xFFFFFF);
        XFillRectangle(display, window, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
        next += period;
        std::this_thread::sleep_until(next);
    }
}


}
