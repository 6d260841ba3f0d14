/*
 * Gives the GUI tests a display of their own and the helpers they use to turn the main loop and
 * compare pixels. The environment registers itself during static initialization, so linking this
 * code in is enough to have it set up before the first test. Tests then wait with the spin helpers
 * and read the window's pixels back.
 */
#include "gui_environment.hpp"

#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/gtk_display.hpp>
#include <zevrat/window/page.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace zevrat::window::gui_test {

namespace {

    class GuiEnvironment final : public ::testing::Environment {
    public:
        void SetUp() override
        {
            m_display = std::make_unique<test_support::VirtualDisplay>();
            // GTK picks its display while it initializes, so the process must be pointed at the
            // virtual one first.
            m_display->apply_to_this_process();
            if (!gtk_init_check(nullptr, nullptr))
                throw std::runtime_error("GTK cannot open the display " + m_display->name());
            register_scheme();
        }

    private:
        std::unique_ptr<test_support::VirtualDisplay> m_display;
    };

    // GoogleTest takes ownership of the environment and deletes it, so nothing here may.
    [[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    return test_support::spin_until(done, timeout);
}

void spin_for(std::chrono::milliseconds duration)
{
    // The timeout is a second longer than the duration, so the clock check ends the wait, not the
    // timeout.
    auto end = std::chrono::steady_clock::now() + duration;
    spin_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

Picture read_back(GtkWidget* window, int x, int y, int width, int height)
{
    Picture out;
    auto* pixbuf = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), x, y, width, height);
    if (!pixbuf)
        return out;
    out.width = width;
    out.height = height;
    auto const* bytes = gdk_pixbuf_get_pixels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            // Rows may be padded, so they are stepped by the stride and not by width times
            // channels. Pixels are stored row by row, as `Picture::at` expects, and an alpha
            // channel is skipped.
            auto const* p = bytes + row * stride + column * channels;
            out.pixels.push_back({ p[0], p[1], p[2] });
        }
    g_object_unref(pixbuf);
    return out;
}

bool near(Pixel a, Pixel b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::filesystem::path test_page_folder()
{
    return test_support::source_dir() / "desktop/foundation/zevrat-window/tests/gui/page";
}

}
