#pragma once

// A flag another thread raises to wake a thread that waits for input on a
// handle of its own (an X connection, a device): the waiter sleeps until the
// handle has input or the flag is raised, whichever comes first.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

namespace zevrat::platform {

class WakeEvent {
public:
    static Result<WakeEvent> create();

    // Raises the flag; it stays raised. Any thread may call it.
    void raise() const;

    enum class Woken { Input, Raised };
    // Blocks until `handle` is readable (Input) or the flag is raised
    // (Raised, which wins when both hold).
    Result<Woken> wait_with(NativeHandle handle) const;

private:
    explicit WakeEvent(OwnedHandle handle)
        : m_handle(std::move(handle))
    {
    }
    OwnedHandle m_handle;
};

}
