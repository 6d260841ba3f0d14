#pragma once

// The context a benchmark runs a task's body in: its progress dropped, never
// cancelled. Header-only; a bench includes it by its path relative to its own
// folder.

#include <zevrat/task/task.hpp>

namespace zevrat::bench {

class QuietContext final : public task::TaskContext {
public:
    rt::CancellationToken cancellation() const override { return m_token; }
    asio::awaitable<Result<void>> send_update(task::SharedTaskUpdate) override { co_return Result<void> {}; }

private:
    rt::CancellationToken m_token;
};

}
