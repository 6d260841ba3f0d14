#pragma once

// A child process of the platform layer, watched from the runtime. The owner
// kills the process when it lets go of it while it still runs. Every
// descriptor of this program is close-on-exec, so the child inherits only
// the standard streams and the environment.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/process.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zevrat::ipc {

using ExitStatus = platform::ExitStatus;

class ChildProcess {
public:
    // Starts `program` with `args` (without the program itself), inheriting
    // the environment (with OPENBLAS_NUM_THREADS=1 unless it sets one),
    // current folder and standard streams. The start happens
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

private:
    explicit ChildProcess(std::shared_ptr<platform::Process> process)
        : m_process(std::move(process))
    {
    }
    // Shared with the exit watch, which may outlive this object; the last
    // owner reaps the process.
    std::shared_ptr<platform::Process> m_process;
};

// Waits on the runtime, holding no thread, until `process` ends, and reaps
// it; its exit status, or an error when it cannot be watched.
asio::awaitable<Result<ExitStatus>> wait_exit(std::shared_ptr<platform::Process> process);

// The running executable's path.
Result<std::filesystem::path> current_executable();

}
