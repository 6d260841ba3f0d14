#pragma once

// The main process's owner of one service process. `spawn` registers an IPC
// channel, starts this executable with `service --service <name> --ipc
// <port>`, queues the arguments and starts the service's actor; dropping a
// handle asks a service that still runs to exit in the background and kills
// it after 3 s.
//
// The actor is one task per service ("service-pump") on the main runtime. It
// owns the child process and the service's status, and selects over the
// process's exit (a notification from the process watch), the kill token, the
// channel's incoming queue and its inbox: the owner's main-to-service
// messages, bounded at 128. It forwards both ways, one message at a time (a
// forward that waits for room still watches the exit and the kill token),
// and publishes every status change on a broadcast of 4. Only that task
// touches the process and the status.
//
// The handle belongs to the owner and only sends: messages into the inbox,
// `Exit` straight onto the channel, and two one-way notices on tokens (that a
// termination was asked, which the status records at the exit, and the
// kill). It follows the status broadcast for `status` and for the exit wait
// of `terminate`, and holds the owner's receiver until it is taken. `send`
// may be called from several tasks at once; every other operation from one
// task at a time (the owner's).
//
// Every record has the target `zevrat::service::handle` and starts with
// "service_handle: [name=<name>, pid=<pid>] ".

#include "ipc/child_process.hpp"
#include "ipc/manager.hpp"
#include "service/types/payload.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/base/result.hpp>
#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/cancel.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zevrat::service {

inline constexpr std::size_t handle_queue_capacity = 128;
// Status changes kept for the handle: Starting, Ready (again on every Ready
// the service sends) and Exited. A handle that lags keeps the newest.
inline constexpr std::size_t status_capacity = 4;
inline constexpr std::chrono::milliseconds drop_terminate_timeout { 3000 };

struct ServiceStatus {
    enum class Phase {
        Starting,
        Ready,
        Exited,
    };
    Phase phase { Phase::Starting };
    bool success { false }; // Exited only: the exit code was 0
    bool terminated { false }; // Exited only: a termination had been asked for

    static ServiceStatus exited(bool success, bool terminated) { return { Phase::Exited, success, terminated }; }
    bool is_exited() const { return phase == Phase::Exited; }
    bool operator==(ServiceStatus const&) const = default;
};

// The program handles start: the running executable unless a test or a
// benchmark names the built one.
void set_service_executable(std::optional<std::filesystem::path> program);
Result<std::filesystem::path> service_executable();

// "service", "--service", name, "--ipc", the port's text, and "--enable-gpu"
// last when asked.
std::vector<std::string> service_arguments(std::string_view name, ipc::IpcPort const& port, bool enable_gpu);

namespace detail {

    constexpr char const* handle_target = "zevrat::service::handle";

    std::string prefix(std::string_view name, std::uint32_t pid);

    enum class SendOutcome {
        Sent,
        Closed,
        Exited,
        Killed,
    };

    using ExitReceiver = rt::OneshotReceiver<Result<ipc::ExitStatus>>;

    // Queues `value` on `target` (a queue sender or an IPC channel). When the
    // queue is full the wait for room runs in a task of its own and races the
    // process's exit and the kill token: a full queue never makes a service
    // unkillable.
    template<typename Target, typename T>
    asio::awaitable<SendOutcome> send_watching(Target target, T value, ExitReceiver& exit,
        std::optional<Result<ipc::ExitStatus>>& exit_status, rt::CancellationToken kill)
    {
        rt::TrySend outcome = target.try_send(std::move(value));
        if (outcome == rt::TrySend::Sent)
            co_return SendOutcome::Sent;
        if (outcome == rt::TrySend::Closed)
            co_return SendOutcome::Closed;
        auto [done, finished] = rt::oneshot<bool>();
        auto executor = co_await asio::this_coro::executor;
        auto wait_for_room = [](Target target, T value, rt::OneshotSender<bool> done) -> asio::awaitable<void> {
            auto sent = co_await target.send(std::move(value));
            (void)done.send(sent.has_value());
        };
        rt::spawn(executor, "service-pump-send", wait_for_room(std::move(target), std::move(value), std::move(done)));
        auto event = co_await rt::select(finished, exit, kill);
        if (event.index() == 0) {
            auto& sent = std::get<0>(event);
            co_return sent.has_value() && sent.value() ? SendOutcome::Sent : SendOutcome::Closed;
        }
        if (event.index() == 1) {
            auto& status = std::get<1>(event);
            exit_status = status ? std::move(status).value() : Result<ipc::ExitStatus>(status.error());
            co_return SendOutcome::Exited;
        }
        co_return SendOutcome::Killed;
    }

