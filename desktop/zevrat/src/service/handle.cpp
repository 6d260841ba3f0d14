#include "service/handle.hpp"

#include <mutex>

namespace zevrat::service {

namespace {
    std::mutex executable_mutex;
    std::optional<std::filesystem::path>& executable_override()
    {
        static std::optional<std::filesystem::path> program;
        return program;
    }
}

void set_service_executable(std::optional<std::filesystem::path> program)
{
    std::lock_guard lock(executable_mutex);
    executable_override() = std::move(program);
}

Result<std::filesystem::path> service_executable()
{
    {
        std::lock_guard lock(executable_mutex);
        if (executable_override())
            return *executable_override();
    }
    return ipc::current_executable();
}

std::vector<std::string> service_arguments(std::string_view name, ipc::IpcPort const& port, bool enable_gpu)
{
    std::vector<std::string> args { "service", "--service", std::string(name), "--ipc", port.to_string() };
    if (enable_gpu)
        args.emplace_back("--enable-gpu");
    return args;
}

namespace detail {

    std::string prefix(std::string_view name, std::uint32_t pid)
    {
        return fmt::format("service_handle: [name={}, pid={}] ", name, pid);
    }

    void log_kill(std::string const& prefix, ipc::ChildProcess& child)
    {
        auto killed = child.kill();
        if (killed.is_error())
            ZV_ERROR(handle_target, "{}failed to kill service: {}", prefix, killed.error().to_string());
    }

    void Control::refresh()
    {
        while (auto next = statuses.try_recv()) {
            if (auto const* value = std::get_if<ServiceStatus>(&*next))
                status = *value;
            else if (std::holds_alternative<rt::Closed>(*next))
                return;
            // Lagged: the newest changes are still kept and follow.
        }
    }

    namespace {

        enum class ExitQueued {
            Queued,
            // The channel's queue is closed: the service's connection has
            // ended, as it does when the service leaves.
            Closed,
            // The queue is full; a task of its own waits for room.
            Waiting,
        };

        // Follows the status broadcast until the exit is recorded (true) or
        // `deadline` passes (false). A broadcast that ends without an exit
        // means the actor is gone (it could not read the exit status, or the
        // runtime is ending): nothing is left to wait for, and the process
        // went with the actor.
        asio::awaitable<bool> wait_for_exit(Control& control, rt::TimePoint deadline)
        {
            while (!control.status.is_exited()) {
                auto event = co_await rt::select(control.statuses, rt::Timeout::at(deadline));
                if (event.index() == 1)
                    co_return false;
                auto& next = std::get<0>(event);
                if (auto const* value = std::get_if<ServiceStatus>(&next))
                    control.status = *value;
                else if (std::holds_alternative<rt::Closed>(next))
                    co_return true;
            }
            co_return true;
        }

    }

    asio::awaitable<void> terminate(Control& control, rt::Duration timeout)
    {
        control.terminating.cancel();
        control.refresh();
        if (control.status.is_exited())
            co_return;
        auto deadline = co_await rt::now() + timeout;

        // `Exit` needs room in the channel's queue (32). A service that
        // stopped reading must not hold off its kill: the wait for room runs
        // in a task of its own, beside the wait for the exit and within the
        // same time-out.
        ExitQueued queued = ExitQueued::Queued;
        std::optional<rt::OneshotReceiver<bool>> room;
        auto outcome = control.channel.try_send(ipc::MainIpcMessage(ipc::envelope::Exit {}));
        if (outcome == rt::TrySend::Closed) {
            queued = ExitQueued::Closed;
        } else if (outcome == rt::TrySend::Full) {
            queued = ExitQueued::Waiting;
            auto [done, finished] = rt::oneshot<bool>();
            room.emplace(std::move(finished));
            auto send_exit = [](ipc::IpcChannel channel, rt::OneshotSender<bool> done) -> asio::awaitable<void> {
                ipc::MainIpcMessage exit = ipc::envelope::Exit {};
                auto sent = co_await channel.send(std::move(exit));
                (void)done.send(sent.has_value());
            };
            auto executor = co_await asio::this_coro::executor;
            rt::spawn(executor, "service-exit-send", send_exit(control.channel, std::move(done)));
        }

        bool exited = co_await wait_for_exit(control, deadline);
        if (queued == ExitQueued::Waiting && room) {
            auto sent = room->try_recv();
            if (sent && (sent->is_error() || !sent->value()))
                queued = ExitQueued::Closed;
        }
        if (exited) {
            // A service that closed its channel and then ended was already
            // leaving (a take's end, a failure it reported): no fault here.
            if (queued == ExitQueued::Closed)
                ZV_DEBUG(handle_target, "{}service had closed its channel before Exit was sent", control.prefix);
            co_return;
        }
        if (queued == ExitQueued::Closed)
            ZV_ERROR(handle_target, "{}failed to send Exit message to service: {}", control.prefix,
                "Failed to send IPC message: channel closed");
        ZV_ERROR(handle_target, "{}service didn't terminate in time, killing it forcefully", control.prefix);
        control.kill_token.cancel();
    }

    asio::awaitable<void> terminate_dropped(Control control, rt::Duration timeout)
    {
        co_await terminate(control, timeout);
    }

}

}
