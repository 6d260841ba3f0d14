#include <zevrat/platform/file_lock.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace zevrat::platform {

Result<std::optional<FileLock>> FileLock::try_lock(std::filesystem::path path)
{
    OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file.valid()) {
        int error = errno;
        return Error::from_errno(fmt::format("Failed to open the lock file {}", path.native()), error);
    }
    // flock locks belong to the open file, not the process: a second open of
    // the same file in this process is refused too.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK)
            return std::optional<FileLock>();
        return Error::from_errno(fmt::format("Failed to lock {}", path.native()), error);
    }
    return std::optional<FileLock>(FileLock(std::move(path), std::move(file)));
}

}
