#include "runtime_service.hpp"

#include <zevrat/base/check.hpp>
#include <zevrat/platform/random.hpp>
#include <zevrat/platform/thread_name.hpp>
#include <zevrat/rt/runtime.hpp>

#include <asio/defer.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

namespace zevrat::rt {

namespace detail {

    class ManualTime {
    public:
        explicit ManualTime(TimePoint start)
            : m_now(start)
        {
        }

        TimePoint now()
        {
            std::lock_guard lock(m_mutex);
            return m_now;
        }

        // Registers `waiter` for `deadline`; a deadline already reached notifies at once.
        void add(TaskWaiter& waiter, TimePoint deadline)
        {
            std::lock_guard lock(m_mutex);
            if (deadline <= m_now) {
                waiter.notify(Wake::Home);
                return;
            }
            m_timers.emplace(deadline, &waiter);
        }

        void remove(TaskWaiter& waiter, TimePoint deadline)
        {
            std::lock_guard lock(m_mutex);
            auto [first, last] = m_timers.equal_range(deadline);
            for (auto it = first; it != last; ++it) {
                if (it->second == &waiter) {
                    m_timers.erase(it);
                    return;
                }
            }
        }

        void advance_to(TimePoint target)
        {
            std::lock_guard lock(m_mutex);
            while (!m_timers.empty() && m_timers.begin()->first <= target) {
                auto it = m_timers.begin();
                m_now = std::max(m_now, it->first);
                TaskWaiter* waiter = it->second;
                m_timers.erase(it);
                waiter->notify(Wake::Home);
            }
            m_now = std::max(m_now, target);
        }

        bool advance_to_next()
        {
            TimePoint next;
            {
                std::lock_guard lock(m_mutex);
                if (m_timers.empty())
                    return false;
                next = m_timers.begin()->first;
            }
            advance_to(next);
            return true;
        }

        std::size_t pending()
        {
            std::lock_guard lock(m_mutex);
            return m_timers.size();
        }

    private:
        std::mutex m_mutex;
        TimePoint m_now;
        std::multimap<TimePoint, TaskWaiter*> m_timers;
    };

    void BlockingPool::submit(std::function<std::function<void()>()> job)
    {
        m_in_flight.fetch_add(1, std::memory_order_acq_rel);
        asio::post(m_pool, [this, job = std::move(job)] {
            auto deliver = job();
            // The outcome is queued on the runtime before the job stops
            // counting as running: a current-thread runtime with a manual
            // clock that sees no job running then also sees the outcome and
            // runs it before it moves time.
            deliver();
            m_in_flight.fetch_sub(1, std::memory_order_acq_rel);
            // A driver may wait for work because this job was running, and an
            // outcome whose task is gone queues nothing.
            if (m_on_finished)
                m_on_finished();
        });
    }

    void submit_blocking(Executor const& executor, std::function<std::function<void()>()> job)
    {
        runtime_service(executor).pool()->submit(std::move(job));
    }

    asio::awaitable<void> run_blocking(std::shared_ptr<BlockingJob> job)
    {
        auto [sender, receiver] = oneshot<std::exception_ptr>();
        auto executor = co_await asio::this_coro::executor;
        submit_blocking(executor,
            [job = std::move(job), sender = std::make_shared<OneshotSender<std::exception_ptr>>(std::move(sender))] {
                std::exception_ptr failure;
                try {
                    job->run();
                } catch (...) {
                    failure = std::current_exception();
                }
                return std::function<void()>([sender, failure] { (void)sender->send(failure); });
            });
        auto outcome = co_await receiver.recv();
        if (!outcome)
            throw std::runtime_error("blocking job was dropped before it ran");
        if (*outcome)
            std::rethrow_exception(*outcome);
    }

    std::string describe_exception(std::exception_ptr const& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (std::exception const& e) {
            return e.what();
        } catch (...) {
            return "unknown exception";
        }
    }

    void log_task_failure(std::string_view name, std::exception_ptr const& failure)
    {
        ZV_ERROR("zevrat::rt", "Task '{}' failed: {}", name, describe_exception(failure));
    }

