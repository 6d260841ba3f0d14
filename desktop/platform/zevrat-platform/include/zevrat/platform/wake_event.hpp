#pragma once

// A flag another thread raises to wake a thread that waits for input on a
// handle of its own (an X connection, a device): the waiter sleeps until the
// handle has input or the flag is raised, whichever comes first.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <chrono>
#include <optional>

namespace zevrat::platform {

class WakeEvent {
public:
    static Result<WakeEvent> create();

    // Raises the flag; it stays raised. Any thread may call it.
    void raise() const;

    enum class Woken { Input, Raised, TimedOut };
    // Blocks until `handle` is readable (Input), the flag is raised (Raised,
    // which wins when both hold) or `timeout` has passed (TimedOut; without
    // a timeout the wait has no end of its own).
    Result<Woken> wait_with(NativeHandle handle, std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

private:
    explicit WakeEvent(OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }
    OwnedHandle m_handle;
};

}
