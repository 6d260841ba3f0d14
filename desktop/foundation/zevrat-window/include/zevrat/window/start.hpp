#pragma once

// The window host of the process, on GTK 3 and WebKitGTK: `start` builds it on
// the main thread, `run` turns the GTK main loop there until an `Exit` packet.
// Every GTK and WebKit call happens on that thread; other threads reach it
// only through the handle's packets and the resource manager's queue.

#include <zevrat/base/result.hpp>
#include <zevrat/window/handle.hpp>
#include <zevrat/window/ipc.hpp>
#include <zevrat/window/manager.hpp>
#include <zevrat/window/resource.hpp>

#include <functional>
#include <memory>
#include <string>

namespace zevrat::window {

struct WindowHost {
    std::unique_ptr<WindowManager> manager;
    WindowManagerHandle handle;
    // For the actor runtime's handler registrations.
    ResourceManagerHandle resources;
};

// Opens the display and builds the host: the event broadcast and the
// page-message queue, the resource manager's thread, the `zevrat` scheme and
// the window manager, whose pages' texts `read_page` reads (empty: all of
// them are forwarded). Fails when no display can be opened or the resource
// manager cannot start ("failed to create resource manager"). Main thread
// only, once per process.
Result<WindowHost> start(UiTarget ui_target, std::string version, PageReader read_page = {});

// Turns the GTK main loop until an `Exit` packet, then calls `on_loop_end`
// (when given), drops every window and closes the packet queue. Main thread
// only.
void run(WindowManager& manager, std::function<void()> const& on_loop_end = {});

// From now on every GTK window of the process (the host's windows, dialogs,
// menus, tooltips and other pop-ups, windows of helpers that run here) is
// marked as this program's before it is first shown, so that its screen
// captures leave it out. `start` does it; a process that shows windows of
// its own without the host calls it after opening the display. Main thread.
void exclude_every_window_from_capture();

}
