#pragma once

// The scoped worker pool: the executor through which the manager runs every
// request of the main process. Requests wait in one queue ordered by urgency
// (then by arrival); each starts on an idle worker whose scope accepts it, or
// on a new worker from the spawner while the scope holds fewer than the
// request's `max_concurrency` workers and the pool fewer than 8. A poisonous
// request always gets a new worker. Workers idle for more than 1 s are
// dropped. Both ticks (dispatch and collection, 1 s each) run on the clock of
// the runtime the pool was created on; ticks missed while the loop was busy
// are caught up one after the other.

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

    struct Entry {
        rt::OneshotSender<TaskOutcome> result_sender;
        SharedTaskRequest request;
        rt::CancellationToken cancel_token;
        bool started = false;
        TaskPriority priority;
    };
    struct Queue {
        rt::Mutex<std::vector<std::shared_ptr<Entry>>> entries;
    };
    struct Notify { };

private:
    ScopedWorker() = default;

    std::shared_ptr<TaskKindFilter> m_filter;
    std::shared_ptr<Queue> m_queue;
    rt::Sender<Notify> m_notify;
    rt::CancellationToken m_shutdown;
};

}
