/*
 * Starts a private Xvfb server for a test and tells GUI code how to reach it. The constructor
 * spawns the server with its files in the object's temporary directory, then polls one of them
 * until the display number arrives, so a constructed object has a usable name. That name feeds the
 * environment map, which a test can pass on or apply to its own process. Separately, a command can
 * be wrapped to run in its own D-Bus session.
 */
#include <zevrat/test_support/virtual_display.hpp>

#include <zevrat/test_support/child_process.hpp>

#include <zevrat/platform/process.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zevrat::test_support {

VirtualDisplay::VirtualDisplay(Options options)
{
    // Xvfb writes the display number it chose to the descriptor given with
    // -displayfd once it accepts clients; the shell lends it descriptor 3 on a
    // file and then becomes the server, so the child is the server itself.
    auto number_file = m_dir.path() / "display";
    auto script = fmt::format("exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 {}x{}x24 3>'{}'",
        options.width, options.height, number_file.string());
    platform::SpawnOptions spawn;
    spawn.input = "/dev/null";
    spawn.output = m_dir.path() / "out";
    spawn.error = m_dir.path() / "err";
    auto server = platform::Process::spawn("/bin/sh", { "-c", script }, spawn);
    if (!server)
        throw std::runtime_error("Cannot start Xvfb: " + server.error().to_string());
    m_server = std::move(server.value());

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto text = read_file(number_file);
        // The newline marks the number as complete: a read that catches only part of it is tried
        // again. "42\n" becomes ":42".
        if (!text.empty() && text.back() == '\n') {
            m_name = ":" + text.substr(0, text.size() - 1);
            return;
        }
        // An early exit of the server ends the wait at once instead of using up the ten seconds.
        if (m_server->try_wait() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("Xvfb did not start: " + read_file(m_dir.path() / "err"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

VirtualDisplay::~VirtualDisplay()
{
    end_politely(*m_server);
}

std::map<std::string, std::string> VirtualDisplay::environment() const
{
    return {
        { "DISPLAY", m_name },
        { "NO_AT_BRIDGE", "1" },
        { "DBUS_SESSION_BUS_ADDRESS", "disabled:" },
    };
}

// Existing values are overwritten. setenv is not thread-safe against getenv, so call this before
// other threads read the environment.
void VirtualDisplay::apply_to_this_process() const
{
    for (auto const& [key, value] : environment())
        ::setenv(key.c_str(), value.c_str(), 1);
}

std::vector<std::string> in_session_bus(std::filesystem::path const& program, std::vector<std::string> const& args)
{
    // The "--" keeps dbus-run-session from taking the program's own options as its own.
    std::vector<std::string> command { "dbus-run-session", "--", program.string() };
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

}
