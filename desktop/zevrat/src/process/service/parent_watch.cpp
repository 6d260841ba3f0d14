#include "process/service/parent_watch.hpp"
#include "service/worker_thread.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace zevrat::service {

namespace {

    int pidfd_open(pid_t pid)
    {
        return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    }

}

Result<std::unique_ptr<ParentWatch>> ParentWatch::start(
    std::shared_ptr<std::atomic<bool>> parent_dead, rt::CancellationToken service_end)
{
    pid_t parent = ::getppid();
    int parent_fd = pidfd_open(parent);
    if (parent_fd < 0 && errno != ESRCH)
        return Error::from_errno("Failed to watch the parent process", errno);
    // Between getppid and pidfd_open the parent may have died and its pid been
    // reused; a parent id that is still the same afterwards proves the
    // descriptor names the parent. A parent id of 1 means the parent died
    // before this process looked: it was handed over to init.
    if (parent_fd < 0 || parent == 1 || ::getppid() != parent) {
        if (parent_fd >= 0)
            ::close(parent_fd);
        parent_dead->store(true);
        service_end.cancel();
        return std::unique_ptr<ParentWatch>(new ParentWatch(-1, -1));
    }
    int stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
        int error = errno;
        ::close(parent_fd);
        return Error::from_errno("Failed to watch the parent process", error);
    }

    auto watch = std::unique_ptr<ParentWatch>(new ParentWatch(parent_fd, stop_fd));
    try {
        watch->m_thread = std::thread(
            [parent_fd, stop_fd, parent_dead = std::move(parent_dead), service_end = std::move(service_end)] {
                set_thread_name("parent-watch");
                pollfd fds[2] = { { parent_fd, POLLIN, 0 }, { stop_fd, POLLIN, 0 } };
                for (;;) {
                    int ready = ::poll(fds, 2, -1);
                    if (ready < 0 && errno == EINTR)
                        continue;
                    if (ready < 0 || (fds[1].revents & POLLIN))
                        return;
                    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                        // The flag first: whoever wakes on the token finds it set.
                        parent_dead->store(true);
                        service_end.cancel();
                        return;
                    }
                }
            });
    } catch (std::system_error const& error) {
        return Error(fmt::format("Failed to watch the parent process: {}", error.what()));
    }
    return watch;
}

ParentWatch::~ParentWatch()
{
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        (void)!::write(m_stop_fd, &one, sizeof(one));
        m_thread.join();
    }
    if (m_parent_fd >= 0)
        ::close(m_parent_fd);
    if (m_stop_fd >= 0)
        ::close(m_stop_fd);
}

}
