#include "ipc/instance_lock.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace zevrat::ipc {

namespace {

    std::mutex held_mutex;
    std::set<std::filesystem::path>& held_paths()
    {
        static std::set<std::filesystem::path> paths;
        return paths;
    }

}

InstanceLock::InstanceLock(std::filesystem::path path, int fd)
    : m_path(std::move(path))
    , m_fd(fd)
{
    std::lock_guard lock(held_mutex);
    held_paths().insert(m_path);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
{
}

InstanceLock::~InstanceLock()
{
    if (m_fd < 0)
        return;
    {
        std::lock_guard lock(held_mutex);
        held_paths().erase(m_path);
    }
    ::close(m_fd); // releases the flock
}

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(
    std::filesystem::path const& folder, std::string const& name)
{
    auto path = folder / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error::from_errno(fmt::format("Failed to open the lock file {}", path.native()), errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::optional<InstanceLock>();
        return Error::from_errno(fmt::format("Failed to lock {}", path.native()), error);
    }
    return std::optional<InstanceLock>(InstanceLock(std::move(path), fd));
}

Result<bool> InstanceLock::acquire_or_reuse(std::filesystem::path const& folder, std::string const& name)
{
    {
        std::lock_guard lock(held_mutex);
        if (held_paths().contains(folder / (name + ".lock")))
            return true;
    }
    ZV_TRY(auto lock, try_acquire(folder, name));
    if (!lock)
        return false;
    static std::mutex kept_mutex;
    static std::vector<InstanceLock> kept;
    std::lock_guard guard(kept_mutex);
    kept.push_back(std::move(*lock));
    return true;
}

}
