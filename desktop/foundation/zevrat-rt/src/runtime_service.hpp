#pragma once

// The per-io_context state of the runtime layer: its clock, its pool for
// blocking work and the workers of its runtime. A `Runtime` installs one in
// each of its io_contexts when it is built; an io_context that no `Runtime`
// owns gets a default one (system clock, a small pool made on first use, no
// other workers) the first time it is asked.

#include <zevrat/rt/clock.hpp>

#include <asio/defer.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zevrat::rt::detail {

class BlockingPool {
public:
    // `on_finished` runs on the pool thread after each job has delivered.
    explicit BlockingPool(unsigned threads, std::function<void()> on_finished = {})
        : m_pool(threads)
        , m_on_finished(std::move(on_finished))
    {
    }
    ~BlockingPool() { stop(); }

    void submit(std::function<std::function<void()>()> job);

    // Lets running jobs finish, drops queued ones and joins the threads.
    void stop()
    {
        m_pool.stop();
        m_pool.join();
    }

    int in_flight() const { return m_in_flight.load(std::memory_order_acquire); }

private:
    asio::thread_pool m_pool;
    std::function<void()> m_on_finished;
    std::atomic<int> m_in_flight { 0 };
};

// The worker io_contexts of one runtime, each run by a thread of its own, and
// the count of its tasks that still exist.
class RuntimeService;
struct WorkerSet {
    struct Worker {
        asio::execution_context const* context;
        Executor executor;
        RuntimeService* service;
    };
    std::vector<Worker> workers;
    std::atomic<unsigned> next { 0 };
    std::atomic<long> live_tasks { 0 };
};

class RuntimeService : public asio::execution_context::service {
public:
    using key_type = RuntimeService;
    static inline asio::execution_context::id id;

    explicit RuntimeService(asio::execution_context& context)
        : RuntimeService(context, Clock::system(), nullptr, nullptr)
    {
    }
    RuntimeService(asio::execution_context& context, Clock clock, std::shared_ptr<BlockingPool> pool,
        std::shared_ptr<WorkerSet> workers)
        : asio::execution_context::service(context)
        , m_clock(std::move(clock))
        , m_pool(std::move(pool))
        , m_workers(std::move(workers))
    {
    }
    ~RuntimeService() override;

    Clock const& clock() const { return m_clock; }
    // Null for an io_context that no `Runtime` owns.
    std::shared_ptr<WorkerSet> const& workers() const { return m_workers; }

    std::shared_ptr<BlockingPool> pool()
    {
        std::lock_guard lock(m_mutex);
        if (!m_pool)
            m_pool = std::make_shared<BlockingPool>(4);
        return m_pool;
    }

    std::shared_ptr<BlockingPool> existing_pool()
    {
        std::lock_guard lock(m_mutex);
        return m_pool;
    }

    // Destroys the handlers of the tasks still parked, which destroys those
    // tasks when the io_context drops their queued destruction; and stops the
    // blocking pool. Runs while the io_context is destroyed, after its threads
    // have stopped.
    void shutdown() override;

    void park(TaskWaiter&);
    void unpark(TaskWaiter&);

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::shared_ptr<BlockingPool> m_pool;
    std::shared_ptr<WorkerSet> m_workers;
    std::mutex m_parked_mutex;
    TaskWaiter* m_parked_head = nullptr;
};

RuntimeService& runtime_service(Executor const& executor);

// The runtime worker the calling thread is, if any, and the tasks its running
// step has woken so far.
struct WorkerThread {
    WorkerSet const* set = nullptr;
    Executor executor;
    std::vector<std::unique_ptr<ParkedHandler>> woken;
};
WorkerThread& current_worker();

// Goes on with a task that is running now (a yield, a wait that was already
// over): on this thread when it is a worker of the task's runtime, else on the
// task's own worker. Wrapped, because asio sends a handler on to the executor
// it names, the task's own worker.
template<typename Handler> void continue_here(Executor const& home, WorkerSet const* workers, Handler handler)
{
    auto& worker = current_worker();
    if (workers && worker.set == workers)
        asio::defer(worker.executor, [handler = std::move(handler)]() mutable { std::move(handler)(); });
    else
        asio::defer(home, std::move(handler));
}

template<typename Handler> class ParkedHandlerOf final : public ParkedHandler {
public:
    ParkedHandlerOf(Executor executor, WorkerSet const* workers, Handler handler)
        : m_executor(std::move(executor))
        , m_workers(workers)
        , m_handler(std::move(handler))
    {
    }
    WorkerSet const* workers() const override { return m_workers; }
    void post_home() override { asio::defer(m_executor, std::move(m_handler)); }
    void run_here() override { std::move(m_handler)(); }

private:
    Executor m_executor;
    WorkerSet const* m_workers;
    Handler m_handler;
};

}
