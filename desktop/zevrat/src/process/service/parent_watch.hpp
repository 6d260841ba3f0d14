#pragma once

// Notices the end of the process that started this service process. When the
// parent ends, the watcher sets the parent-dead flag and then cancels the
// service-end token, so the entry's wait ends and it can report the death
// instead of serving a main process that is gone.

#include <zevrat/base/result.hpp>
#include <zevrat/platform/parent_watch.hpp>
#include <zevrat/rt/cancel.hpp>

#include <atomic>
#include <memory>

namespace zevrat::service {

class ParentWatch {
public:
    // Watches the current parent process from a thread of its own. Fails when
    // the system cannot watch it (no pidfd support); the caller then falls
    // back to the parent-death signal.
    static Result<std::unique_ptr<ParentWatch>> start(
        std::shared_ptr<std::atomic<bool>> parent_dead, rt::CancellationToken service_end);

    // Stops watching; the flag and the token are left as they are.
    ~ParentWatch() = default;
    ParentWatch(ParentWatch const&) = delete;
    ParentWatch& operator=(ParentWatch const&) = delete;

private:
    explicit ParentWatch(std::unique_ptr<platform::ParentWatch> watch)
        : m_watch(std::move(watch))
    {
    }

    std::unique_ptr<platform::ParentWatch> m_watch;
};

}
