#include "gui_environment.hpp"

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
    char const* source = std::getenv("ZEVRAT_SOURCE_DIR");
    if (!source)
        throw std::runtime_error("ZEVRAT_SOURCE_DIR is not set; run the tests through ctest");
    return std::filesystem::path(source) / "desktop/foundation/zevrat-window/tests/gui/page";
}

}

// The sanitizer's leak check at exit: font configuration and the script
// engine keep caches for the process's life, which the leak check reports.
extern "C" char const* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\n";
}
