#pragma once

// Per-request gates for fake executors and workers: a run waits until the
// test opens its gate (or cancels it), so tests decide when each run ends.

#include "fake_tasks.hpp"

#include <zevrat/rt/runtime.hpp>
#include <zevrat/rt/select.hpp>

#include <map>
#include <mutex>

namespace zevrat::task::testing {

class Gates {
public:
    // Ends the run of `id` with `outcome` (once it runs, or at once if it does).
    void open(TaskRequestId id, TaskOutcome outcome)
    {
        std::lock_guard lock(m_mutex);
        auto& gate = m_gates[id];
        gate.outcome = std::move(outcome);
        gate.open.cancel();
    }
    void open(TaskRequestId id, int value) { open(id, SharedTaskResult(std::make_shared<NumberResult>(value))); }
    void cancel(TaskRequestId id)
    {
        std::lock_guard lock(m_mutex);
        m_gates[id].cancelled.cancel();
    }

    asio::awaitable<TaskOutcome> wait(TaskRequestId id)
    {
        rt::CancellationToken open, cancelled;
        {
            std::lock_guard lock(m_mutex);
            m_started.push_back(id);
            open = m_gates[id].open;
            cancelled = m_gates[id].cancelled;
        }
        auto event = co_await rt::select(open, cancelled);
        if (event.index() == 1)
            co_return TaskError::cancelled();
        co_return outcome_of(id);
    }

    std::vector<TaskRequestId> started() const
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    TaskOutcome outcome_of(TaskRequestId id)
    {
        std::lock_guard lock(m_mutex);
        return m_gates[id].outcome;
    }

    struct Gate {
        rt::CancellationToken open, cancelled;
        TaskOutcome outcome;
    };
    mutable std::mutex m_mutex;
    std::map<TaskRequestId, Gate> m_gates;
    std::vector<TaskRequestId> m_started;
};

// Lets other tasks run until `done` holds, for at most 5 s of the runtime's
// clock; on a manual clock each sleep passes at once.
template<typename F> asio::awaitable<void> settle_until(F done)
{
    for (int i = 0; i < 5000 && !done(); ++i)
        co_await rt::sleep(std::chrono::milliseconds(1));
}

}