    asio::awaitable<void> yield_once()
    {
        auto executor = co_await asio::this_coro::executor;
        // A continuation of the running step: it goes behind the tasks already
        // queued on this worker, without waking another one to run it.
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [](auto handler, Executor const& executor) {
                continue_here(executor, runtime_service(executor).workers().get(), std::move(handler));
            },
            asio::use_awaitable, executor);
    }

    std::uint64_t random_seed()
    {
        return platform::random_source().next_u64();
    }

    namespace {
        // Bumped whenever a service goes, so that no thread keeps using a
        // cached pointer to it (a later io_context may reuse the address).
        std::atomic<std::uint64_t> service_generation { 0 };

        struct ServiceCache {
            asio::execution_context* context = nullptr;
            RuntimeService* service = nullptr;
            std::uint64_t generation = 0;
        };
        thread_local ServiceCache service_cache;
    }

    RuntimeService::~RuntimeService()
    {
        service_generation.fetch_add(1, std::memory_order_acq_rel);
    }

    // Looked up on every park: asio's own lookup takes the context's registry
    // lock, so each thread remembers the service of the context it last used,
    // and a worker finds those of its runtime's other workers (whose tasks it
    // runs when it wakes them) in its runtime's list.
    // Never inlined, as the thread-local state it reads (wait.hpp's
    // random_below says why).
    [[gnu::noinline]] RuntimeService& runtime_service(Executor const& executor)
    {
        auto& context = asio::query(executor, asio::execution::context);
        auto generation = service_generation.load(std::memory_order_acquire);
        auto& cache = service_cache;
        if (cache.context == &context && cache.generation == generation)
            return *cache.service;
        RuntimeService* found = nullptr;
        if (auto const* set = current_worker().set) {
            for (auto const& worker : set->workers) {
                if (worker.context == &context)
                    found = worker.service;
            }
        }
        auto& service = found ? *found : asio::use_service<RuntimeService>(context);
        cache = ServiceCache { &context, &service, generation };
        return service;
    }

    void RuntimeService::park(TaskWaiter& waiter)
    {
        std::lock_guard lock(m_parked_mutex);
        waiter.m_parked_prev = nullptr;
        waiter.m_parked_next = m_parked_head;
        if (m_parked_head)
            m_parked_head->m_parked_prev = &waiter;
        m_parked_head = &waiter;
        waiter.m_parked = true;
    }

    void RuntimeService::unpark(TaskWaiter& waiter)
    {
        std::lock_guard lock(m_parked_mutex);
        if (!waiter.m_parked)
            return;
        if (waiter.m_parked_prev)
            waiter.m_parked_prev->m_parked_next = waiter.m_parked_next;
        else
            m_parked_head = waiter.m_parked_next;
        if (waiter.m_parked_next)
            waiter.m_parked_next->m_parked_prev = waiter.m_parked_prev;
        waiter.m_parked_prev = waiter.m_parked_next = nullptr;
        waiter.m_parked = false;
    }

    void RuntimeService::shutdown()
    {
        std::vector<TaskWaiter*> parked;
        {
            std::lock_guard lock(m_parked_mutex);
            for (auto* waiter = m_parked_head; waiter; waiter = waiter->m_parked_next) {
                parked.push_back(waiter);
                waiter->m_parked = false;
            }
            m_parked_head = nullptr;
        }
        // No thread runs this context any more, so no parked task can resume and
        // destroy its waiter meanwhile; a notifier from elsewhere may still race
        // for the handler, hence the waiter's lock.
        for (auto* waiter : parked) {
            std::unique_ptr<ParkedHandler> handler;
            std::lock_guard lock(waiter->m_mutex);
            handler = std::move(waiter->m_handler);
        }
        std::shared_ptr<BlockingPool> pool;
        {
            std::lock_guard lock(m_mutex);
            pool = std::move(m_pool);
        }
        if (pool)
            pool->stop();
    }

    TaskWaiter::TaskWaiter(Executor const& executor)
        : m_executor(executor)
        , m_service(&runtime_service(executor))
    {
    }

