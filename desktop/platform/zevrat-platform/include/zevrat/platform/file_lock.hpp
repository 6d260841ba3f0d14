#pragma once

// An exclusive advisory lock on a lock file, taken without waiting. The lock
// is held as long as the object lives, and goes with the process however it
// ends. Two owners in one process on the same file exclude each other like
// two processes do.

#include <zevrat/platform/handle.hpp>

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>

namespace zevrat::platform {

class FileLock {
public:
    // Creates `path` (0600) when missing and locks it. Nothing when someone
    // else holds the lock; an error when the file cannot be opened or locked.
    static Result<std::optional<FileLock>> try_lock(std::filesystem::path path);

    std::filesystem::path const& path() const { return m_path; }

private:
    FileLock(std::filesystem::path path, OwnedHandle handle)
        : m_path(std::move(path))
        , m_handle(std::move(handle))
    {
    }
    std::filesystem::path m_path;
    OwnedHandle m_handle; // closing it releases the lock
};

}
