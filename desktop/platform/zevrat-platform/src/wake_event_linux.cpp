#include <zevrat/platform/wake_event.hpp>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zevrat::platform {

Result<WakeEvent> WakeEvent::create()
{
    OwnedHandle handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!handle.valid())
        return Error::from_errno("Failed to create a wake event", errno);
    return WakeEvent(std::move(handle));
}

void WakeEvent::raise() const
{
    std::uint64_t one = 1;
    (void)!::write(m_handle.get(), &one, sizeof one);
}

Result<WakeEvent::Woken> WakeEvent::wait_with(NativeHandle handle) const
{
    pollfd fds[2] = { { m_handle.get(), POLLIN, 0 }, { handle, POLLIN, 0 } };
    for (;;) {
        if (::poll(fds, 2, -1) >= 0)
            break;
        if (errno != EINTR)
            return Error::from_errno("Failed to wait for input", errno);
    }
    if (fds[0].revents)
        return Woken::Raised;
    return Woken::Input;
}

}