    TaskWaiter::~TaskWaiter()
    {
        if (m_manual_time)
            m_manual_time->remove(*this, m_manual_deadline);
        // Only this task and the service's shutdown (on the thread that then
        // destroys this task) change the flag, so it is read without the lock.
        if (m_parked)
            m_service->unpark(*this);
    }

    void TaskWaiter::notify(Wake where)
    {
        // The caller holds the lock of the source that unlinked this waiter (or of
        // the manual clock); the task cannot resume and destroy the waiter before
        // that lock is released, because it unlinks itself under the same lock.
        std::unique_ptr<ParkedHandler> handler;
        {
            std::lock_guard lock(m_mutex);
            if (m_notified)
                return;
            m_notified = true;
            // A wait on a timer may already be armed or about to be: cancel
            // through the core either way.
            if (m_handler)
                handler = std::move(m_handler);
            else if (m_timer) {
                std::lock_guard timer_lock(m_timer->mutex);
                m_timer->cancelled = true;
                m_timer->timer.cancel();
            }
        }
        // Queued once this waiter is no longer touched: from here on the task
        // may run, and end, on another worker.
        if (handler)
            wake(std::move(handler), where);
    }

    asio::awaitable<void> TaskWaiter::wait(std::optional<TimePoint> deadline)
    {
        std::optional<TimePoint> real_deadline;
        if (deadline) {
            Clock const& clock = m_service->clock();
            if (clock.is_manual()) {
                m_manual_time = clock.m_manual;
                m_manual_deadline = *deadline;
                m_manual_time->add(*this, *deadline);
            } else {
                real_deadline = deadline;
                auto core = std::make_shared<TimerCore>(m_executor);
                std::lock_guard lock(m_mutex);
                core->cancelled = m_notified; // a notify that came first still counts
                m_timer = std::move(core);
            }
        }
        if (real_deadline) {
            asio::error_code ignored;
            auto token = asio::redirect_error(asio::use_awaitable, ignored);
            auto initiation = [shared_core = m_timer, shared_executor = m_executor, real_deadline](auto handler) {
                // Once the wait is armed, the task may finish on another thread
                // before the lock is released, destroying `this` and this very
                // function object: work on copies held by this stack frame.
                auto core = shared_core;
                auto executor = shared_executor;
                std::unique_lock lock(core->mutex);
                if (core->cancelled) {
                    lock.unlock();
                    asio::post(executor,
                        [handler = std::move(handler)]() mutable { std::move(handler)(asio::error_code {}); });
                    return;
                }
                core->timer.expires_at(*real_deadline);
                core->timer.async_wait(std::move(handler));
            };
            co_await asio::async_initiate<decltype(token), void(asio::error_code)>(std::move(initiation), token);
        } else {
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this](auto handler) {
                    std::unique_lock lock(m_mutex);
                    if (m_notified) {
                        // Copied first: once the handler is queued, the task
                        // may go on and destroy this waiter.
                        auto executor = m_executor;
                        auto const* workers = m_service->workers().get();
                        lock.unlock();
                        continue_here(executor, workers, std::move(handler));
                        return;
                    }
                    m_handler = std::make_unique<ParkedHandlerOf<decltype(handler)>>(
                        m_executor, m_service->workers().get(), std::move(handler));
                    // Listed under the waiter's lock: a notify cannot post the handler
                    // (and let the task finish) before the listing is complete.
                    m_service->park(*this);
                },
                asio::use_awaitable);
            m_service->unpark(*this);
        }
        if (m_manual_time) {
            m_manual_time->remove(*this, m_manual_deadline);
            m_manual_time.reset();
        }
    }

}

Clock Clock::system()
{
    return Clock(nullptr);
}

Clock Clock::manual()
{
    return Clock(std::make_shared<detail::ManualTime>(std::chrono::steady_clock::now()));
}

TimePoint Clock::now() const
{
    return m_manual ? m_manual->now() : std::chrono::steady_clock::now();
}

