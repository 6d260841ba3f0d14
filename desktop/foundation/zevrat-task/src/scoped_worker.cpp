#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/task/scoped_worker.hpp>

#include <algorithm>
#include <utility>

namespace zevrat::task {

// Named, not anonymous: unity builds put this file beside others.
namespace pool_actor {

    constexpr std::string_view pool_log_target = "zevrat_task::executor::scoped_worker";

    using Workers = std::vector<std::shared_ptr<TaskWorker>>;
    using Request = ScopedWorker::Request;

    struct Entry {
        std::uint64_t serial = 0;
        SharedTaskRequest request;
        rt::OneshotSender<TaskOutcome> reply; // taken when the entry starts
        TaskPriority priority;                // only ever raised
        bool started = false;
        bool cancelled = false;
        std::shared_ptr<TaskWorker> worker; // once started
    };

    struct Loop {
        rt::Executor executor;
        std::shared_ptr<TaskWorkerSpawner> spawner;
        // The loop's own sender, copied into the tasks it starts; it keeps the
        // queue open while the loop runs.
        rt::Sender<Request> self;
        std::vector<Entry> entries; // in arrival order
        Workers workers;            // in the order they were spawned
        std::uint64_t last_serial = 0;
        // The entry whose worker is starting; no pass runs meanwhile, and the
        // passes asked for are owed until the worker is in.
        std::optional<std::uint64_t> spawning;
        std::size_t owed_passes = 0;
        // A worker failed to start: the collection tick tries again.
        bool retry = false;
    };

    asio::awaitable<void> run_entry(std::shared_ptr<TaskWorker> worker, SharedTaskRequest request,
        rt::OneshotSender<TaskOutcome> reply, rt::Sender<Request> loop, std::uint64_t serial)
    {
        auto outcome = co_await worker->execute(request);
        if (!reply.send(std::move(outcome)))
            ZV_ERROR(pool_log_target, "Failed to send result to request: {}", request->kind);
        Request finished(ScopedWorker::Finished { serial });
        auto notified = co_await loop.send(std::move(finished));
        if (!notified)
            ZV_ERROR(pool_log_target, "Failed to notify worker: {}", request->kind);
    }

    asio::awaitable<void> cancel_on(std::shared_ptr<TaskWorker> worker, TaskRequestId id)
    {
        auto cancelled = co_await worker->cancel(id);
        if (!cancelled)
            ZV_WARN(pool_log_target, "Failed to cancel task worker: {}", cancelled.error().to_string());
    }

    asio::awaitable<void> spawn_for(
        std::shared_ptr<TaskWorkerSpawner> spawner, SharedTaskRequest request, rt::Sender<Request> loop, std::uint64_t serial)
    {
        auto worker = co_await spawner->spawn_worker(std::move(request));
        Request spawned(ScopedWorker::Spawned { serial, std::move(worker) });
        (void)co_await loop.send(std::move(spawned)); // a loop that has ended drops the worker
    }

    // Starts `entry` on `worker` in a task of its own, and asks the worker to
    // cancel it at once when it was cancelled while queued.
    Result<void> dispatch(Loop& loop, Entry& entry, std::shared_ptr<TaskWorker> worker)
    {
        entry.started = true;
        entry.worker = worker;
        if (!entry.reply)
            return Error("Failed to take result sender from request entry");
        rt::spawn(loop.executor, "scoped worker result",
            run_entry(worker, entry.request, std::move(entry.reply), loop.self, entry.serial));
        if (entry.cancelled)
            rt::spawn(loop.executor, "scoped worker cancel", cancel_on(worker, entry.request->id));
        return {};
    }

