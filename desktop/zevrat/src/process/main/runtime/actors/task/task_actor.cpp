/*
 * Carries task updates from the workers to whoever subscribed to a request, and builds the queues,
 * worker pool and manager behind the handle. Subscriptions and updates reach one loop through two
 * bounded queues; only that loop touches the map from request id to broadcast channel, so the map
 * needs no lock. An update with a null payload travels the same queue as the others and ends its
 * request's channel. Cancelling goes straight to the manager and does not pass the loop.
 */
#include "process/main/runtime/actors/task/task_actor.hpp"
#include "process/main/runtime/actors/task/task_spawner.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <unordered_map>

namespace zevrat::process::main::runtime::actors::task {

// Named, not anonymous: unity builds put this file beside others.
namespace task_actor_loop {

    constexpr std::string_view actor_log_target = "zevrat::process::main::runtime::actors::task";

    using Subscriptions = std::unordered_map<TaskRequestId, rt::BroadcastSender<SharedTaskUpdate>>;

    // An id not seen yet is no error: the first ask creates its channel, so a caller can subscribe
    // before the request has sent anything.
    void subscribe(Subscriptions& subscriptions, request::Subscribe asked)
    {
        auto found = subscriptions.find(asked.id);
        if (found == subscriptions.end()) {
            // `first` goes at the end of this block; the first asker gets its receiver from the
            // same `subscribe` call as later ones.
            auto [sender, first] = rt::broadcast<SharedTaskUpdate>(TaskActorHandle::subscription_capacity);
            found = subscriptions.emplace(asked.id, std::move(sender)).first;
        }
        (void)asked.reply.send(found->second.subscribe());
    }

    void forward(Subscriptions& subscriptions, TaskUpdateMessage message)
    {
        if (!message.update) {
            // The end of the request's updates: dropping the only sender
            // closes the channel behind what its receivers have buffered.
            subscriptions.erase(message.id);
            return;
        }
        // Updates nobody has asked for are dropped, not stored: if request 7 sends three and its
        // first subscriber comes after the second was forwarded, it gets the third alone.
        auto found = subscriptions.find(message.id);
        if (found == subscriptions.end())
            return;
        if (!found->second.send(std::move(message.update)))
            ZV_WARN(actor_log_target, "Failed to send task update to subscription");
    }

    asio::awaitable<void> run(rt::Receiver<TaskActorRequest> requests, rt::Receiver<TaskUpdateMessage> updates)
    {
        // Owned by the coroutine, so whichever return ends the loop drops every sender and closes
        // the subscriptions still open.
        Subscriptions subscriptions;
        for (;;) {
            auto event = co_await rt::select(requests, updates);
            if (event.index() == 0) {
                auto& asked = std::get<0>(event);
                if (!asked)
                    co_return; // every handle has gone
                subscribe(subscriptions, std::get<request::Subscribe>(std::move(*asked)));
                continue;
            }
            auto& message = std::get<1>(event);
            if (!message) {
                ZV_DEBUG(actor_log_target, "Task actor updates channel closed");
                co_return;
            }
            forward(subscriptions, std::move(*message));
        }
    }

}

asio::awaitable<rt::BroadcastReceiver<SharedTaskUpdate>> TaskActorHandle::subscribe(TaskRequestId id) const
{
    // Waits for the loop's reply, so once a receiver is returned the channel exists and updates
    // forwarded from then on reach it.
    auto [reply, answer] = rt::oneshot<rt::BroadcastReceiver<SharedTaskUpdate>>();
    TaskActorRequest asked(request::Subscribe { id, std::move(reply) });
    if (co_await m_requests.send(std::move(asked))) {
        auto receiver = co_await answer.recv();
        if (receiver)
            co_return std::move(*receiver);
    }
    // The loop did not answer: `sender` dies on return, so the caller gets a receiver already at
    // its end and needs no separate error case.
    auto [sender, closed] = rt::broadcast<SharedTaskUpdate>(subscription_capacity);
    co_return std::move(closed);
}

asio::awaitable<void> TaskActorHandle::close_subscription(UpdatesSender updates, TaskRequestId id)
{
    // The request's last updates may still wait in the updates queue: the end
    // goes behind them, so subscribers get every update before the end. A
    // queue that is gone took the subscriptions with it.
    TaskUpdateMessage end { id, nullptr };
    (void)co_await updates.send(std::move(end));
}

asio::awaitable<Result<void>> TaskActorHandle::cancel(TaskRequestId id) const
{
    auto manager = m_manager;
    co_return co_await manager.cancel(id);
}

TaskActorHandle TaskActor::spawn(rt::Executor executor, ipc::IpcManager ipc,
    std::span<zevrat::task::TaskDescriptor const> rows, zevrat::tasks::wire::Registries const& registries,
    std::shared_ptr<zevrat::task::TaskResultCache> cache)
{
    // Captures by value, `registries` included although it came by reference, so the factory
    // borrows nothing from this call's arguments.
    auto make_spawner = [executor, ipc, registries](UpdatesSender updates) {
        return std::make_shared<TaskSpawner>(executor, ipc, std::move(updates), registries);
    };
    return spawn_with(executor, make_spawner, std::make_shared<KindTableFilter>(rows), std::move(cache));
}

TaskActorHandle TaskActor::spawn_with(rt::Executor executor, MakeSpawner make_spawner,
    std::shared_ptr<zevrat::task::TaskKindFilter> filter, std::shared_ptr<zevrat::task::TaskResultCache> cache)
{
    auto [updates_sender, updates] = rt::bounded<TaskUpdateMessage>(TaskActorHandle::updates_capacity);
    auto [requests_sender, requests] = rt::bounded<TaskActorRequest>(TaskActorHandle::request_capacity);
    // The spawner needs the updates queue and the manager needs the pool, which fixes the order of
    // these steps.
    auto pool = zevrat::task::ScopedWorker::create(executor, make_spawner(updates_sender), std::move(filter));
    std::vector<std::shared_ptr<zevrat::task::TaskExecutor>> executors { pool };
    auto manager = zevrat::task::TaskManager::spawn(executor, std::move(cache), std::move(executors));
    rt::spawn(executor, "task actor", task_actor_loop::run(std::move(requests), std::move(updates)));
    return TaskActorHandle(std::move(manager), std::move(requests_sender), std::move(updates_sender));
}

}
