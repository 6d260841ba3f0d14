#pragma once

// The clock of a runtime. Every timer of the runtime (`sleep`, `Timeout` in a
// `select`, the deadlines of waiters) reads it, so a test can give a runtime a
// manual clock and make a 5 s time-out or fifty 100 ms polls pass in
// microseconds of real time.

#include <zevrat/rt/detail/wait.hpp>

#include <memory>
#include <optional>

namespace zevrat::rt {

class Clock {
public:
    // The monotonic system clock (std::chrono::steady_clock).
    static Clock system();

    // A virtual clock that starts at the current steady time and moves only
    // when told to: through `advance`, or, on a current-thread runtime, by
    // `Runtime::block_on` jumping to the next deadline whenever every task is
    // waiting and no blocking job runs.
    static Clock manual();

    TimePoint now() const;
    bool is_manual() const { return m_manual != nullptr; }

    // Manual clocks only (a programmer error otherwise). Moves the time forward
    // by `by`, waking every timer whose deadline falls inside in deadline
    // order. Callable from any thread.
    void advance(Duration by) const;

    // Manual clocks only: moves the time to the earliest pending deadline and
    // wakes its timers. False, and no change, when no timer is pending.
    bool advance_to_next_deadline() const;

    // Manual clocks only: the number of timers waiting on this clock.
    std::size_t pending_timers() const;

    bool operator==(Clock const& other) const { return m_manual == other.m_manual; }

private:
    friend class detail::TaskWaiter;
    explicit Clock(std::shared_ptr<detail::ManualTime> manual)
        : m_manual(std::move(manual))
    {
    }
    std::shared_ptr<detail::ManualTime> m_manual;
};

// The clock of the runtime that runs `executor` (the system clock for an
// io_context that no `Runtime` owns).
Clock clock_of(Executor const& executor);

}
