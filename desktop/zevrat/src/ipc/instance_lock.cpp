#include "ipc/instance_lock.hpp"

#include <mutex>
#include <set>
#include <utility>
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

InstanceLock::InstanceLock(platform::FileLock lock)
    : m_lock(std::move(lock))
{
    std::lock_guard guard(held_mutex);
    held_paths().insert(m_lock->path());
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_lock(std::exchange(other.m_lock, std::nullopt))
{
}

InstanceLock::~InstanceLock()
{
    if (!m_lock)
        return;
    std::lock_guard guard(held_mutex);
    held_paths().erase(m_lock->path());
    // The file lock itself goes with m_lock.
}

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(
    std::filesystem::path const& folder, std::string const& name, platform::LockStep* failed_step)
{
    ZV_TRY(auto lock, platform::FileLock::try_lock(folder / (name + ".lock"), failed_step));
    if (!lock)
        return std::optional<InstanceLock>();
    return std::optional<InstanceLock>(InstanceLock(std::move(*lock)));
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
