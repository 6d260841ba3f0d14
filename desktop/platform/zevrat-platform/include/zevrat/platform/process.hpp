#pragma once

// Child processes: start, end, and learn how they ended. Every handle this
// program opens is close-on-exec, so a child inherits only the standard
// streams and the environment.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::platform {

struct ExitStatus {
    // The exit code, or the signal that ended the process.
    std::optional<int> code;
    int signal { 0 };

    bool success() const { return code && *code == 0; }
    // "exit code: 3" (a code with bit 31 set in hexadecimal) or "signal: 9".
    std::string describe() const;
    bool operator==(ExitStatus const&) const = default;
};

struct SpawnOptions {
    // The child's whole environment; this process's when absent.
    std::optional<std::map<std::string, std::string>> environment;
    // Added to that environment where it does not name them already.
    std::map<std::string, std::string> defaults;
    // Files for the standard streams: the input is opened for reading, the
    // outputs are created or truncated (0600). Inherited when absent.
    std::optional<std::filesystem::path> input;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> error;
    // Standard output and error go to pipes that `collect_output` drains;
    // `output` and `error` are then ignored.
    bool capture_output = false;
};

// What a child wrote on its standard output and error, and how it ended.
struct CollectedOutput {
    std::string output;
    std::string error;
    ExitStatus status;
};

// The read ends of a child's captured standard output and error.
struct CapturedPipes {
    OwnedHandle output;
    OwnedHandle error;
};

// A started child. Every member may be called from any thread. Destroying a
// child that has not been reaped kills it and waits for it, so no process is
// left behind and no zombie remains.
// Whether a process with the id `pid` exists now, this user's or another's.
// Ids are reused, so a process that ended may seem to go on as another one.
bool process_exists(std::uint32_t pid);

// Blocks until the process with the id `pid` ends, for at most `limit`; true
// once it has ended, whoever its parent is (it need not be a child of this
// process, and it is not reaped here). False when it still runs after
// `limit` or cannot be watched (no such process).
bool process_ends_within(std::uint32_t pid, std::chrono::milliseconds limit);

// Starts `program` with `args` (without the program itself) on its own: in a
// session of its own, its standard input from /dev/null, its output and error
// and the environment inherited, and returns as soon as it runs. Nothing
// waits for it or for the programs it starts, and it is no child of this
// process (an intermediate child that has already been reaped started it),
// so it outlives this process and its exit status is known to no one here.
// Fails, with the system's text, when the program cannot be started: missing,
// not executable, or a bad interpreter.
Result<void> spawn_detached(std::filesystem::path const& program, std::vector<std::string> const& args);

class Process {
public:
    // Starts `program` with `args` (without the program itself), in the
    // current folder, with what `options` leaves unset inherited from this
    // process. The start happens on one long-lived thread of this process, so a
    // child that asks to die with its parent dies only when this whole process
    // ends.
    static Result<std::unique_ptr<Process>> spawn(
        std::filesystem::path const& program, std::vector<std::string> const& args, SpawnOptions const& options = {});

    Process(Process&&) = delete;
    Process& operator=(Process&&) = delete;
    ~Process();

    int pid() const { return m_pid; }

    // Asks the system to end the process at once. Nothing happens once it has
    // been reaped; a process that already ended is not an error.
    Result<void> kill();
    // Asks the process to end on its own terms (the system's polite stop
    // request); nothing happens once it has been reaped.
    Result<void> terminate();

    // Reaps the process if it has ended; its status once known (repeated
    // calls give the same status). Never blocks.
    std::optional<ExitStatus> try_wait();
    // Blocks until the process ends and reaps it; nothing when it cannot be
    // waited for.
    std::optional<ExitStatus> wait();

    // For a child started with `capture_output`: reads both pipes together to
    // their end (a child that fills one while the other is read cannot stall
    // it), then waits for the child and reaps it. Blocks; call it from a
    // blocking pool. Fails for a child without pipes, when a read fails, or
    // when the child cannot be waited for; a second call finds the pipes
    // gone.
    Result<CollectedOutput> collect_output();

    // For a child started with `capture_output`: hands over the read ends
    // of its standard output and error, for reading in an event loop (the
    // caller reads both, or a child that fills one pipe stalls), and
    // `collect_output` then finds them gone. Fails for a child without
    // pipes or whose pipes were taken already.
    Result<CapturedPipes> take_output_pipes();

    // A new handle that becomes readable when the process ends, for waiting
    // in an event loop; then call `try_wait`. The error carries only the
    // system's text.
    Result<OwnedHandle> exit_handle() const;

    // Made by `spawn` only (public for std::make_unique).
    Process(int pid, OwnedHandle handle)
        : m_pid(pid)
        , m_handle(std::move(handle))
    {
    }

private:
    int m_pid;
    OwnedHandle m_handle;
    // The read ends of the captured standard output and error.
    OwnedHandle m_output;
    OwnedHandle m_error;
    std::mutex m_mutex;
    std::optional<ExitStatus> m_status; // set once reaped
};

}