void Clock::advance(Duration by) const
{
    ZV_CHECK(m_manual != nullptr);
    m_manual->advance_to(m_manual->now() + by);
}

bool Clock::advance_to_next_deadline() const
{
    ZV_CHECK(m_manual != nullptr);
    return m_manual->advance_to_next();
}

std::size_t Clock::pending_timers() const
{
    ZV_CHECK(m_manual != nullptr);
    return m_manual->pending();
}

Clock clock_of(Executor const& executor)
{
    return detail::runtime_service(executor).clock();
}

asio::awaitable<TimePoint> now()
{
    auto executor = co_await asio::this_coro::executor;
    co_return clock_of(executor).now();
}

asio::awaitable<void> sleep(Duration duration)
{
    auto executor = co_await asio::this_coro::executor;
    co_await sleep_until(clock_of(executor).now() + duration);
}

asio::awaitable<void> yield_now()
{
    co_await detail::yield_once();
}

asio::awaitable<void> sleep_until(TimePoint deadline)
{
    auto executor = co_await asio::this_coro::executor;
    Clock clock = clock_of(executor);
    while (clock.now() < deadline) {
        detail::TaskWaiter waiter(executor);
        co_await waiter.wait(deadline);
    }
}

namespace detail {

    TaskSlot::TaskSlot(std::shared_ptr<WorkerSet> workers)
        : m_workers(std::move(workers))
    {
        if (m_workers)
            m_workers->live_tasks.fetch_add(1, std::memory_order_relaxed);
    }

    TaskSlot::~TaskSlot()
    {
        if (m_workers)
            m_workers->live_tasks.fetch_sub(1, std::memory_order_acq_rel);
    }

    [[gnu::noinline]] WorkerThread& current_worker()
    {
        thread_local WorkerThread worker;
        return worker;
    }

    // A task goes on on its own worker, which is woken if it is idle; there
    // it runs beside the task that woke it (a stream's consumer beside its
    // producer, the readers a released lock lets in beside each other). A
    // task handed its reply by a worker of its runtime waits for the waking
    // step to end instead, and if that step woke it alone, runs on that
    // worker right away (where the reply is still in the cache) with no
    // thread to wake: a request and its reply, and the requests it sends
    // next to the same task, stay on one thread.
    void wake(std::unique_ptr<ParkedHandler> handler, Wake where)
    {
        auto& worker = current_worker();
        if (where == Wake::Home || !handler->workers() || handler->workers() != worker.set) {
            handler->post_home();
            return;
        }
        worker.woken.push_back(std::move(handler));
        if (worker.woken.size() > 1)
            return;
        asio::defer(worker.executor, [] {
            // Taken out before any runs (a task run here may wake others),
            // and the list cleared in place: the next step's wake-up finds
            // its room already made.
            auto& list = current_worker().woken;
            if (list.size() == 1) {
                auto only = std::move(list.front());
                list.clear();
                only->run_here();
                return;
            }
            auto woken = std::move(list);
            list.clear();
            for (auto& each : woken)
                each->post_home();
        });
    }

    Placement place(Executor const& executor)
    {
        auto const& set = runtime_service(executor).workers();
        if (!set || set->workers.size() < 2)
            return { executor, TaskSlot(set) };
        auto turn = set->next.fetch_add(1, std::memory_order_relaxed);
        return { set->workers[turn % set->workers.size()].executor, TaskSlot(set) };
    }

}

// An io_context whose services can be shut down, destroying what is queued and
// parked on it, while it still exists to take what other contexts' shutdowns
// queue on it.
class Runtime::WorkerContext : public asio::io_context {
public:
    // One thread runs each context: asio then skips the locking and wake-ups
    // that several threads sharing its queue would need.
    WorkerContext()
        : asio::io_context(1)
    {
    }
    void shut_down() { shutdown(); }
};

struct Runtime::Threads {
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> workers;
    std::shared_ptr<detail::BlockingPool> blocking;
    std::shared_ptr<detail::WorkerSet> set = std::make_shared<detail::WorkerSet>();
};

