#pragma once

// The per-io_context state of the runtime layer: its clock and its pool for
// blocking work. A `Runtime` installs one when it is built; an io_context that
// no `Runtime` owns gets a default one (system clock, a small pool made on
// first use) the first time it is asked.

#include <zevrat/rt/clock.hpp>

#include <asio/defer.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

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

class RuntimeService : public asio::execution_context::service {
public:
    using key_type = RuntimeService;
    static inline asio::execution_context::id id;

    explicit RuntimeService(asio::execution_context& context)
        : RuntimeService(context, Clock::system(), nullptr)
    {
    }
    RuntimeService(asio::execution_context& context, Clock clock, std::shared_ptr<BlockingPool> pool)
        : asio::execution_context::service(context)
        , m_clock(std::move(clock))
        , m_pool(std::move(pool))
    {
    }
    ~RuntimeService() override;

    Clock const& clock() const { return m_clock; }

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
    std::mutex m_parked_mutex;
    TaskWaiter* m_parked_head = nullptr;
};

RuntimeService& runtime_service(Executor const& executor);

template<typename Handler> class ParkedHandlerOf final : public ParkedHandler {
public:
    ParkedHandlerOf(Executor executor, Handler handler)
        : m_executor(std::move(executor))
        , m_handler(std::move(handler))
    {
    }
    // A continuation of the notifying step: on a worker of the same runtime
    // the woken task runs right after that step ends (where the value it waits
    // for is still in the cache) instead of waking another worker thread per
    // message. Until that step ends no other worker can take it, so a step
    // must not block or run long after waking others (every step of this
    // runtime is short; blocking calls belong on threads outside it). From
    // any other thread it is queued and a worker is woken as usual.
    void post() override { asio::defer(m_executor, std::move(m_handler)); }

private:
    Executor m_executor;
    Handler m_handler;
};

}