    // One dispatch pass: starts at most one entry, the most urgent that can
    // start, or the start of a worker for it.
    asio::awaitable<Result<void>> handle_entry(Loop& loop)
    {
        if (loop.spawning) {
            ++loop.owed_passes;
            co_return Result<void> {};
        }
        std::vector<std::size_t> pending;
        for (std::size_t i = 0; i < loop.entries.size(); ++i)
            if (!loop.entries[i].started)
                pending.push_back(i);
        std::stable_sort(pending.begin(), pending.end(), [&](std::size_t a, std::size_t b) {
            return more_urgent(loop.entries[a].priority, loop.entries[b].priority);
        });

        // Nothing else of the loop runs during the waits below, so the
        // entries and the workers stay as they are.
        for (auto index : pending) {
            auto& entry = loop.entries[index];
            TaskRequest const& request = *entry.request;
            std::size_t in_scope = 0;
            for (auto const& worker : loop.workers)
                if (worker->accepts(request))
                    ++in_scope;
            if (!request.poisonous) {
                for (auto const& worker : loop.workers) {
                    if (!worker->accepts(request))
                        continue;
                    if (co_await worker->is_busy())
                        continue;
                    co_return dispatch(loop, entry, worker);
                }
            }
            if (in_scope < request.max_concurrency) {
                if (loop.workers.size() >= ScopedWorker::max_workers)
                    co_return Result<void> {};
                loop.spawning = entry.serial;
                rt::spawn(loop.executor, "scoped worker spawn", spawn_for(loop.spawner, entry.request, loop.self, entry.serial));
                co_return Result<void> {};
            }
        }
        co_return Result<void> {};
    }

    asio::awaitable<void> pass(Loop& loop)
    {
        auto handled = co_await handle_entry(loop);
        if (!handled)
            ZV_ERROR(pool_log_target, "Failed to handle scoped worker request: {}", handled.error().to_string());
    }

    asio::awaitable<void> spawned(Loop& loop, ScopedWorker::Spawned spawned)
    {
        loop.spawning.reset();
        if (!spawned.worker) {
            // The entry stays queued; the next event or collection tick tries again.
            loop.retry = true;
            ZV_ERROR(pool_log_target, "Failed to handle scoped worker request: {}", spawned.worker.error().to_string());
        } else {
            loop.workers.push_back(spawned.worker.value());
            auto found = std::find_if(loop.entries.begin(), loop.entries.end(),
                [&](Entry const& entry) { return entry.serial == spawned.entry; });
            if (found != loop.entries.end() && !found->started) {
                auto dispatched = dispatch(loop, *found, spawned.worker.value());
                if (!dispatched)
                    ZV_ERROR(pool_log_target, "Failed to handle scoped worker request: {}", dispatched.error().to_string());
            }
        }
        while (loop.owed_passes > 0 && !loop.spawning) {
            --loop.owed_passes;
            co_await pass(loop);
        }
    }

    void cancel(Loop& loop, TaskRequestId id)
    {
        for (auto& entry : loop.entries) {
            if (entry.request->id != id || entry.cancelled)
                continue;
            entry.cancelled = true;
            if (entry.worker)
                rt::spawn(loop.executor, "scoped worker cancel", cancel_on(entry.worker, id));
        }
    }

    void set_priority(Loop& loop, TaskRequestId id, TaskPriority priority)
    {
        for (auto& entry : loop.entries) {
            if (entry.request->id == id && more_urgent(priority, entry.priority)) {
                entry.priority = priority;
                break;
            }
        }
    }

    // Drops the workers idle for too long; then, when that freed a place or a
    // worker failed to start, runs a dispatch pass, since no other event may
    // come to start the requests waiting for one.
    asio::awaitable<void> gc(Loop& loop)
    {
        auto now = co_await rt::now();
        Workers kept;
        for (auto& worker : loop.workers) {
            if (co_await worker->is_busy()) {
                kept.push_back(std::move(worker));
                continue;
            }
            auto last = co_await worker->last_active();
            if (now - last > ScopedWorker::inactivity_period) {
                ZV_DEBUG(pool_log_target, "Dropping task worker after inactivity period {}", worker->name());
                continue;
            }
            kept.push_back(std::move(worker));
        }
        bool dropped = kept.size() < loop.workers.size();
        loop.workers = std::move(kept);
        if (dropped || std::exchange(loop.retry, false))
            co_await pass(loop);
    }

