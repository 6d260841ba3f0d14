#include "process/main/runtime/actors/task/process_worker.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <fmt/format.h>

namespace zevrat::process::main::runtime::actors::task {

namespace {

    constexpr std::string_view worker_log_target = "zevrat::process::main::runtime::actors::task::executor::worker::process";

    using zevrat::task::TaskError;
    using zevrat::task::TaskOutcome;

    // Every waiter gets `Crashed`; the worker answers later requests at once
    // and lets go of its service.
    asio::awaitable<void> finish(std::shared_ptr<ProcessTaskWorker::Shared> shared)
    {
        shared->finished = true;
        {
            std::lock_guard lock(shared->connection_mutex);
            shared->connection.reset();
        }
        auto pending = co_await shared->pending.lock();
        auto waiters = std::move(*pending);
        pending->clear();
        for (auto& [id, sender] : waiters)
            if (!sender.send(TaskError::crashed()))
                ZV_ERROR(worker_log_target, "Failed to handle worker crash: Failed to send task result: {}", id);
    }

    asio::awaitable<void> run(rt::CancellationToken stop, rt::Receiver<worker_messages::ServiceMessage> incoming,
        std::shared_ptr<ProcessTaskWorker::Shared> shared, UpdatesSender updates, std::string name)
    {
        for (;;) {
            auto event = co_await rt::select(stop, incoming);
            if (event.index() == 0)
                co_return;
            auto& message = std::get<1>(event);
            if (!message) {
                ZV_ERROR(worker_log_target, "Process task worker crashed, affinity {}", name);
                break;
            }
            if (auto* update = std::get_if<worker_messages::UpdateMessage>(&*message)) {
                TaskUpdateMessage forwarded { update->id, std::move(update->update) };
                auto sent = co_await updates.send(std::move(forwarded));
                if (!sent)
                    ZV_WARN(worker_log_target, "Failed to send task update: {}", sent.error().to_string());
                continue;
            }
            auto& result = std::get<worker_messages::ResultMessage>(*message);
            rt::OneshotSender<TaskOutcome> waiter;
            {
                auto pending = co_await shared->pending.lock();
                auto found = pending->find(result.id);
                if (found != pending->end()) {
                    waiter = std::move(found->second);
                    pending->erase(found);
                }
            }
            if (!waiter) {
                ZV_WARN(worker_log_target, "Received task result for unknown request ID: {}", result.id);
                continue;
            }
            if (!waiter.send(std::move(result.outcome))) {
                ZV_ERROR(worker_log_target, "Failed to handle task worker message: Failed to send task result: {}", result.id);
                break;
            }
        }
        co_await finish(shared);
    }

}

std::shared_ptr<ProcessTaskWorker> ProcessTaskWorker::start(rt::Executor executor, zevrat::task::TaskAffinity affinity,
    std::shared_ptr<TaskServiceConnection> connection, rt::Receiver<worker_messages::ServiceMessage> incoming,
    UpdatesSender updates)
{
    std::shared_ptr<ProcessTaskWorker> worker(new ProcessTaskWorker());
    worker->m_affinity = std::move(affinity);
    worker->m_shared->connection = std::move(connection);
    worker->m_last_active = std::make_shared<rt::Mutex<rt::TimePoint>>(rt::clock_of(executor).now());
    rt::spawn(executor, "process task worker",
        run(worker->m_stop, std::move(incoming), worker->m_shared, std::move(updates), worker->name()));
    return worker;
}

ProcessTaskWorker::~ProcessTaskWorker()
{
    m_stop.cancel();
}

std::string ProcessTaskWorker::name() const
{
    return "[Process (" + m_affinity.debug() + ")]";
}

bool ProcessTaskWorker::accepts(zevrat::task::TaskRequest const& request) const
{
    return request.args && request.args->affinity() == m_affinity;
}

asio::awaitable<bool> ProcessTaskWorker::is_busy()
{
    co_return !m_execution_lock->try_lock().has_value();
}

asio::awaitable<rt::TimePoint> ProcessTaskWorker::last_active()
{
    auto stamp = co_await m_last_active->lock();
    co_return *stamp;
}

asio::awaitable<TaskOutcome> ProcessTaskWorker::execute(SharedTaskRequest request)
{
    auto execution = co_await m_execution_lock->lock();
    auto shared = m_shared;
    auto last_active = m_last_active;
    // Stamps the activity however this execute ends, also when abandoned.
    struct Stamp {
        std::shared_ptr<rt::Mutex<rt::TimePoint>> last_active;
        rt::Executor executor;
        ~Stamp()
        {
            rt::spawn(executor, "task worker activity", [](std::shared_ptr<rt::Mutex<rt::TimePoint>> at) -> asio::awaitable<void> {
                auto now = co_await rt::now();
                auto stamp = co_await at->lock();
                *stamp = now;
            }(last_active));
        }
    };
    auto executor = co_await asio::this_coro::executor;
    Stamp stamp { last_active, executor };

    if (shared->finished)
        co_return TaskError::crashed();
    auto [sender, receiver] = rt::oneshot<TaskOutcome>();
    {
        auto pending = co_await shared->pending.lock();
        (*pending)[request->id] = std::move(sender);
    }
    std::shared_ptr<TaskServiceConnection> connection;
    {
        std::lock_guard lock(shared->connection_mutex);
        connection = shared->connection;
    }
    if (!connection)
        co_return TaskError::crashed();
    worker_messages::MainMessage message(request);
    auto sent = co_await connection->send(std::move(message));
    if (!sent)
        co_return TaskError::other(sent.error());
    auto outcome = co_await receiver.recv();
    if (!outcome)
        co_return TaskError::other("Failed to receive task result: channel closed");
    co_return std::move(outcome).value();
}

asio::awaitable<Result<void>> ProcessTaskWorker::cancel(TaskRequestId id)
{
    std::shared_ptr<TaskServiceConnection> connection;
    {
        std::lock_guard lock(m_shared->connection_mutex);
        connection = m_shared->connection;
    }
    if (!connection)
        co_return Error("Process task worker has ended");
    worker_messages::MainMessage message(worker_messages::CancelTask { id });
    co_return co_await connection->send(std::move(message));
}

}
