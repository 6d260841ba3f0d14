#pragma once

// The task actor: the main process's entry to the task framework. It owns the
// one task manager, whose only executor is the scoped worker pool, and hands
// progress updates out per request id. It has no request queue: the handle's
// operations run in the caller's task; its only task of its own is the loop
// that moves updates from the shared updates queue (16) to the per-request
// broadcasts (16 each).
//
// Use a handle in this order: `create_request`; `subscribe` with the new id
// before the run starts, so no update is lost; `run` (in a task of its own
// when the caller goes on meanwhile); `cancel` with the id at any time.

#include "ipc/manager.hpp"
#include "service/services/task_worker/wire.hpp"

#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/task/scoped_worker.hpp>

#include <functional>
#include <unordered_map>

namespace zevrat::process::main::runtime::actors::task {

using zevrat::task::SharedTaskRequest;
using zevrat::task::SharedTaskUpdate;
using zevrat::task::TaskRequestId;

// One progress update of one request, as the workers' message loops send it;
// without an update, the end of the request's updates, which `run` queues
// behind them once the manager's run has ended.
struct TaskUpdateMessage {
    TaskRequestId id = 0;
    SharedTaskUpdate update;
};
using UpdatesSender = rt::Sender<TaskUpdateMessage>;

// Accepts the kinds that have a row in the kind table.
class KindTableFilter final : public zevrat::task::TaskKindFilter {
public:
    explicit KindTableFilter(std::span<zevrat::task::TaskDescriptor const> rows)
        : m_rows(rows)
    {
    }
    bool accepts(std::string_view kind) const override { return zevrat::task::find_task_kind(m_rows, kind) != nullptr; }

private:
    std::span<zevrat::task::TaskDescriptor const> m_rows;
};

class TaskActorHandle {
public:
    static constexpr std::size_t updates_capacity = 16;
    static constexpr std::size_t subscription_capacity = 16;

    template<zevrat::task::TypedTask T>
    asio::awaitable<Result<SharedTaskRequest>> create_request(typename T::Args args, zevrat::task::TaskPriority priority)
    {
        return m_shared->manager.create_request<T>(std::move(args), priority);
    }

    // A receiver of the updates sent after this call. Every subscriber of an
    // id shares its one broadcast; a subscriber more than 16 behind is told
    // it lagged and gets the newest 16.
    asio::awaitable<rt::BroadcastReceiver<SharedTaskUpdate>> subscribe(TaskRequestId id);

    // The manager's run; whatever it yields, the id's update channel is then
    // closed (its receivers get what is buffered, then the end).
    template<zevrat::task::TypedTask T>
    asio::awaitable<Result<std::shared_ptr<typename T::Result const>>> run(SharedTaskRequest request)
    {
        auto shared = m_shared;
        auto id = request->id;
        auto result = co_await shared->manager.run<T>(std::move(request));
        co_await close_subscription(shared, id);
        co_return result;
    }

    // "Task not found: <id>" unless the id is in flight.
    asio::awaitable<Result<void>> cancel(TaskRequestId id);

private:
    friend class TaskActor;
    using Subscriptions = std::unordered_map<TaskRequestId, rt::BroadcastSender<SharedTaskUpdate>>;
    struct Shared {
        zevrat::task::TaskManager manager;
        // Shared with the updates loop, which holds nothing else of the actor.
        std::shared_ptr<rt::Mutex<Subscriptions>> subscriptions;
        UpdatesSender updates;
    };
    static asio::awaitable<void> close_subscription(std::shared_ptr<Shared>, TaskRequestId);

    std::shared_ptr<Shared> m_shared;
};

class TaskActor {
public:
    // Builds the actor around the worker spawner that `make_spawner` makes
    // from the updates queue's sender, and starts the updates loop on
    // `executor`. Process workers come from the task spawner; tests give
    // their own.
    using MakeSpawner = std::function<std::shared_ptr<zevrat::task::TaskWorkerSpawner>(UpdatesSender)>;
    // The actor of the main process: process workers started through `ipc`,
    // the kinds of `rows`, results kept in `cache` when there is one. Spawned
    // once at start-up, before any worker, it installs `registries` (which
    // must outlive the process's task-worker messages) as the ones the
    // process reads task values with.
    static TaskActorHandle spawn(rt::Executor executor, ipc::IpcManager ipc,
        std::span<zevrat::task::TaskDescriptor const> rows,
        service::services::task_worker::Registries const& registries,
        std::shared_ptr<zevrat::task::TaskResultCache> cache);
    static TaskActorHandle spawn_with(rt::Executor executor, MakeSpawner make_spawner,
        std::shared_ptr<zevrat::task::TaskKindFilter> filter, std::shared_ptr<zevrat::task::TaskResultCache> cache);
};

}
