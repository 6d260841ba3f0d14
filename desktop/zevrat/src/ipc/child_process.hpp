#pragma once

// A child process started with posix_spawn and watched through a pidfd. The
// owner kills the process when it lets go of it while it still runs. Every
// descriptor of this program is close-on-exec, so the child inherits only
// the standard streams and the environment.

#include <zevrat/base/result.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::ipc {

struct ExitStatus {
    // The exit code, or the signal that ended the process.
    std::optional<int> code;
    int signal { 0 };

    bool success() const { return code && *code == 0; }
    // "exit code: 3" (a code with bit 31 set in hexadecimal) or "signal: 9".
    std::string describe() const;
    bool operator==(ExitStatus const&) const = default;
};

class ChildProcess {
public:
    // Starts `program` with `args` (without the program itself), inheriting
    // the environment, current folder and standard streams. The start happens
    // on one long-lived thread of this process, so a child's parent-death
    // signal fires only when this whole process ends.
    static Result<ChildProcess> spawn(std::filesystem::path const& program, std::vector<std::string> const& args);

    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    // Kills the process if it still runs.
    ~ChildProcess();

    int pid() const;

    // Starts watching for the end of the process on `executor`; the receiver
    // yields the exit status once (an error when it cannot be obtained).
    // Call once.
    rt::OneshotReceiver<Result<ExitStatus>> watch_exit(rt::Executor const& executor);

    // Asks the system to end the process at once.
    Result<void> kill();

    struct State;

private:
    explicit ChildProcess(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<State> m_state;
};

// The running executable's path (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}
