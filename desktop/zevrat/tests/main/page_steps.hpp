#pragma once

// `zevrat main` as a user runs it, driven from its own main window: a copy of
// the program beside the window host's test page, whose main window also runs
// a `steps.js` that the test writes into the bundle. The steps send commands
// as a page does, read what they need from store snapshots and report each
// step through `request.event.track`; the test watches the reports in the
// process's log, the windows through xdotool and the project file through
// sqlite3, and lets a step go on by opening a gate (a file of the bundle the
// page polls for). The process runs in the dev scope with a temporary HOME,
// on the test program's X server, beside a private PulseAudio daemon with a
// real-time `mic`, and with the fake camera preloaded into it and its
// services.

#include "fixture.hpp"
#include "page_scripts.hpp"

#include <zevrat/media_test_support/pulse.hpp>
#include <zevrat/test_support/child_process.hpp>
#include <zevrat/test_support/shell.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <pthread.h>
#include <sched.h>

namespace zevrat::testing {

// Presses Return in the confirmation box named `title` (it takes the
// keyboard under the pointer: no window manager runs).
inline bool confirm(std::map<std::string, std::string> const& tools, std::string const& title)
{
    std::string box;
    auto found = [&] {
        auto listed = test_support::run_child("/usr/bin/xdotool", { "search", "--onlyvisible", "--name", title }, tools);
        box = listed.out.substr(0, listed.out.find('\n'));
        return !box.empty();
    };
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!found()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    auto pressed = test_support::run_child("/usr/bin/xdotool",
        { "mousemove", "--window", box, "20", "20", "windowfocus", "--sync", box, "key", "Return" }, tools);
    return pressed.status == 0;
}

// Spins on each of `cpus` until it ends: a machine whose every core is
// busy.
class BusyLoops {
public:
    explicit BusyLoops(std::vector<int> const& cpus)
    {
        for (int cpu : cpus)
            m_threads.emplace_back([this, cpu] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                (void)pthread_setaffinity_np(pthread_self(), sizeof set, &set);
                while (!m_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (auto& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop { false };
    std::vector<std::thread> m_threads;
};

class MainWithPage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Once per test program: the display and the daemon serve every suite
        // of this fixture, and naming the monitor a second time fails.
        if (s_pulse)
            return;
        // The screen is one named monitor, as the display's tools report it.
        auto named = test_support::run_child("/usr/bin/xrandr",
            { "--setmonitor", "T-1", "1920/508x1080/286+0+0", "screen" }, with_display({}));
        ASSERT_EQ(named.status, 0) << named.err;
        static media_test_support::PulseServer pulse;
        pulse.feed_microphone();
        s_pulse = &pulse;
    }

    // Starts `zevrat main` with `steps` (a script after the prelude) in the
    // bundle. `extra` adds or replaces variables of its environment.
    void start(std::string const& steps, std::map<std::string, std::string> const& extra = {})
    {
        namespace fs = std::filesystem;
        fs::copy_file(test_support::zevrat_binary(), m_install.path() / "zevrat");
        fs::create_directories(m_install.path() / "resources");
        ASSERT_TRUE(write_page_bundle(bundle(), steps));
        // The session's runtime folder, which a desktop session always has:
        // the capture's named locks live there.
        fs::create_directories(m_home.path() / "run");
        fs::permissions(m_home.path() / "run", fs::perms::owner_all);

        std::map<std::string, std::string> env {
            { "ZEVRAT_EXECUTION_SCOPE", "dev" },
            { "PULSE_SERVER", s_pulse->server() },
            { "ZEVRAT_FAKE_CAMERA", "/dev/video7" },
            { "ZEVRAT_FAKE_CAMERA_FORMATS", "YUYV 640x480 30" },
        };
        // The fake camera comes before the sanitizer's runtime, which is told
        // to accept that.
        std::string preload = ZEVRAT_FAKE_CAMERA_LIBRARY;
        if (char const* previous = std::getenv("LD_PRELOAD"))
            preload += std::string(":") + previous;
        env["LD_PRELOAD"] = preload;
        char const* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        for (auto const& [key, value] : extra)
            env[key] = value;
        m_env = env;
        start_again();
    }

    // Starts `zevrat main` with `script` (what follows the preludes, its
    // "%PROJECT%" replaced by `project` quoted): the first time as `start`
    // does, later as `start_again` does with the new steps and the gate
    // "again" closed.
    void start_on(std::string script, std::filesystem::path const& project)
    {
        script.replace(script.find("%PROJECT%"), 9, "\"" + project.string() + "\"");
        if (!m_main) {
            start(script);
            return;
        }
        std::filesystem::remove(bundle() / "gates" / "again");
        test_support::write_file(bundle() / "steps.js", std::string(steps_prelude) + script);
        start_again();
    }
    // Starts `zevrat main` again, as `start` did, once the last one has
    // ended: the same bundle, steps and environment.
    void start_again()
    {
        if (m_launcher.empty()) {
            m_main = std::make_unique<Child>(std::vector<std::string> { "main" }, tools(m_env), m_install.path() / "zevrat");
            return;
        }
        std::vector<std::string> args(m_launcher.begin() + 1, m_launcher.end());
        args.push_back((m_install.path() / "zevrat").string());
        args.push_back("main");
        m_main = std::make_unique<Child>(args, tools(m_env), m_launcher.front());
    }

    // Starts the program with `steps` on the first two CPUs this test may
    // use: the program inherits them from the test, whose own threads then
    // go back to every CPU. Returns the two.
    std::vector<int> start_on_two_cpus(std::string const& steps)
    {
        return on_two_cpus([&] { start(steps); });
    }

    // Runs `starting` (a start of the program) on the first two CPUs this
    // test may use, as `start_on_two_cpus` does. Returns the two.
    template<typename Starting> std::vector<int> on_two_cpus(Starting&& starting)
    {
        cpu_set_t allowed;
        EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                cpus.push_back(cpu);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu : cpus)
            CPU_SET(cpu, &two);
        EXPECT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        starting();
        EXPECT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        return cpus;
    }

    // The variables for the tools the test runs against the process's display.
    std::map<std::string, std::string> tools(std::map<std::string, std::string> extra = {}) const
    {
        return with_display(m_home.environment(extra));
    }

    std::filesystem::path bundle() const { return m_install.path() / "resources" / "ui"; }

    static std::string reported(std::string const& step) { return "Received event: 'desktop.step." + step + "'"; }

    // Waits for the page's report of `step`; a failed step fails the wait.
    ::testing::AssertionResult reaches(std::string const& step, std::chrono::milliseconds limit = 60s) const
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto printed = m_main->printed();
            if (printed.find(reported(step)) != std::string::npos)
                return ::testing::AssertionSuccess();
            if (auto failed = printed.find("Received event: 'desktop.step.failed: "); failed != std::string::npos)
                return ::testing::AssertionFailure()
                    << "a step failed before " << step << ": " << printed.substr(failed, printed.find('\n', failed) - failed);
            if (std::chrono::steady_clock::now() > deadline || !m_main->running())
                return ::testing::AssertionFailure() << "no report of " << step << "\n" << printed;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The live processes that run this test's copy of the program.
    std::vector<pid_t> running_copies() const
    {
        std::vector<pid_t> pids;
        auto const program = m_install.path() / "zevrat";
        for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code code;
            auto exe = std::filesystem::read_symlink(entry.path() / "exe", code);
            if (!code && exe == program)
                pids.push_back(static_cast<pid_t>(std::stoi(name)));
        }
        return pids;
    }

