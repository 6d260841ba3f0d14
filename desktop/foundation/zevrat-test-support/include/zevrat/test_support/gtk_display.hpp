#pragma once

// For GUI test executables (they link GTK themselves): an Xvfb server of the
// executable's own with GTK opened on it, and turning the main loop until a
// condition holds. Header-only, so the helpers' library needs no GTK.

#include <zevrat/test_support/virtual_display.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

namespace zevrat::test_support {

// Registered once per executable: `::testing::AddGlobalTestEnvironment(new GtkDisplay)`.
class GtkDisplay : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_display = std::make_unique<VirtualDisplay>();
        m_display->apply_to_this_process();
        // Settings stay in memory: with the session bus off, the file
        // chooser's writes to the desktop's settings store fail noisily.
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("GTK cannot open the display " + m_display->name());
    }

private:
    std::unique_ptr<VirtualDisplay> m_display;
};

// Turns the main loop until `done` is true or `timeout` has passed; returns
// whether `done` said so. `done` is asked once per turn and not again at the
// end: it may take what it looks for.
inline bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A ticking source, so that a blocking iteration wakes to check `done`.
    auto tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool finished = false;
    while (!(finished = done()) && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return finished;
}

}
