#pragma once

// A private X server for the capture tests: Xvfb on a free display number,
// 3840x1080 split into two monitors of 1920x1080, T-1 and T-2, side by side.
// Started once per test process (DISPLAY then names it) and ended with it;
// ZEVRAT_TEST_XVFB_ARGUMENTS adds to its command line (a test that runs this
// process again uses it to leave an extension out).

#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace zevrat::capture::testing {

class Xvfb {
public:
    // The shared server, started on first use; throws when it cannot start.
    static Xvfb& instance()
    {
        static Xvfb server;
        return server;
    }
    std::string const& display() const { return m_display; }

    ~Xvfb()
    {
        if (m_process)
            test_support::end_politely(*m_process);
    }

private:
    Xvfb()
    {
        auto number_file = m_dir.path() / "display";
        // -displayfd writes the number it picked; -noreset keeps the monitor
        // layout when the last client leaves.
        char const* more = std::getenv("ZEVRAT_TEST_XVFB_ARGUMENTS");
        std::string command = "exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 3840x1080x24 "
            + std::string(more ? more : "") + " 3>'" + number_file.string() + "'";
        auto process = platform::Process::spawn("/bin/sh", { "-c", command },
            { .input = "/dev/null", .output = m_dir.path() / "out", .error = m_dir.path() / "err" });
        if (!process)
            throw std::runtime_error(process.error().to_string());
        m_process = std::move(*process);
        for (int i = 0; i < 1000 && m_display.empty(); ++i) {
            auto text = test_support::read_file(number_file);
            if (!text.empty() && text.back() == '\n')
                m_display = ":" + text.substr(0, text.size() - 1);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (m_display.empty())
            throw std::runtime_error("Xvfb did not start: " + test_support::read_file(m_dir.path() / "err"));
        ::setenv("DISPLAY", m_display.c_str(), 1);
        for (auto const* monitor : { "T-1 1920/508x1080/286+0+0 screen", "T-2 1920/508x1080/286+1920+0 none" }) {
            auto status = std::system((std::string("xrandr --setmonitor ") + monitor + " >/dev/null 2>&1").c_str());
            if (status != 0)
                throw std::runtime_error("xrandr --setmonitor failed");
        }
    }

    test_support::TempDir m_dir { "zevrat-xvfb" };
    std::unique_ptr<platform::Process> m_process;
    std::string m_display;
};

}
