#pragma once

// How a child process notices the end of the process that started it.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <functional>
#include <memory>
#include <thread>

namespace zevrat::platform {

class ParentWatch {
public:
    // Watches the current parent process from a thread of its own, which
    // first runs `on_start` (to name itself, say). When the parent ends,
    // `on_parent_end` runs once on that thread. When the parent has already
    // gone, `on_parent_end` runs on the calling thread before this returns
    // and no thread is started. Fails when the system cannot watch the
    // parent; nothing has been called then.
    static Result<std::unique_ptr<ParentWatch>> start(
        std::function<void()> on_start, std::function<void()> on_parent_end);

    // Stops watching and joins the thread; `on_parent_end` is not called
    // afterwards.
    ~ParentWatch();
    ParentWatch(ParentWatch const&) = delete;
    ParentWatch& operator=(ParentWatch const&) = delete;

    // Made by `start` only (public for std::make_unique).
    ParentWatch(OwnedHandle parent, OwnedHandle stop)
        : m_parent(std::move(parent))
        , m_stop(std::move(stop))
    {
    }

private:
    OwnedHandle m_parent;
    OwnedHandle m_stop;
    std::thread m_thread;
};

// Has the system kill this process when the thread that started it ends (the
// road when the parent cannot be watched). Kills this process at once when
// the parent has already gone. Fails when the system offers no such signal.
Result<void> kill_with_parent();

}
