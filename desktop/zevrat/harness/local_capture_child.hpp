#pragma once

// Drives a real `zevrat service --service local_capture` child the way the
// main process does, for the process tests and the recording benchmark: the
// runtime folder the child needs, its start through an IPC manager, its
// messages read until a condition holds, and what they tell. It uses no test
// framework: a failure comes back as an error or false, for the caller to
// report its own way.

#include "ipc/child_process.hpp"
#include "ipc/manager.hpp"
#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/rt/select.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::service::harness {

using LocalCapture = ServiceHandle<LocalCaptureKind>;
using Messages = std::vector<LocalCaptureServiceMessage>;

// Makes the folder XDG_RUNTIME_DIR names (a login session would have): the
// capture's shared buffers take their locks there. Nothing when unset.
void make_runtime_folder();

// This process stands for the main process of its session: what the
// session's services leave in /dev/shm (the pools of one that was killed)
// goes when this process ends, as a main process clears it at exit. Call it
// once the session's variables are set; later calls change nothing.
void clear_session_shared_memory_at_exit();

// Every source of `ids` with its default configuration, the balanced queues
// and the original cursor kept.
LocalCaptureArgs args_for(std::vector<std::string> ids);

// A child started with `args` behind a fresh IPC manager in the per-user
// `ipc` folder; the service program is whatever `set_service_executable`
// named.
asio::awaitable<Result<LocalCapture>> spawn(LocalCaptureArgs args);

// A child driven without a service handle, for what a handle never does to
// its service: ending the main side's end of the connection without `Exit`
// (a main process that went away), killing it at a chosen moment, limiting
// its file sizes. Its messages come out of `messages` as the handle's do.
class BareLocalCapture {
public:
    // With `through_parent`, a shell of its own starts the service and waits
    // for it, so `kill` ends the service's parent, not the service, while
    // this side keeps the connection (the service's address and arguments
    // are the same either way).
    static asio::awaitable<Result<BareLocalCapture>> spawn(LocalCaptureArgs args, bool through_parent = false);

    // The process this side started: the service, or its parent shell.
    int pid() const { return m_child->pid(); }
    // The service's process, once it has sent something (the shell's child
    // when started through a parent); nothing when it is not found.
    std::optional<int> service_pid() const;
    rt::Receiver<LocalCaptureServiceMessage>& messages() { return m_messages; }
    asio::awaitable<Result<void>> send(LocalCaptureMainMessage message);
    // Asks the service to end, as a handle's `terminate` does first.
    asio::awaitable<Result<void>> ask_exit();
    // Lets go of both ends of the connection, as a main process that went
    // away does: the service sees it end.
    void close_connection()
    {
        m_channel.reset();
        m_stop.cancel();
    }
    Result<void> kill() { return m_child->kill(); }
    // How the child ended, or nothing when it still runs after `limit`.
    asio::awaitable<std::optional<ipc::ExitStatus>> exited_within(std::chrono::milliseconds limit);
    // Whether the process `pid` (not necessarily a child of this one) has
    // ended within `limit`; false also when it cannot be watched.
    static asio::awaitable<bool> ended_within(int pid, std::chrono::milliseconds limit);

private:
    BareLocalCapture() = default;

    std::optional<ipc::IpcManager> m_manager;
    std::optional<ipc::IpcChannel> m_channel;
    std::unique_ptr<ipc::ChildProcess> m_child;
    rt::OneshotReceiver<Result<ipc::ExitStatus>> m_exit;
    std::optional<ipc::ExitStatus> m_status;
    rt::Receiver<LocalCaptureServiceMessage> m_messages;
    rt::CancellationToken m_stop;
    bool m_through_parent { false };
};

// Messages, each kept in `seen`, until `done()` holds (true) or `limit`
// passes or the child's side closes (what `done()` then says). A template, so
// any callable serves as the condition without a std::function around it.
template<typename Done>
asio::awaitable<bool> receive_until(
    rt::Receiver<LocalCaptureServiceMessage>& messages, Messages& seen, Done done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::milliseconds(0))
            co_return false;
        auto event = co_await rt::select(messages, rt::Timeout::after(left));
        if (event.index() == 1)
            co_return done();
        auto& message = std::get<0>(event);
        if (!message)
            co_return done();
        seen.push_back(std::move(*message));
    }
    co_return true;
}

// Messages, each kept in `seen`, for `length` (less when the child's side
// closes): what the service tells while it is left to work.
inline asio::awaitable<void> receive_for(
    rt::Receiver<LocalCaptureServiceMessage>& messages, Messages& seen, std::chrono::milliseconds length)
{
    (void)co_await receive_until(messages, seen, [] { return false; }, length);
}

template<typename T> std::vector<T> all(Messages const& seen)
{
    std::vector<T> found;
    for (auto const& message : seen)
        if (auto const* value = std::get_if<T>(&message))
            found.push_back(*value);
    return found;
}

// Whether a status update said `Ready`.
bool ready_seen(Messages const& seen);

// Each source's duration from the updates that carry one (a finished take).
std::map<std::string, double> durations(Messages const& seen);

}
