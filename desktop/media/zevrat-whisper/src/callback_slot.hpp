#pragma once

// A process-wide place for one shared callback, behind a lock that a callback
// failing inside it poisons (as a thread that dies holding it would). The
// installer waits for the lock; the engine's trampolines only try it, so a run
// never waits for a thread that installs a callback at the same moment.

#include <zevrat/base/result.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zevrat::whisper::detail {

inline constexpr char const* poisoned_lock_text = "poisoned lock: another task failed inside";

template<typename Callback> class CallbackSlot {
public:
    // Replaces the stored callback; the previous one is released after the
    // lock. A poisoned slot keeps its callback and fails with `what` followed
    // by the lock's error.
    zevrat::Result<void> install(std::shared_ptr<Callback const> callback, std::string const& what)
    {
        std::shared_ptr<Callback const> previous;
        {
            std::lock_guard lock(m_mutex);
            if (m_poisoned)
                return zevrat::Error(what + poisoned_lock_text);
            previous = std::exchange(m_callback, std::move(callback));
        }
        return {};
    }

    // Runs `use` on the stored callback when the lock is free, not poisoned
    // and a callback is stored, and says whether it ran. A callback that
    // throws poisons the slot; its call counts as not run.
    template<typename Use> bool try_use(Use&& use)
    {
        std::unique_lock lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_poisoned || !m_callback)
            return false;
        try {
            use(*m_callback);
            return true;
        } catch (...) {
            m_poisoned = true;
            return false;
        }
    }

    // For tests of the slot itself.
    bool poisoned() const
    {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }
    std::mutex& mutex() { return m_mutex; }

private:
    mutable std::mutex m_mutex;
    bool m_poisoned = false;
    std::shared_ptr<Callback const> m_callback;
};

}
