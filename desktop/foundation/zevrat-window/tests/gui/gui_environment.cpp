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
            m_display->apply_to_this_process();
            if (!gtk_init_check(nullptr, nullptr))
                throw std::runtime_error("GTK cannot open the display " + m_display->name());
            register_scheme();
        }

    private:
        std::unique_ptr<test_support::VirtualDisplay> m_display;
    };

    [[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}

bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds timeout)
{
    return test_support::spin_until(done, timeout);
}

void spin_for(std::chrono::milliseconds duration)
{
    auto end = std::chrono::steady_clock::now() + duration;
    spin_until([&] { return std::chrono::steady_clock::now() >= end; }, duration + std::chrono::seconds(1));
}

std::filesystem::path test_page_folder()
{
    return test_support::source_dir() / "desktop/foundation/zevrat-window/tests/gui/page";
}

}
