#include <zevrat/platform/parent_watch.hpp>

#include "pidfd_linux.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    using linux_detail::pidfd_open;

    void watch(int parent_fd, int stop_fd, std::function<void()> const& on_start,
        std::function<void()> const& on_parent_end)
    {
        if (on_start)
            on_start();
        pollfd fds[2] = { { parent_fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
        for (;;) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[1].revents & POLLIN))
                return;
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                on_parent_end();
                return;
            }
        }
    }

}

Result<std::unique_ptr<ParentWatch>> ParentWatch::start(
    std::function<void()> on_start, std::function<void()> on_parent_end)
{
    pid_t parent = ::getppid();
    OwnedHandle parent_fd(pidfd_open(parent));
    if (!parent_fd.valid() && errno != ESRCH)
        return Error::from_errno("Failed to watch the parent process", errno);
    // Between getppid and pidfd_open the parent may have died and its pid been
    // reused; a parent id that is still the same afterwards proves the
    // descriptor names the parent. A parent id of 1 means the parent died
    // before this process looked: it was handed over to init.
    if (!parent_fd.valid() || parent == 1 || ::getppid() != parent) {
        on_parent_end();
        return std::make_unique<ParentWatch>(OwnedHandle(), OwnedHandle());
    }
    OwnedHandle stop_fd(::eventfd(0, EFD_CLOEXEC));
    if (!stop_fd.valid())
        return Error::from_errno("Failed to watch the parent process", errno);

    auto watcher = std::make_unique<ParentWatch>(std::move(parent_fd), std::move(stop_fd));
    try {
        watcher->m_thread = std::thread(watch, watcher->m_parent.get(), watcher->m_stop.get(), std::move(on_start),
            std::move(on_parent_end));
    } catch (std::system_error const& error) {
        return Error(fmt::format("Failed to watch the parent process: {}", error.what()));
    }
    return watcher;
}

ParentWatch::~ParentWatch()
{
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(m_stop.get(), &one, sizeof(one));
        m_thread.join();
    }
}

Result<void> kill_with_parent()
{
    pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return Error::from_errno("Failed to ask for the parent-death signal", errno);
    if (parent == 1 || ::getppid() != parent)
        ::raise(SIGKILL); // the parent died before the signal was armed
    return {};
}

}
