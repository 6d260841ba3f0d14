/*
 * Puts one scripted worker behind a task actor, so a test can steer what the actor sees of a task.
 * `spawn_over` gives the worker the actor's updates channel and a spawner that hands out that same
 * worker, so the test's own pointer reaches the script and outcome the run uses and the requests
 * it records.
 */
#pragma once

// A task worker the export tests script: it sends its updates, then answers
// with its outcome, or, without one, waits until the request is cancelled.

#include "process/main/runtime/actors/task/task_actor.hpp"

#include <zevrat/tasks/table.hpp>

#include <optional>
#include <vector>

namespace zevrat::testing::exports {

using process::main::runtime::actors::task::TaskActor;
using process::main::runtime::actors::task::TaskActorHandle;
using zevrat::task::SharedTaskRequest;
using zevrat::task::TaskError;
using zevrat::task::TaskOutcome;

// Sends its updates, then answers with its outcome, or waits for a cancel.
struct Worker : zevrat::task::TaskWorker {
    process::main::runtime::actors::task::UpdatesSender updates;
    std::vector<zevrat::task::SharedTaskUpdate> script;
    std::optional<TaskOutcome> outcome;
    std::vector<SharedTaskRequest> requests; // as they came
    // Shared by all requests and not reset here, so a cancel also reaches later ones.
    rt::CancellationToken cancelled;
    bool busy = false;
    std::string name() const override { return "[fake export worker]"; }
    bool accepts(zevrat::task::TaskRequest const&) const override { return true; }
    asio::awaitable<bool> is_busy() override { co_return busy; }
    asio::awaitable<rt::TimePoint> last_active() override { co_return co_await rt::now(); }
    asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) override
    {
        busy = true;
        requests.push_back(request);
        for (auto const& update : script) {
            // Each update carries the running request's id, so one script fits any request; the
            // send's result is ignored and the script goes on.
            process::main::runtime::actors::task::TaskUpdateMessage message { request->id, update };
            (void)co_await updates.send(std::move(message));
        }
        if (!outcome)
            co_await cancelled.cancelled();
        busy = false;
        // Read again after the wait: an outcome set meanwhile is the answer, even to a cancelled
        // request.
        if (!outcome)
            co_return TaskError::cancelled();
        co_return *outcome;
    }
    asio::awaitable<Result<void>> cancel(zevrat::task::TaskRequestId) override
    {
        // Only wakes a waiting `execute`, whichever id is given; a run that has its outcome still
        // answers with it.
        cancelled.cancel();
        co_return Result<void> {};
    }
};
struct Spawner : zevrat::task::TaskWorkerSpawner {
    std::shared_ptr<Worker> worker;
    asio::awaitable<Result<std::shared_ptr<zevrat::task::TaskWorker>>> spawn_worker(SharedTaskRequest) override
    {
        // Every spawn shares one worker, so its requests and token carry over.
        co_return std::shared_ptr<zevrat::task::TaskWorker>(worker);
    }
};

// A task actor whose one worker is `worker`.
inline TaskActorHandle spawn_over(rt::Executor executor, std::shared_ptr<Worker> worker)
{
    return TaskActor::spawn_with(
        executor,
        [worker](process::main::runtime::actors::task::UpdatesSender updates) {
            worker->updates = std::move(updates);
            auto spawner = std::make_shared<Spawner>();
            spawner->worker = worker;
            return spawner;
        },
        std::make_shared<process::main::runtime::actors::task::KindTableFilter>(zevrat::tasks::kinds()), nullptr);
}

}
