#pragma once

// Runs the built executable as a child with its own temporary HOME and XDG
// folders, and collects what it prints and how it ends.

#include <zevrat/test_support/temp_dir.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zevrat::platform {
class Process;
}

namespace zevrat::test_support {

struct ChildResult {
    int status { -1 }; // the exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A temporary folder that stands for the user's home in a child's environment,
// with the private runtime folder a login session has (without one, sound
// clients keep theirs in /tmp). Every process still running with it as its
// HOME is killed before it goes, and what the program's last start in it
// left in /dev/shm (the pools of a service or a main process that was
// killed) goes with it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(TempHome const&) = delete;
    TempHome& operator=(TempHome const&) = delete;

    std::filesystem::path const& path() const { return m_dir.path(); }

    // HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR inside this folder,
    // PATH, the sanitizers' options of the test run and the variables in
    // `extra` (which win).
    std::map<std::string, std::string> environment(std::map<std::string, std::string> const& extra = {}) const;

private:
    TempDir m_dir;
};

// The executable under test, named by ZEVRAT_BINARY (ctest sets it).
std::filesystem::path zevrat_binary();

// The checkout under test, named by ZEVRAT_SOURCE_DIR (ctest sets it), for
// fixtures that live beside the tests.
std::filesystem::path source_dir();

// Asks `process` to end on its own terms and waits up to `patience` for it,
// so that a server removes its sockets and lock files as it goes (a kill
// leaves them in /tmp); one still running then is left to its owner, whose
// destruction of it kills it.
void end_politely(platform::Process& process, std::chrono::milliseconds patience = std::chrono::seconds(5));

ChildResult run_child(std::filesystem::path const& program, std::vector<std::string> const& args,
    std::map<std::string, std::string> const& environment);

}