    asio::awaitable<void> handle(Loop& loop, Request request)
    {
        if (auto* execute = std::get_if<ScopedWorker::Execute>(&request)) {
            Entry entry;
            entry.serial = ++loop.last_serial;
            entry.request = std::move(execute->request);
            entry.reply = std::move(execute->reply);
            entry.priority = entry.request->priority;
            loop.entries.push_back(std::move(entry));
            co_await pass(loop);
        } else if (auto* raise = std::get_if<ScopedWorker::SetPriority>(&request)) {
            set_priority(loop, raise->id, raise->priority);
            (void)raise->reply.send(std::monostate {});
        } else if (auto* cancelled = std::get_if<ScopedWorker::Cancel>(&request)) {
            cancel(loop, cancelled->id);
            (void)cancelled->reply.send(std::monostate {});
        } else if (auto* finished = std::get_if<ScopedWorker::Finished>(&request)) {
            std::erase_if(loop.entries, [&](Entry const& entry) { return entry.serial == finished->entry; });
            co_await pass(loop);
        } else {
            co_await spawned(loop, std::get<ScopedWorker::Spawned>(std::move(request)));
        }
    }

    asio::awaitable<void> run(Loop loop, rt::Receiver<Request> requests, rt::CancellationToken shutdown)
    {
        auto gc_tick = co_await rt::now();
        for (;;) {
            auto event = co_await rt::select(requests, rt::Timeout::at(gc_tick), shutdown);
            if (event.index() == 2)
                break;
            if (event.index() == 0) {
                auto& request = std::get<0>(event);
                if (!request)
                    break; // cannot happen while the loop holds a sender
                co_await handle(loop, std::move(*request));
            } else {
                gc_tick += ScopedWorker::tick_period;
                co_await gc(loop);
            }
        }
        // Queued entries go with the loop: their waiters learn that no
        // outcome will come. Running ones finish in their own tasks.
    }

}

std::shared_ptr<ScopedWorker> ScopedWorker::create(
    rt::Executor executor, std::shared_ptr<TaskWorkerSpawner> spawner, std::shared_ptr<TaskKindFilter> filter)
{
    std::shared_ptr<ScopedWorker> pool(new ScopedWorker());
    pool->m_filter = std::move(filter);
    auto [sender, receiver] = rt::bounded<pool_actor::Request>(request_capacity);
    pool->m_requests = sender;
    pool_actor::Loop loop { executor, std::move(spawner), std::move(sender), {}, {}, 0, std::nullopt, 0, false };
    rt::spawn(executor, "scoped worker", pool_actor::run(std::move(loop), std::move(receiver), pool->m_shutdown));
    return pool;
}

ScopedWorker::~ScopedWorker()
{
    m_shutdown.cancel();
}

bool ScopedWorker::accepts(std::string_view kind) const
{
    return m_filter->accepts(kind);
}

asio::awaitable<TaskOutcome> ScopedWorker::execute(SharedTaskRequest request)
{
    auto [reply, answer] = rt::oneshot<TaskOutcome>();
    pool_actor::Request asked(Execute { std::move(request), std::move(reply) });
    auto notified = co_await m_requests.send(std::move(asked));
    if (!notified)
        co_return TaskError::other("Failed to notify worker: channel closed");
    auto outcome = co_await answer.recv();
    if (!outcome)
        co_return TaskError::other("Failed to receive result from worker: channel closed");
    co_return std::move(outcome).value();
}

asio::awaitable<std::optional<TaskError>> ScopedWorker::set_priority(TaskRequestId id, TaskPriority priority)
{
    auto [reply, answer] = rt::oneshot<std::monostate>();
    pool_actor::Request asked(SetPriority { id, priority, std::move(reply) });
    if (co_await m_requests.send(std::move(asked)))
        (void)co_await answer.recv();
    co_return std::nullopt;
}

asio::awaitable<Result<void>> ScopedWorker::cancel(TaskRequestId id)
{
    auto [reply, answer] = rt::oneshot<std::monostate>();
    pool_actor::Request asked(Cancel { id, std::move(reply) });
    if (co_await m_requests.send(std::move(asked)))
        (void)co_await answer.recv();
    co_return Result<void> {};
}

}
