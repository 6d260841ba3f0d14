#pragma once

// The per-user single-instance lock: an exclusive lock on a lock file in the
// `ipc` folder, one per execution scope. The lock lives as long as the object
// (and goes with the process, however it ends). A process that holds a lock
// records it, so code of the same process (the listener replacing a stale
// socket) can tell "held by us" from "held by another instance".

#include <zevrat/base/result.hpp>
#include <zevrat/platform/file_lock.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::ipc {

class InstanceLock {
public:
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

    // Takes the lock `<folder>/<name>.lock` without waiting. Nothing when
    // another process holds it; an error when the file cannot be opened or
    // locked, and then `failed_step`, when given, tells which.
    static Result<std::optional<InstanceLock>> try_acquire(std::filesystem::path const& folder,
        std::string const& name, platform::LockStep* failed_step = nullptr);

    // True when this process holds that lock, or takes it now (the returned
    // lock is then kept for the rest of the process). False when another
    // process holds it.
    static Result<bool> acquire_or_reuse(std::filesystem::path const& folder, std::string const& name);

    std::filesystem::path const& path() const { return m_lock->path(); }

private:
    explicit InstanceLock(platform::FileLock lock);
    std::optional<platform::FileLock> m_lock; // empty once moved from

};

}
