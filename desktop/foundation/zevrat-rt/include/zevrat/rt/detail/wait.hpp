#pragma once

// The parking machinery under every channel, lock and token of the runtime.
//
// A task that must wait builds a `TaskWaiter` on its own coroutine frame,
// links it into the wait list of each source it waits on (one `WaitLink` per
// source) and suspends on it. A source that becomes ready unlinks the link and
// notifies the waiter, always while it holds its own mutex, so a waiter is never
// touched after its owner has unlinked it. The woken task then polls its sources
// again: a wake-up hands nothing over, which is what keeps `select` lossless.
//
// The suspended task's completion handler is kept in its waiter, and the
// runtime's service lists every parked waiter: destroying a runtime destroys
// parked tasks like any other pending operation, and no handler ever outlives
// the context that must run it. A notifier lets go of the waiter before it
// queues the handler, because from then on the task may run and end on
// another worker.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zevrat::rt {

using Executor = asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

}

namespace zevrat::rt::detail {

class ManualTime;

// Where a task woken by a worker of its runtime goes on (see `wake`): on its
// own worker, or on the waking one (a reply handed over).
enum class Wake {
    Home,
    Follow,
};

}

namespace zevrat::rt {

// Where the reader of a queue or a broadcast goes on when a task of its
// runtime writes to it while it waits: `Home`, on its own worker, beside the
// writer (a stream whose two ends both work); `Follow`, on the writer's
// worker once the writer's step has ended, if that step woke no other task
// (a road of short hand-offs, such as a frame passed from actor to actor,
// which then crosses no thread). A writer outside the runtime always wakes
// the reader on its own worker.
using Wake = detail::Wake;

}

namespace zevrat::rt::detail {

class Notifiable {
public:
    // Called with the mutex of the notifying source held; must not block.
    virtual void notify(Wake wake) = 0;

protected:
    ~Notifiable() = default;
};

class RuntimeService;

struct WorkerSet;

// A parked completion handler with the executor to run it on, type-erased.
class ParkedHandler {
public:
    virtual ~ParkedHandler() = default;
    // The workers of the task's runtime; null outside a runtime.
    virtual WorkerSet const* workers() const = 0;
    // Queues the handler on the task's own worker; consumes it.
    virtual void post_home() = 0;
    // Runs the handler on the calling thread, a worker of the task's runtime;
    // consumes it.
    virtual void run_here() = 0;
};

// Resumes the task of a woken handler (see `Runtime`).
void wake(std::unique_ptr<ParkedHandler> handler, Wake where);

// The waiter of one task for one suspension; lives on the task's frame.
//
// Without a real-time deadline the task's completion handler is parked in the
// waiter and `notify` posts it; the runtime's service lists parked waiters so
// that destroying the runtime destroys their tasks too. With a deadline on the
// system clock the task waits on an asio timer instead, which `notify` cancels.
class TaskWaiter final : public Notifiable {
public:
    explicit TaskWaiter(Executor const& executor);
    ~TaskWaiter();
    TaskWaiter(TaskWaiter const&) = delete;
    TaskWaiter& operator=(TaskWaiter const&) = delete;

    void notify(Wake wake) override;

    // Suspends the calling task until `notify` has been called (possibly
    // before this call) or until `deadline` has passed on the runtime's clock.
    asio::awaitable<void> wait(std::optional<TimePoint> deadline = {});

private:
    friend class ManualTime;
    friend class RuntimeService;

    Executor m_executor;
    RuntimeService* m_service;
    std::mutex m_mutex;
    bool m_notified = false;
    std::unique_ptr<ParkedHandler> m_handler;
    // The timer of a wait with a system-clock deadline. Shared with the
    // initiation, because the timer may fire and the task finish (destroying this
    // waiter) before the initiating thread has let go of the timer's lock.
    struct TimerCore {
        explicit TimerCore(Executor const& executor)
            : timer(executor)
        {
        }
        std::mutex mutex;
        bool cancelled = false;
        asio::steady_timer timer;
    };
    std::shared_ptr<TimerCore> m_timer;
    std::shared_ptr<ManualTime> m_manual_time; // set while registered with a manual clock
    TimePoint m_manual_deadline {};
    // The service's list of parked waiters, guarded by the service's mutex.
    TaskWaiter* m_parked_prev = nullptr;
    TaskWaiter* m_parked_next = nullptr;
    bool m_parked = false;
};

// The waiter of a thread outside any runtime (blocking_send, blocking_recv).
class ThreadWaiter final : public Notifiable {
public:
    void notify(Wake) override
    {
        std::lock_guard lock(m_mutex);
        m_notified = true;
        m_condition.notify_one();
    }

    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_notified; });
        m_notified = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_notified = false;
};

struct WaitLink {
    Notifiable* waiter = nullptr;
    WaitLink* prev = nullptr;
    WaitLink* next = nullptr;
    bool linked = false;
    void* owner = nullptr; // what the link stands for, for lists that need more than a waiter
};

// An intrusive FIFO of links, guarded by the mutex of the source that owns it.
class WaitList {
public:
    bool empty() const { return m_head == nullptr; }
    WaitLink* front() const { return m_head; }

    void push_back(WaitLink& link)
    {
        link.prev = m_tail;
        link.next = nullptr;
        if (m_tail)
            m_tail->next = &link;
        else
            m_head = &link;
        m_tail = &link;
        link.linked = true;
    }

    void remove(WaitLink& link)
    {
        if (!link.linked)
            return;
        if (link.prev)
            link.prev->next = link.next;
        else
            m_head = link.next;
        if (link.next)
            link.next->prev = link.prev;
        else
            m_tail = link.prev;
        link.prev = link.next = nullptr;
        link.linked = false;
    }

    // Unlinks the oldest link and notifies its waiter; false when empty.
    bool notify_one(Wake wake = Wake::Home)
    {
        WaitLink* link = m_head;
        if (!link)
            return false;
        remove(*link);
        link->waiter->notify(wake);
        return true;
    }

    void notify_all(Wake wake = Wake::Home)
    {
        while (notify_one(wake)) { }
    }

private:
    WaitLink* m_head = nullptr;
    WaitLink* m_tail = nullptr;
};

// Runs `on_exit` when a waiting scope ends, including when the task's frame is
// destroyed while it is suspended (runtime shutdown), so no dangling link stays
// in a wait list.
template<typename F> class ScopeExit {
public:
    explicit ScopeExit(F f)
        : m_f(std::move(f))
    {
    }
    ~ScopeExit() { m_f(); }
    ScopeExit(ScopeExit const&) = delete;
    ScopeExit& operator=(ScopeExit const&) = delete;

private:
    F m_f;
};

std::uint64_t random_seed();

// A uniform small random number for the fair start of `select`. Never
// inlined: inlined into a coroutine, clang computes the address of the
// thread-local state once and keeps it across a suspension, so a select that
// resumes on another thread would go on with the first thread's state.
[[gnu::noinline]] inline std::size_t random_below(std::size_t bound)
{
    thread_local std::uint64_t state = 0;
    if (state == 0)
        state = random_seed() | 1;
    // xorshift64*: plenty for picking the first branch of a select.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    std::uint64_t bits = (state * 0x2545F4914F6CDD1DULL) >> 32;
    return static_cast<std::size_t>((bits * bound) >> 32);
}

}
