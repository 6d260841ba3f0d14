#include "process/main/runtime/actors/task/task_spawner.hpp"

#include "service/handle.hpp"
#include "service/kinds.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

namespace zevrat::process::main::runtime::actors::task {

namespace {

    constexpr std::string_view spawner_log_target = "zevrat::process::main::runtime::actors::task::spawner";

    using TaskWorkerHandle = service::ServiceHandle<service::TaskWorkerKind>;

    // Read messages waiting for their worker's loop.
    constexpr std::size_t message_capacity = 32;

    // Owns the service: dropping the last holder asks it to leave.
    class ServiceConnection final : public TaskServiceConnection {
    public:
        explicit ServiceConnection(TaskWorkerHandle handle)
            : m_handle(std::move(handle))
        {
        }
        asio::awaitable<Result<void>> send(worker_messages::MainMessage message) override
        {
            ZV_CO_TRY(auto wire, worker_messages::write_main(message));
            co_return co_await m_handle.send(std::move(wire));
        }
        // A termination with no time to leave is a kill at once; its exit is
        // then followed on the status broadcast, subscribed before it.
        asio::awaitable<bool> kill(rt::Duration timeout) override
        {
            auto statuses = m_handle.watch_status();
            co_await m_handle.terminate(rt::Duration::zero());
            if ((co_await m_handle.status()).is_exited())
                co_return true;
            auto const deadline = co_await rt::now() + timeout;
            for (;;) {
                auto event = co_await rt::select(statuses, rt::Timeout::at(deadline));
                if (event.index() == 1)
                    co_return false;
                auto& next = std::get<0>(event);
                if (auto const* status = std::get_if<service::ServiceStatus>(&next); status && status->is_exited())
                    co_return true;
                if (std::holds_alternative<rt::Closed>(next))
                    co_return true;
            }
        }

    private:
        TaskWorkerHandle m_handle;
    };

    // Moves the service's messages to the worker until either side ends.
    asio::awaitable<void> read_messages(rt::Receiver<service::TaskWorkerServiceMessage> incoming,
        rt::Sender<worker_messages::ServiceMessage> out, zevrat::tasks::wire::Registries registries)
    {
        for (;;) {
            auto message = co_await incoming.recv();
            if (!message)
                co_return;
            auto read = worker_messages::read_service(*message, registries);
            if (!read) {
                ZV_ERROR(spawner_log_target, "Failed to read task worker message: {}", read.error().to_string());
                co_return;
            }
            if (!co_await out.send(std::move(*read)))
                co_return;
        }
    }

}

TaskSpawner::TaskSpawner(
    rt::Executor executor, ipc::IpcManager manager, UpdatesSender updates, zevrat::tasks::wire::Registries const& registries)
    : m_executor(std::move(executor))
    , m_manager(std::move(manager))
    , m_updates(std::move(updates))
    , m_registries(registries)
{
}

asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> TaskSpawner::spawn_worker(SharedTaskRequest request)
{
    ZV_CO_TRY(auto handle, co_await TaskWorkerHandle::spawn(m_manager, service::TaskWorkerArgs {}));
    ZV_CO_TRY(auto incoming, co_await handle.take_receiver());
    auto [sender, receiver] = rt::bounded<worker_messages::ServiceMessage>(message_capacity);
    rt::spawn(m_executor, "task worker messages", read_messages(std::move(incoming), std::move(sender), m_registries));
    auto connection = std::make_shared<ServiceConnection>(std::move(handle));
    std::shared_ptr<zevrat::task::TaskWorker> worker = ProcessTaskWorker::start(
        m_executor, request->args->affinity(), std::move(connection), std::move(receiver), m_updates);
    co_return worker;
}

}
