#pragma once

// Every GUI test runs under an Xvfb server of its own, with GTK initialized
// on the test's main thread and the scheme registered.

#include <zevrat/test_support/virtual_display.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace zevrat::window::gui_test {

// Turns the main loop until `done` is true or `timeout` has passed; returns
// whether `done` said so.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Turns the main loop for about `duration`.
void spin_for(std::chrono::milliseconds duration);

// The test page's folder in the source tree.
std::filesystem::path test_page_folder();

}