Runtime::Runtime(RuntimeOptions options)
    : m_options(std::move(options))
    , m_threads(std::make_unique<Threads>())
{
    unsigned count = 1;
    if (m_options.flavor == Flavor::MultiThread)
        count = std::max(1u, m_options.worker_threads ? m_options.worker_threads : std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i)
        m_contexts.push_back(std::make_unique<WorkerContext>());
    m_executor = m_contexts.front()->get_executor();
}

Result<std::unique_ptr<Runtime>> Runtime::create(RuntimeOptions options)
{
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(options)));
    ZV_TRY_VOID(runtime->start(), "Failed to build the runtime");
    return runtime;
}

Result<void> Runtime::start()
{
    unsigned blocking_threads = std::max(1u, m_options.blocking_threads);
    std::function<void()> on_finished;
    if (m_options.flavor == Flavor::CurrentThread)
        on_finished = [executor = m_executor] { asio::post(executor, [] {}); };
    m_threads->blocking = std::make_shared<detail::BlockingPool>(blocking_threads, std::move(on_finished));
    for (auto& context : m_contexts) {
        auto& service
            = asio::make_service<detail::RuntimeService>(*context, m_options.clock, m_threads->blocking, m_threads->set);
        m_threads->set->workers.push_back({ context.get(), context->get_executor(), &service });
    }
    if (m_options.flavor == Flavor::CurrentThread)
        return {};

    try {
        for (auto& context : m_contexts) {
            m_threads->work.emplace_back(context->get_executor());
            m_threads->workers.emplace_back([&context = *context, set = m_threads->set.get(),
                                                name = m_options.thread_name] {
                platform::set_current_thread_name(name);
                detail::current_worker() = { set, context.get_executor() };
                context.run();
            });
        }
    } catch (std::system_error const& e) {
        return Error::from_errno("Failed to start a runtime worker thread", e.code().value());
    }
    return {};
}

Runtime::~Runtime()
{
    m_threads->work.clear();
    for (auto& context : m_contexts)
        context->stop();
    for (auto& worker : m_threads->workers)
        worker.join();
    // Running blocking jobs finish and deliver to tasks that still exist;
    // queued ones are dropped, which wakes their tasks with an error.
    m_threads->blocking->stop();
    m_threads->blocking.reset();
    drop_tasks();
}

// Destroys every task that has not finished. Destroying a task's frame releases
// what it held, which may queue tasks (or the destruction of their frames) on
// any worker, including one whose queue was already emptied: each context's
// services are shut down again, destroying what is parked and queued there,
// until no task is left. Only then do the contexts go.
void Runtime::drop_tasks()
{
    auto const& live = m_threads->set->live_tasks;
    long left = live.load(std::memory_order_acquire);
    // A task frame held outside the runtime (never the case for a frame only
    // the runtime's queues and parked waiters hold) would keep the count up
    // for good: a few passes that destroy nothing end the wait.
    for (int idle_passes = 0; left > 0 && idle_passes < 3;) {
        for (auto& context : m_contexts)
            context->shut_down();
        long now = live.load(std::memory_order_acquire);
        idle_passes = now == left ? idle_passes + 1 : 0;
        left = now;
    }
    if (left > 0)
        ZV_WARN("zevrat::rt", "{} tasks outlive their runtime", left);
    // What the last destructions queued beyond the tasks themselves.
    for (auto& context : m_contexts)
        context->shut_down();
    m_contexts.clear();
}

void Runtime::drive_until(std::function<bool()> const& finished)
{
    if (m_options.flavor != Flavor::CurrentThread)
        return;
    auto& context = *m_contexts.front();
    context.restart();
    auto work = asio::make_work_guard(context);
    auto const& clock = m_options.clock;
    while (!finished()) {
        // Read before polling: a job that had ended by then had queued its
        // outcome, which this poll runs.
        bool jobs_idle = m_threads->blocking->in_flight() == 0;
        if (context.poll() > 0)
            continue;
        if (finished())
            break;
        if (clock.is_manual() && jobs_idle && clock.advance_to_next_deadline())
            continue;
        context.run_one();
    }
}

}
