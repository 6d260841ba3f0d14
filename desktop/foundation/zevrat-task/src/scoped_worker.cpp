#include <zevrat/base/log.hpp>
#include <zevrat/rt/select.hpp>
#include <zevrat/task/scoped_worker.hpp>

#include <algorithm>

namespace zevrat::task {

namespace {

    constexpr std::string_view pool_log_target = "zevrat_task::executor::scoped_worker";

    using Workers = std::vector<std::shared_ptr<TaskWorker>>;

    struct Loop {
        std::shared_ptr<TaskWorkerSpawner> spawner;
        std::shared_ptr<ScopedWorker::Queue> queue;
        rt::Sender<ScopedWorker::Notify> notify;
        Workers workers;
    };

    asio::awaitable<void> send_result(std::shared_ptr<TaskWorker> worker, SharedTaskRequest request,
        rt::OneshotSender<TaskOutcome> sender, std::shared_ptr<ScopedWorker::Queue> queue,
        rt::Sender<ScopedWorker::Notify> notify, rt::CancellationToken done)
    {
        auto outcome = co_await worker->execute(request);
        if (!sender.send(std::move(outcome)))
            ZV_ERROR(pool_log_target, "Failed to send result to request: {}", request->kind);
        auto notified = co_await notify.send(ScopedWorker::Notify {});
        if (!notified)
            ZV_ERROR(pool_log_target, "Failed to notify worker: {}", request->kind);
        done.cancel();
        auto entries = co_await queue->entries.lock();
        std::erase_if(*entries, [&](auto const& entry) { return entry->request->id == request->id; });
    }

    asio::awaitable<void> watch_cancel(
        std::shared_ptr<TaskWorker> worker, TaskRequestId id, rt::CancellationToken done, rt::CancellationToken cancel)
    {
        auto event = co_await rt::select(done, cancel);
        if (event.index() == 0)
            co_return;
        auto cancelled = co_await worker->cancel(id);
        if (!cancelled)
            ZV_WARN(pool_log_target, "Failed to cancel task worker: {}", cancelled.error().to_string());
    }

    // Starts `entry` on `worker`. Called with the queue locked.
    Result<void> dispatch(Loop& loop, ScopedWorker::Entry& entry, std::shared_ptr<TaskWorker> worker, rt::Executor executor)
    {
        entry.started = true;
        rt::CancellationToken done;
        if (!entry.result_sender)
            return Error("Failed to take result sender from request entry");
        auto sender = std::move(entry.result_sender);
        rt::spawn(executor, "scoped worker result",
            send_result(worker, entry.request, std::move(sender), loop.queue, loop.notify, done));
        rt::spawn(executor, "scoped worker cancel", watch_cancel(worker, entry.request->id, done, entry.cancel_token));
        return {};
    }

    // One dispatch pass: starts at most one entry, the most urgent that can start.
    asio::awaitable<Result<void>> handle_entry(Loop& loop)
    {
        auto executor = co_await asio::this_coro::executor;
        auto entries = co_await loop.queue->entries.lock();
        std::vector<std::shared_ptr<ScopedWorker::Entry>> pending;
        for (auto const& entry : *entries)
            if (!entry->started)
                pending.push_back(entry);
        std::stable_sort(pending.begin(), pending.end(),
            [](auto const& a, auto const& b) { return more_urgent(a->priority, b->priority); });

        for (auto const& entry : pending) {
            TaskRequest const& request = *entry->request;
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
                    co_return dispatch(loop, *entry, worker, executor);
                }
            }
            if (in_scope < request.max_concurrency) {
                if (loop.workers.size() >= ScopedWorker::max_workers)
                    co_return Result<void> {};
                ZV_CO_TRY(auto worker, co_await loop.spawner->spawn_worker(entry->request));
                loop.workers.push_back(worker);
                co_return dispatch(loop, *entry, worker, executor);
            }
        }
        co_return Result<void> {};
    }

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
        loop.workers = std::move(kept);
    }

    asio::awaitable<void> run(Loop loop, rt::Receiver<ScopedWorker::Notify> notifications, rt::CancellationToken shutdown)
    {
        auto start = co_await rt::now();
        auto request_tick = start;
        auto gc_tick = start;
        for (;;) {
            auto event = co_await rt::select(
                notifications, rt::Timeout::at(request_tick), rt::Timeout::at(gc_tick), shutdown);
            if (event.index() == 3)
                break;
            if (event.index() == 0 && !std::get<0>(event))
                break; // cannot happen while the loop holds a sender
            if (event.index() == 2) {
                gc_tick += ScopedWorker::tick_period;
                co_await gc(loop);
                continue;
            }
            if (event.index() == 1)
                request_tick += ScopedWorker::tick_period;
            auto handled = co_await handle_entry(loop);
            if (!handled)
                ZV_ERROR(pool_log_target, "Failed to handle scoped worker request: {}", handled.error().to_string());
        }
    }

}

std::shared_ptr<ScopedWorker> ScopedWorker::create(
    rt::Executor executor, std::shared_ptr<TaskWorkerSpawner> spawner, std::shared_ptr<TaskKindFilter> filter)
{
    std::shared_ptr<ScopedWorker> pool(new ScopedWorker());
    pool->m_filter = std::move(filter);
    pool->m_queue = std::make_shared<Queue>();
    auto [sender, receiver] = rt::bounded<Notify>(8);
    pool->m_notify = sender;
    Loop loop { std::move(spawner), pool->m_queue, std::move(sender), {} };
    rt::spawn(executor, "scoped worker", run(std::move(loop), std::move(receiver), pool->m_shutdown));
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
    auto [sender, receiver] = rt::oneshot<TaskOutcome>();
    {
        auto entries = co_await m_queue->entries.lock();
        auto entry = std::make_shared<Entry>();
        entry->result_sender = std::move(sender);
        entry->request = request;
        entry->priority = request->priority;
        entries->push_back(std::move(entry));
    }
    auto notified = co_await m_notify.send(Notify {});
    if (!notified)
        co_return TaskError::other("Failed to notify worker: channel closed");
    auto outcome = co_await receiver.recv();
    if (!outcome)
        co_return TaskError::other("Failed to receive result from worker: channel closed");
    co_return std::move(outcome).value();
}

asio::awaitable<std::optional<TaskError>> ScopedWorker::set_priority(TaskRequestId id, TaskPriority priority)
{
    auto entries = co_await m_queue->entries.lock();
    for (auto& entry : *entries) {
        if (entry->request->id == id && more_urgent(priority, entry->priority)) {
            entry->priority = priority;
            break;
        }
    }
    co_return std::nullopt;
}

asio::awaitable<Result<void>> ScopedWorker::cancel(TaskRequestId id)
{
    auto entries = co_await m_queue->entries.lock();
    for (auto& entry : *entries)
        if (entry->request->id == id)
            entry->cancel_token.cancel();
    co_return Result<void> {};
}

}