    void log_kill(std::string const& prefix, ipc::ChildProcess& child);

    // What a termination needs of a handle; the drop moves it into the
    // background task that terminates the service. Used by one task at a time.
    struct Control {
        std::string prefix;
        ipc::IpcChannel channel;
        rt::CancellationToken kill_token;
        // Cancelled when a termination is asked; the actor reads it when it
        // records the exit.
        rt::CancellationToken terminating;
        rt::BroadcastReceiver<ServiceStatus> statuses;
        // The last status the broadcast delivered.
        ServiceStatus status;

        // Takes in the status changes published so far, without waiting.
        void refresh();
    };

    // Sends `Exit` and waits until the actor records the exit; once `timeout`
    // has passed, cancels the kill token and returns. A service that had
    // already exited is left alone.
    asio::awaitable<void> terminate(Control& control, rt::Duration timeout);

    // The background termination of a dropped handle.
    asio::awaitable<void> terminate_dropped(Control control, rt::Duration timeout);

}

template<typename Kind> class ServiceHandle {
public:
    using Args = typename Kind::Args;
    using Main = typename Kind::Main;
    using Service = typename Kind::Service;

    ServiceHandle(ServiceHandle&&) noexcept = default;
    ServiceHandle& operator=(ServiceHandle&&) = delete;
    ~ServiceHandle()
    {
        if (!m_control.statuses)
            return; // moved from
        m_control.refresh();
        // A service that has exited has nothing left to be asked; its actor
        // has ended.
        if (m_control.status.is_exited())
            return;
        // The actor, the process and this task outlive the handle.
        rt::spawn(m_executor, "service-terminate",
            detail::terminate_dropped(
                std::move(m_control), std::chrono::duration_cast<rt::Duration>(drop_terminate_timeout)));
    }

    static asio::awaitable<Result<ServiceHandle>> spawn(ipc::IpcManager manager, Args args)
    {
        ZV_CO_TRY(auto registered, co_await manager.register_channel());
        // The service's messages wake their reader (the owner's watcher) on the
        // pump's worker: a frame's road crosses no thread.
        auto [incoming_sender, incoming_receiver] = rt::bounded<Service>(handle_queue_capacity, rt::Wake::Follow);
        auto [outgoing_sender, outgoing_receiver] = rt::bounded<Main>(handle_queue_capacity);
        rt::CancellationToken kill_token;
        ZV_CO_TRY(auto program, service_executable());
        std::string name(Kind::name);
        ZV_INFO(detail::handle_target, "Spawning service '{}' with IPC channel {}", name, registered.channel.id());
        ipc::IpcPort port { manager.name(), registered.channel.id() };
        ZV_CO_TRY(auto child, ipc::ChildProcess::spawn(program, service_arguments(name, port, Kind::enable_gpu)));
        auto pid = static_cast<std::uint32_t>(child.pid());

        ZV_CO_TRY(auto encoded, PayloadCodec<Args>::encode(args));
        ipc::MainIpcMessage arguments = ipc::envelope::Args { std::move(encoded) };
        ZV_CO_TRY_VOID(co_await registered.channel.send(std::move(arguments)));

        // Subscribed before the actor starts: no status change can be missed.
        auto [statuses, status_receiver] = rt::broadcast<ServiceStatus>(status_capacity);
        rt::CancellationToken terminating;
        rt::CancellationToken exited;
        auto executor = co_await asio::this_coro::executor;
        auto exit = child.watch_exit(executor);
        rt::spawn(executor, "service-pump",
            pump(Pump { std::move(child), std::move(exit), kill_token, terminating, exited,
                std::move(registered.incoming), std::move(outgoing_receiver), name, std::move(statuses),
                std::move(incoming_sender), registered.channel, pid }));
        detail::Control control { detail::prefix(name, pid), std::move(registered.channel), std::move(kill_token),
            std::move(terminating), std::move(status_receiver), ServiceStatus {} };
        co_return ServiceHandle(std::move(executor), std::move(control), std::move(outgoing_sender),
            std::move(incoming_receiver), std::move(exited), pid);
    }

    // The receiver of the service's messages; taken once.
    asio::awaitable<Result<rt::Receiver<Service>>> take_receiver()
    {
        m_control.refresh();
        if (m_control.status.is_exited())
            co_return Error(m_control.prefix + "service is already terminated");
        if (!m_incoming)
            co_return Error(m_control.prefix + "service receiver is not available");
        auto receiver = std::move(*m_incoming);
        m_incoming.reset();
        co_return receiver;
    }

    // Queues `message` for the service, waiting while 128 are pending. May be
    // called from several tasks at once.
    asio::awaitable<Result<void>> send(Main message)
    {
        if (m_exited.is_cancelled())
            co_return Error(m_control.prefix + "service is already terminated");
        // A copy in this frame: the wait for room needs no field of the handle.
        auto outgoing = m_outgoing;
        auto prefix = m_control.prefix;
        auto sent = co_await outgoing.send(std::move(message));
        if (sent.is_error())
            co_return Error(prefix + "failed to send message to service: SendError { .. }");
        co_return Result<void> {};
    }

    // Sends `Exit` and waits until the service has exited; after `timeout`
    // the kill token fires and the actor kills the process.
    asio::awaitable<void> terminate(rt::Duration timeout) { co_await detail::terminate(m_control, timeout); }

    asio::awaitable<ServiceStatus> status()
    {
        m_control.refresh();
        co_return m_control.status;
    }

    // The status changes published from now on, the exit last; for a task
    // that outlives its use of the handle.
    rt::BroadcastReceiver<ServiceStatus> watch_status() const { return m_control.statuses.resubscribe(); }

    std::uint32_t channel_id() const { return m_control.channel.id(); }

    // The process id the system reported at start (0 if none).
    asio::awaitable<std::uint32_t> pid() { co_return m_pid; }

private:
    ServiceHandle(rt::Executor executor, detail::Control control, rt::Sender<Main> outgoing,
        rt::Receiver<Service> incoming, rt::CancellationToken exited, std::uint32_t pid)
        : m_executor(std::move(executor))
        , m_control(std::move(control))
        , m_outgoing(std::move(outgoing))
        , m_incoming(std::move(incoming))
        , m_exited(std::move(exited))
        , m_pid(pid)
    {
    }

    // Everything the actor owns.
    struct Pump {
        ipc::ChildProcess child;
        detail::ExitReceiver exit;
        rt::CancellationToken kill_token;
        rt::CancellationToken terminating;
        // Cancelled once the exit is published, before the owner's receiver
        // closes.
        rt::CancellationToken exited;
        rt::Receiver<ipc::ServiceIpcMessage> channel_incoming;
        rt::Receiver<Main> outgoing;
        std::string name;
        rt::BroadcastSender<ServiceStatus> statuses;
        rt::Sender<Service> incoming;
        ipc::IpcChannel channel;
        std::uint32_t pid;
    };

    static asio::awaitable<void> pump(Pump p)
    {
        std::string const prefix = detail::prefix(p.name, p.pid);
        std::optional<Result<ipc::ExitStatus>> exit_status;
        bool killed = false;
        auto kill = [&] {
            ZV_WARN(detail::handle_target, "{}termination timed out", prefix);
            detail::log_kill(prefix, p.child);
            killed = true;
        };
        auto watch = [&](auto target, auto value) {
            return detail::send_watching(std::move(target), std::move(value), p.exit, exit_status, p.kill_token);
        };
        for (bool running = true; running;) {
            auto event = co_await rt::select(p.exit, p.kill_token, p.channel_incoming, p.outgoing);
            switch (event.index()) {
            case 0: {
                auto& status = std::get<0>(event);
                exit_status = status ? std::move(status).value() : Result<ipc::ExitStatus>(status.error());
                running = false;
                break;
            }
            case 1:
                kill();
                running = false;
                break;
            case 2: {
                auto& envelope = std::get<2>(event);
                if (!envelope) {
                    ZV_ERROR(detail::handle_target, "{}incoming IPC channel closed", prefix);
                    running = false;
                    break;
                }
                if (std::holds_alternative<ipc::envelope::Register>(*envelope)) {
                    ZV_WARN(detail::handle_target, "{}unexpected message: Register", prefix);
                    break;
                }
                if (std::holds_alternative<ipc::envelope::Ready>(*envelope)) {
                    // Nobody listening (the handle and its drop task gone)
                    // is no fault.
                    (void)p.statuses.send(ServiceStatus { ServiceStatus::Phase::Ready });
                    ZV_DEBUG(detail::handle_target, "{}service is ready", prefix);
                    break;
                }
                auto decoded
                    = PayloadCodec<Service>::decode(std::move(std::get<ipc::envelope::Payload>(*envelope).value));
                if (decoded.is_error()) {
                    ZV_ERROR(detail::handle_target, "{}failed to deserialize incoming ipc message: {}", prefix,
                        json_error_debug(decoded.error()));
                    break;
                }
                auto forwarding = watch(p.incoming, std::move(decoded).value());
                auto outcome = co_await std::move(forwarding);
                if (outcome == detail::SendOutcome::Closed)
                    ZV_ERROR(detail::handle_target, "{}failed to send incoming message to service: SendError {{ .. }}",
                        prefix);
                if (outcome == detail::SendOutcome::Killed)
                    kill();
                running = outcome == detail::SendOutcome::Sent;
                break;
            }
            case 3: {
                // The owner's queue ends only when the owner lets go of the
                // handle, which then asks the service to exit: the planned
                // end of a service (an idle task worker's, every few
                // seconds), not a fault of the channel.
                if constexpr (std::is_same_v<Main, SourceDetectMainMessage>) {
                    ZV_INFO(detail::handle_target, "{}service handle released, waiting for the service to exit", prefix);
                    running = false;
                } else {
                    auto& message = std::get<3>(event);
                    if (!message) {
                        ZV_INFO(detail::handle_target, "{}service handle released, waiting for the service to exit",
                            prefix);
                        running = false;
                        break;
                    }
                    auto encoded = PayloadCodec<Main>::encode(*message);
                    if (encoded.is_error()) {
                        // One message that cannot be written costs only itself.
                        ZV_ERROR(detail::handle_target, "{}failed to serialize outgoing message: {}", prefix,
                            json_error_debug(encoded.error()));
                        break;
                    }
                    ipc::MainIpcMessage envelope = ipc::envelope::Payload { std::move(encoded).value() };
                    auto forwarding = watch(p.channel, std::move(envelope));
                    auto outcome = co_await std::move(forwarding);
                    if (outcome == detail::SendOutcome::Closed)
                        ZV_ERROR(detail::handle_target, "{}failed to send outgoing message to service: {}", prefix,
                            "Failed to send IPC message: channel closed");
                    if (outcome == detail::SendOutcome::Killed)
                        kill();
                    running = outcome == detail::SendOutcome::Sent;
                }
                break;
            }
            }
        }

        p.outgoing.close();
        p.channel_incoming.close();
        // Wait for the end of the process; the kill token still counts.
        while (!exit_status) {
            if (killed) {
                auto status = co_await p.exit.recv();
                exit_status = status ? std::move(status).value() : Result<ipc::ExitStatus>(status.error());
                break;
            }
            auto event = co_await rt::select(p.exit, p.kill_token);
            if (event.index() == 1) {
                kill();
                continue;
            }
            auto& status = std::get<0>(event);
            exit_status = status ? std::move(status).value() : Result<ipc::ExitStatus>(status.error());
        }
        if (exit_status->is_error()) {
            ZV_ERROR(detail::handle_target, "{}unable to wait for child exit status: {}", prefix,
                exit_status->error().to_string());
            co_return;
        }
        auto const& exit = exit_status->value();
        if (!exit.success())
            ZV_ERROR(detail::handle_target, "{}service exited with status: {}", prefix, exit.describe());
        (void)p.statuses.send(ServiceStatus::exited(exit.success(), p.terminating.is_cancelled()));
        p.exited.cancel();
        // Releasing `incoming` (with the frame) is what closes the owner's
        // receiver, after the exit was published.
    }

    rt::Executor m_executor;
    detail::Control m_control;
    rt::Sender<Main> m_outgoing;
    // The owner's receiver until `take_receiver` hands it out.
    std::optional<rt::Receiver<Service>> m_incoming;
    rt::CancellationToken m_exited;
    std::uint32_t m_pid { 0 };
};

}