    // The pid of the running service `name` (`local_capture`, ...) of this
    // test's copy, 0 when none runs.
    pid_t service_pid(std::string const& name) const
    {
        for (auto pid : running_copies()) {
            auto cmdline = test_support::read_file("/proc/" + std::to_string(pid) + "/cmdline");
            if (cmdline.find(std::string(1, '\0') + name + std::string(1, '\0')) != std::string::npos
                || cmdline.ends_with(std::string(1, '\0') + name))
                return pid;
        }
        return 0;
    }
    void open_gate(std::string const& name) const { test_support::write_file(bundle() / "gates" / name, "open"); }

    // Starts main again with the gate "again" open and gives what its steps
    // reported as "<step> <text>" (the text), then ends it and waits for
    // every copy to end; nothing (a failure added) when no report came.
    std::optional<std::string> report_of_next_start(std::string const& step)
    {
        open_gate("again");
        start_again();
        std::string const told = "Received event: 'desktop.step." + step + " ";
        bool const came = eventually(
            [&] { return m_main->printed().find(told) != std::string::npos || !m_main->running(); }, 180s);
        auto const printed = m_main->printed();
        auto const at = printed.find(told);
        bool const ended_alone = !m_main->running();
        m_main->terminate();
        auto const status = m_main->wait_exit(60s);
        EXPECT_NE(status, -1);
        EXPECT_TRUE(eventually([&] { return running_copies().empty(); }, 60s));
        if (!came || at == std::string::npos) {
            ADD_FAILURE() << "no report of " << step << " from the next start"
                          << (ended_alone ? ", which ended by itself with status " + std::to_string(status) : "")
                          << "\n" << printed;
            return std::nullopt;
        }
        auto const from = at + told.size();
        return printed.substr(from, printed.find('\'', from) - from);
    }

