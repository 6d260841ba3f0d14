#pragma once

// Every GUI test runs under an Xvfb server of its own, with GTK initialized
// on the test's main thread and the scheme registered.

#include <zevrat/test_support/virtual_display.hpp>

#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace zevrat::window::gui_test {

// Turns the main loop until `done` is true or `timeout` has passed; returns
// whether `done` said so.
bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Turns the main loop for about `duration`.
void spin_for(std::chrono::milliseconds duration);

// The test page's folder in the source tree.
std::filesystem::path test_page_folder();

struct Pixel {
    int r, g, b;
};

// A window's pixels as the X server holds them, `width` x `height` from the
// top left; empty when they cannot be read.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Pixel> pixels;
    Pixel at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};
Picture read_back(GtkWidget* window, int x, int y, int width, int height);

// Each channel within `tolerance`.
bool near(Pixel a, Pixel b, int tolerance = 2);

}
