#pragma once

// Starts and stops built `zevrat` children in a temporary HOME, and reads
// what they print while they run. `zevrat main` opens a real window, so the
// children run on an X server of the test program's own unless told not to.

#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/temp_dir.hpp>
#include <zevrat/test_support/virtual_display.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zevrat::testing {

using namespace std::chrono_literals;

// One X server for every child of the test program, started on first use.
inline test_support::VirtualDisplay const& display()
{
    static test_support::VirtualDisplay server;
    return server;
}

// `env` with the display's variables added where `env` has none of its own.
inline std::map<std::string, std::string> with_display(std::map<std::string, std::string> env)
{
    for (auto const& [key, value] : display().environment())
        env.emplace(key, value);
    return env;
}

enum class Display {
    Virtual,
    // No DISPLAY at all.
    None,
};

class Child {
public:
    Child(std::vector<std::string> args, std::map<std::string, std::string> env,
        std::filesystem::path program = test_support::zevrat_binary(), Display display = Display::Virtual)
    {
        platform::SpawnOptions options;
        options.environment = display == Display::Virtual ? with_display(std::move(env)) : std::move(env);
        options.input = "/dev/null";
        options.output = m_dir.path() / "stdout";
        options.error = m_dir.path() / "stderr";
        auto child = platform::Process::spawn(program, args, options);
        if (child.is_error())
            throw std::runtime_error(child.error().to_string());
        m_process = std::move(child).value();
    }
    ~Child()
    {
        if (m_process && !m_process->try_wait()) {
            (void)m_process->kill();
            (void)m_process->wait();
        }
    }

    std::string out() const { return test_support::read_file(m_dir.path() / "stdout"); }
    std::string err() const { return test_support::read_file(m_dir.path() / "stderr"); }

    // Both outputs: records go to one or the other by level.
    std::string printed() const { return out() + err(); }

    // True once either output holds `text`, false after `limit` or once the
    // child has ended without it. A sanitized main process on a busy machine
    // takes several seconds to start its window host.
    bool wait_for(std::string const& text, std::chrono::milliseconds limit = 30s) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (printed().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || m_process->try_wait())
                return printed().find(text) != std::string::npos;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The exit status once the child has ended, -1 after `limit`. A sanitized
    // program's leak check at exit walks the whole heap of every thread, which
    // takes seconds when the machine is busy.
    int wait_exit(std::chrono::milliseconds limit = 30s) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto status = m_process->try_wait())
                return status->code ? *status->code : 128 + status->signal;
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
    }

    bool running() const { return !m_process->try_wait(); }
    void terminate() { (void)m_process->terminate(); }
    void kill() { (void)m_process->kill(); }
    int pid() const { return m_process->pid(); }

private:
    test_support::TempDir m_dir;
    std::unique_ptr<platform::Process> m_process;
};

inline constexpr char const* listening = "Service IPC listener started on: ";

// The window a start that cannot go on shows before the process ends.
inline constexpr char const* start_failure_title = "Zevrat could not start";

// Waits (up to `limit`) for the start-failure message box on the test's X
// server and answers it with Return, as a user would; whether it was there.
inline bool answer_start_failure(std::chrono::milliseconds limit = 30s)
{
    auto tools = with_display({});
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string id;
    while (id.empty()) {
        auto found = test_support::run_child("/usr/bin/xdotool",
            { "search", "--onlyvisible", "--name", std::string("^") + start_failure_title + "$" }, tools);
        id = found.out.substr(0, found.out.find('\n'));
        if (id.empty()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }
    auto answered = test_support::run_child("/usr/bin/xdotool", { "windowfocus", "--sync", id, "key", "Return" }, tools);
    return answered.status == 0;
}

// Runs a main process until it listens, then asks it to stop, and returns how
// it ended and what it printed. A child that never listens is killed after
// `limit` (status -1).
inline test_support::ChildResult run_main_until_listening(
    std::vector<std::string> args, std::map<std::string, std::string> env, std::chrono::milliseconds limit = 30s)
{
    Child child(std::move(args), std::move(env));
    if (child.wait_for(listening, limit))
        child.terminate();
    else
        child.kill();
    test_support::ChildResult result;
    result.status = child.wait_exit(limit);
    result.out = child.out();
    result.err = child.err();
    return result;
}

}
