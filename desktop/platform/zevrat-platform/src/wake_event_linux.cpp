/*
 * Lets one thread wake another that is waiting for input, through an eventfd. raise() adds to its
 * counter, and wait_with() polls it beside the caller's handle until one of them has something to
 * report, the time is up or poll fails. Nothing here reads the counter back, so an event once
 * raised stays raised and later waits on it return Raised at once.
 */
#include <zevrat/platform/wake_event.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zevrat::platform {

Result<WakeEvent> WakeEvent::create()
{
    // Non-blocking, so that raise() on a full counter fails instead of hanging; the event is
    // already raised by then.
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

Result<WakeEvent::Woken> WakeEvent::wait_with(NativeHandle handle, std::optional<std::chrono::milliseconds> timeout) const
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> until;
    // A fixed end time keeps repeated signals from stretching the wait. A negative timeout counts
    // as zero, and none at all leaves poll's -1, which waits without limit.
    if (timeout)
        until = Clock::now() + std::max(*timeout, std::chrono::milliseconds(0));
    pollfd fds[2] = { { m_handle.get(), POLLIN, 0 }, { handle, POLLIN, 0 } };
    int ready = 0;
    for (;;) {
        int wait = -1;
        if (until) {
            // A signal cuts the wait short: what is left of it is waited again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            wait = static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
        }
        ready = ::poll(fds, 2, wait);
        if (ready >= 0)
            break;
        if (errno != EINTR)
            return Error::from_errno("Failed to wait for input", errno);
    }
    // Checked first, so a raise wins when input is ready too.
    if (fds[0].revents)
        return Woken::Raised;
    if (ready == 0)
        return Woken::TimedOut;
    // Also reached when poll reports a hang-up or an error on the handle; the caller's next read
    // finds out which.
    return Woken::Input;
}

}
