#pragma once

// A second process for tests that need one: the running test executable
// started again with one of its own tests selected, which acts as the helper
// when it finds its role in ZEVRAT_TEST_HELPER. The helper reports by
// printing lines; the test waits for a line and may kill the helper at any
// time. Unlike fork(), the helper starts with nothing of the test's open
// files or locks.

#include <zevrat/platform/process.hpp>
#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::test_support {

class HelperProcess {
public:
    // Runs the test `test_name` ("Suite.Test") of this executable with
    // ZEVRAT_TEST_HELPER set to `role` and ZEVRAT_TEST_HELPER_ARGS to `args`
    // joined by '\n'. Throws when the process cannot be started.
    HelperProcess(std::string const& test_name, std::string const& role, std::vector<std::string> const& args = {});
    // The same with the variables of `environment` set in the helper (they
    // win over this process's), for a helper that stands for another session.
    HelperProcess(std::string const& test_name, std::string const& role, std::vector<std::string> const& args,
        std::map<std::string, std::string> const& environment);
    ~HelperProcess();

    // The helper's output up to and including the first line that begins with
    // `prefix`, without its line end; nothing when the helper ends or
    // `timeout` passes first.
    std::optional<std::string> wait_for_line(std::string const& prefix,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Everything the helper printed so far, for a failure's message.
    std::string output() const;
    // Ends the helper at once (SIGKILL) and reaps it.
    void kill();
    // Waits for the helper to end on its own.
    std::optional<platform::ExitStatus> wait();

private:
    TempDir m_dir;
    std::unique_ptr<platform::Process> m_process;
};

// In the helper: its role (empty when this run is an ordinary test) and its arguments.
std::string helper_role();
std::vector<std::string> helper_args();
// In the helper: prints `line` and flushes it at once.
void helper_say(std::string const& line);
// In the helper: blocks until the test kills it.
[[noreturn]] void helper_park();

}
