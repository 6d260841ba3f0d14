#pragma once

// The scoped worker pool: the executor through which the manager runs every
// request of the main process. Requests wait in one queue ordered by urgency
// (then by arrival); each starts on an idle worker whose scope accepts it, or
// on a new worker from the spawner while the scope holds fewer than the
// request's `max_concurrency` workers and the pool fewer than 8. A poisonous
// request always gets a new worker. Workers idle for more than 1 s are
// dropped.
//
// One task on the runtime the pool was created on, with a request queue of
// 16 (the handle's requests, and the pool's own tasks reporting a finished run
// or a started worker), the collection tick of 1 s (on that runtime's clock;
// ticks missed while the loop was busy are caught up one after the other) and
// a shutdown token, cancelled when the handle goes. Only that task touches
// the queue of requests and the workers. A dispatch pass runs for each event
// that may let a request start: a new request, a finished run, a started
// worker, a collection that dropped one or follows a failed start; nothing
// polls. Each dispatched request runs in a task of its own, and so does each
// worker's start (which starts a process): the loop goes on meanwhile, but
// runs no further pass until the new worker is in, so passes never overlap.

#include <zevrat/rt/oneshot.hpp>
#include <zevrat/rt/queue.hpp>
#include <zevrat/rt/runtime.hpp>
#include <zevrat/task/manager.hpp>

namespace zevrat::task {

class TaskWorker {
public:
    virtual ~TaskWorker() = default;
    virtual std::string name() const = 0;
    virtual bool accepts(TaskRequest const& request) const = 0;
    virtual asio::awaitable<bool> is_busy() = 0;
    virtual asio::awaitable<rt::TimePoint> last_active() = 0;
    virtual asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) = 0;
    virtual asio::awaitable<Result<void>> cancel(TaskRequestId id) = 0;
};

class TaskWorkerSpawner {
public:
    virtual ~TaskWorkerSpawner() = default;
    virtual asio::awaitable<Result<std::shared_ptr<TaskWorker>>> spawn_worker(SharedTaskRequest request) = 0;
};

class TaskKindFilter {
public:
    virtual ~TaskKindFilter() = default;
    virtual bool accepts(std::string_view kind) const = 0;
};

class ScopedWorker final : public TaskExecutor {
public:
    static constexpr std::size_t max_workers = 8;
    static constexpr rt::Duration tick_period = std::chrono::seconds(1);
    static constexpr rt::Duration inactivity_period = std::chrono::seconds(1);

    // Starts the pool's loop on `executor`. Dropping the pool ends the loop;
    // requests already running finish on their workers.
    static std::shared_ptr<ScopedWorker> create(
        rt::Executor executor, std::shared_ptr<TaskWorkerSpawner> spawner, std::shared_ptr<TaskKindFilter> filter);
    ~ScopedWorker() override;

    bool accepts(std::string_view kind) const override;
    asio::awaitable<TaskOutcome> execute(SharedTaskRequest request) override;
    // Raises a queued request's place; never lowers it. Always succeeds.
    asio::awaitable<std::optional<TaskError>> set_priority(TaskRequestId id, TaskPriority priority) override;
    // Cancels the entries of `id`: a running one through its worker, a queued
    // one once it starts. Always succeeds.
    asio::awaitable<Result<void>> cancel(TaskRequestId id) override;

    // The loop's requests; the handle's wait for their answer.
    struct Execute {
        SharedTaskRequest request;
        rt::OneshotSender<TaskOutcome> reply;
    };
    struct SetPriority {
        TaskRequestId id = 0;
        TaskPriority priority = TaskPriority::Normal;
        rt::OneshotSender<std::monostate> reply;
    };
    struct Cancel {
        TaskRequestId id = 0;
        rt::OneshotSender<std::monostate> reply;
    };
    // From the pool's own tasks, naming the queue entry by its serial
    // number: its run has delivered its outcome; a worker started for it (or
    // failed to start).
    struct Finished {
        std::uint64_t entry = 0;
    };
    struct Spawned {
        std::uint64_t entry = 0;
        Result<std::shared_ptr<TaskWorker>> worker;
    };
    using Request = std::variant<Execute, SetPriority, Cancel, Finished, Spawned>;
    static constexpr std::size_t request_capacity = 16;

private:
    ScopedWorker() = default;

    std::shared_ptr<TaskKindFilter> m_filter;
    // Sending does not change the handle.
    mutable rt::Sender<Request> m_requests;
    rt::CancellationToken m_shutdown;
};

}
