#pragma once

// An X server of the test's own: Xvfb on a free display number, started with
// -noreset (or a monitor layout set with xrandr is lost when the last client
// leaves), stopped and reaped when the value goes. GUI tests and every test
// that runs `zevrat main` run under one.

#include <zevrat/test_support/temp_dir.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::platform {
class Process;
}

namespace zevrat::test_support {

class VirtualDisplay {
public:
    struct Options {
        int width = 1920;
        int height = 1080;
    };

    // Starts the server and waits (up to 10 s) until it names its display.
    // Throws when it cannot, which fails the test that asked for it.
    explicit VirtualDisplay(Options options);
    VirtualDisplay()
        : VirtualDisplay(Options {})
    {
    }
    ~VirtualDisplay();
    VirtualDisplay(VirtualDisplay const&) = delete;
    VirtualDisplay& operator=(VirtualDisplay const&) = delete;

    // ":<n>".
    std::string const& name() const { return m_name; }

    // DISPLAY for this server, with the accessibility bridge and the session
    // bus turned off, so no helper daemon is started and left behind.
    std::map<std::string, std::string> environment() const;

    // Sets the same variables in this process (before GTK is initialized).
    void apply_to_this_process() const;

private:
    TempDir m_dir { "zevrat-xvfb" };
    std::unique_ptr<platform::Process> m_server;
    std::string m_name;
};

// `program args...` run inside a private session bus (dbus-run-session), for
// the few children that need one; the bus ends with the child.
std::vector<std::string> in_session_bus(std::filesystem::path const& program, std::vector<std::string> const& args);

}
