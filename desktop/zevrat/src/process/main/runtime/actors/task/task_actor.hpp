#pragma once

// The task actor: the main process's entry to the task framework. It owns the
// one task manager (an actor of its own, zevrat/task/manager.hpp), whose only
// executor is the scoped worker pool (another, zevrat/task/scoped_worker.hpp),
// and hands progress updates out per request id.
//
// One task on the main runtime, with a request queue of 16 (subscriptions)
// and the updates queue of 16 that every worker's message loop sends to, and
// no shutdown token: it ends when the last handle goes (the runtime's
// shutdown does not wait for it). Each subscribed request id has a broadcast
// of 16. Only that task touches the subscriptions. The handle only sends: to
// the manager (requests, runs, cancels) and to this actor.
//
// Use a handle in this order: `create_request`; `subscribe` with the new id
// before the run starts, so no update is lost; `run` (in a task of its own
// when the caller goes on meanwhile); `cancel` with the id at any time.

#include "ipc/manager.hpp"

#include <zevrat/rt/broadcast.hpp>
#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/task/scoped_worker.hpp>
#include <zevrat/tasks/wire.hpp>

#include <functional>
#include <variant>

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

namespace request {
    // A receiver of the id's updates sent from now on.
    struct Subscribe {
        TaskRequestId id = 0;
        rt::OneshotSender<rt::BroadcastReceiver<SharedTaskUpdate>> reply;
    };
}
using TaskActorRequest = std::variant<request::Subscribe>;

// Cloneable; every clone reaches the same actors.
class TaskActorHandle {
public:
    static constexpr std::size_t request_capacity = 16;
    static constexpr std::size_t updates_capacity = 16;
    static constexpr std::size_t subscription_capacity = 16;

    template<zevrat::task::TypedTask T>
    asio::awaitable<Result<SharedTaskRequest>> create_request(typename T::Args args, zevrat::task::TaskPriority priority)
    {
        return m_manager.create_request<T>(std::move(args), priority);
    }

    // A receiver of the updates sent after this call. Every subscriber of an
    // id shares its one broadcast; a subscriber more than 16 behind is told
    // it lagged and gets the newest 16. Once the actor has ended, a receiver
    // that is closed at once.
    asio::awaitable<rt::BroadcastReceiver<SharedTaskUpdate>> subscribe(TaskRequestId id) const;

    // The manager's run; whatever it yields, the id's update channel is then
    // closed (its receivers get what is buffered, then the end).
    template<zevrat::task::TypedTask T>
    asio::awaitable<Result<std::shared_ptr<typename T::Result const>>> run(SharedTaskRequest request) const
    {
        auto manager = m_manager;
        auto updates = m_updates;
        auto id = request->id;
        auto result = co_await manager.run<T>(std::move(request));
        co_await close_subscription(std::move(updates), id);
        co_return result;
    }

    // "Task not found: <id>" unless the id is in flight.
    asio::awaitable<Result<void>> cancel(TaskRequestId id) const;

private:
    friend class TaskActor;
    TaskActorHandle(zevrat::task::TaskManager manager, rt::Sender<TaskActorRequest> requests, UpdatesSender updates)
        : m_manager(std::move(manager))
        , m_requests(std::move(requests))
        , m_updates(std::move(updates))
    {
    }
    static asio::awaitable<void> close_subscription(UpdatesSender updates, TaskRequestId id);

    zevrat::task::TaskManager m_manager;
    // Sending does not change the handle; clones share the queues.
    mutable rt::Sender<TaskActorRequest> m_requests;
    mutable UpdatesSender m_updates;
};

class TaskActor {
public:
    // Builds the actor around the worker spawner that `make_spawner` makes
    // from the updates queue's sender, and starts it, the manager and the pool
    // on `executor`. Process workers come from the task spawner; tests give
    // their own.
    using MakeSpawner = std::function<std::shared_ptr<zevrat::task::TaskWorkerSpawner>(UpdatesSender)>;
    // The actor of the main process: process workers started through `ipc`,
    // the kinds of `rows`, the workers' updates and results read with
    // `registries` (which must outlive the actor), results kept in `cache`
    // when there is one.
    static TaskActorHandle spawn(rt::Executor executor, ipc::IpcManager ipc,
        std::span<zevrat::task::TaskDescriptor const> rows, zevrat::tasks::wire::Registries const& registries,
        std::shared_ptr<zevrat::task::TaskResultCache> cache);
    static TaskActorHandle spawn_with(rt::Executor executor, MakeSpawner make_spawner,
        std::shared_ptr<zevrat::task::TaskKindFilter> filter, std::shared_ptr<zevrat::task::TaskResultCache> cache);
};

}