    // The X ids of the process's visible windows (every one is named "Zevrat").
    std::vector<std::string> visible_windows() const
    {
        auto found = test_support::run_child(
            "/usr/bin/xdotool", { "search", "--onlyvisible", "--name", "^Zevrat$" }, tools());
        std::vector<std::string> ids;
        std::istringstream lines(found.out);
        for (std::string id; lines >> id;)
            ids.push_back(id);
        return ids;
    }

    // The geometry of the window `id` as xdotool gives it: "X", "Y" (on the
    // root window), "WIDTH" and "HEIGHT"; "?" for a key it did not give.
    std::map<std::string, std::string> geometry_of(std::string const& id) const
    {
        auto geometry = test_support::run_child("/usr/bin/xdotool", { "getwindowgeometry", "--shell", id }, tools());
        std::map<std::string, std::string> out;
        for (std::string key : { "X", "Y", "WIDTH", "HEIGHT" }) {
            auto at = geometry.out.find("\n" + key + "=");
            out[key] = at == std::string::npos
                ? std::string("?")
                : geometry.out.substr(at + key.size() + 2, geometry.out.find('\n', at + 1) - at - key.size() - 2);
        }
        return out;
    }

    // "WIDTHxHEIGHT" of the window `id`.
    std::string size_of(std::string const& id) const
    {
        auto geometry = geometry_of(id);
        return geometry["WIDTH"] + "x" + geometry["HEIGHT"];
    }

    // Polls `done` every 50 ms; the limit only catches a hang.
    static bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = 60s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    static int shell(std::string const& command, std::map<std::string, std::string> const& env)
    {
        std::string line;
        for (auto const& [key, value] : env)
            if (key == "DISPLAY")
                line = "DISPLAY=" + value + " ";
        return std::system((line + command + " >/dev/null 2>&1").c_str());
    }

    // A program (and its first arguments) that runs the copy with "main"
    // after them, or nothing for the copy itself.
    std::vector<std::string> m_launcher;
    test_support::TempHome m_home;
    test_support::TempDir m_install { "zevrat-install" };
    std::unique_ptr<Child> m_main;
    std::map<std::string, std::string> m_env;
    static inline media_test_support::PulseServer const* s_pulse = nullptr;
};

}
