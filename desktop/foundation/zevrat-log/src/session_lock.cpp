/*
 * Takes the lock on the file "lock" in a session folder, named by path or by an open Folder, and
 * wraps the resulting ByteLock in a SessionLock that owns it and records its mode.
 */
#include <zevrat/log/session_lock.hpp>

namespace zevrat::log {

Result<SessionLock> SessionLock::shared(std::filesystem::path const& session_dir)
{
    ZV_TRY(auto lock, platform::ByteLock::lock_shared(session_dir / "lock"));
    return SessionLock(std::move(lock), Mode::Shared);
}

// Only asks whether the lock is held elsewhere; no SessionLock comes back, so the answer can be
// outdated once it returns.
bool SessionLock::is_held(std::filesystem::path const& session_dir)
{
    return platform::ByteLock::is_held_elsewhere(session_dir / "lock");
}

Result<SessionLock> SessionLock::try_exclusive(std::filesystem::path const& session_dir)
{
    ZV_TRY(auto lock, platform::ByteLock::try_lock_exclusive(session_dir / "lock"));
    return SessionLock(std::move(lock), Mode::Exclusive);
}

Result<SessionLock> SessionLock::shared(platform::Folder const& session_dir)
{
    ZV_TRY(auto lock, platform::ByteLock::lock_shared(session_dir, "lock"));
    return SessionLock(std::move(lock), Mode::Shared);
}

Result<SessionLock> SessionLock::try_exclusive(platform::Folder const& session_dir)
{
    ZV_TRY(auto lock, platform::ByteLock::try_lock_exclusive(session_dir, "lock"));
    return SessionLock(std::move(lock), Mode::Exclusive);
}

}
