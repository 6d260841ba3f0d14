#include "process/main/runtime/actors/task/task_actor.hpp"
#include "process/main/runtime/actors/task/task_spawner.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>

namespace zevrat::process::main::runtime::actors::task {

namespace {

    constexpr std::string_view actor_log_target = "zevrat::process::main::runtime::actors::task";

}

asio::awaitable<rt::BroadcastReceiver<SharedTaskUpdate>> TaskActorHandle::subscribe(TaskRequestId id)
{
    auto shared = m_shared;
    auto subscriptions = co_await shared->subscriptions->lock();
    auto found = subscriptions->find(id);
    if (found == subscriptions->end()) {
        auto [sender, first] = rt::broadcast<SharedTaskUpdate>(subscription_capacity);
        found = subscriptions->emplace(id, std::move(sender)).first;
    }
    co_return found->second.subscribe();
}

asio::awaitable<void> TaskActorHandle::close_subscription(std::shared_ptr<Shared> shared, TaskRequestId id)
{
    // The request's last updates may still wait in the updates queue: the end
    // goes behind them, so subscribers get every update before the end.
    auto sent = co_await shared->updates.send(TaskUpdateMessage { id, nullptr });
    if (sent)
        co_return;
    auto subscriptions = co_await shared->subscriptions->lock();
    subscriptions->erase(id);
}

asio::awaitable<Result<void>> TaskActorHandle::cancel(TaskRequestId id)
{
    auto shared = m_shared;
    co_return co_await shared->manager.cancel(id);
}

TaskActorHandle TaskActor::spawn(rt::Executor executor, ipc::IpcManager ipc,
    std::span<zevrat::task::TaskDescriptor const> rows, service::services::task_worker::Registries const& registries,
    std::shared_ptr<zevrat::task::TaskResultCache> cache)
{
    service::services::task_worker::install_registries(registries);
    auto make_spawner = [executor, ipc](UpdatesSender updates) {
        return std::make_shared<TaskSpawner>(executor, ipc, std::move(updates));
    };
    return spawn_with(executor, make_spawner, std::make_shared<KindTableFilter>(rows), std::move(cache));
}

TaskActorHandle TaskActor::spawn_with(rt::Executor executor, MakeSpawner make_spawner,
    std::shared_ptr<zevrat::task::TaskKindFilter> filter, std::shared_ptr<zevrat::task::TaskResultCache> cache)
{
    auto [sender, receiver] = rt::bounded<TaskUpdateMessage>(TaskActorHandle::updates_capacity);
    auto pool = zevrat::task::ScopedWorker::create(executor, make_spawner(sender), std::move(filter));
    std::vector<std::shared_ptr<zevrat::task::TaskExecutor>> executors { pool };
    TaskActorHandle handle;
    handle.m_shared = std::shared_ptr<TaskActorHandle::Shared>(
        new TaskActorHandle::Shared { zevrat::task::TaskManager(std::move(cache), std::move(executors)),
            std::make_shared<rt::Mutex<TaskActorHandle::Subscriptions>>(), std::move(sender) });
    auto loop = [](rt::Receiver<TaskUpdateMessage> updates,
                    std::shared_ptr<rt::Mutex<TaskActorHandle::Subscriptions>> all) -> asio::awaitable<void> {
        for (;;) {
            auto message = co_await updates.recv();
            if (!message) {
                ZV_DEBUG(actor_log_target, "Task actor updates channel closed");
                co_return;
            }
            auto subscriptions = co_await all->lock();
            if (!message->update) {
                subscriptions->erase(message->id);
                continue;
            }
            auto found = subscriptions->find(message->id);
            if (found == subscriptions->end())
                continue;
            if (!found->second.send(std::move(message->update)))
                ZV_WARN(actor_log_target, "Failed to send task update to subscription");
        }
    };
    rt::spawn(executor, "task actor updates", loop(std::move(receiver), handle.m_shared->subscriptions));
    return handle;
}

}
