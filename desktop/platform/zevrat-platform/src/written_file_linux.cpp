#include <zevrat/platform/written_file.hpp>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

WrittenFile::WrittenFile(OwnedHandle handle, std::filesystem::path path)
    : m_handle(std::move(handle))
    , m_path(std::move(path))
{
}

Result<WrittenFile> WrittenFile::open(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int const error = errno;
        return Error("Cannot watch recording file " + path.string() + ": " + std::strerror(error));
    }
    return WrittenFile(OwnedHandle(fd), path);
}

Result<void> WrittenFile::sync() const
{
    // The data of a file is synced whichever descriptor wrote it; its size
    // goes with it.
    while (::fdatasync(m_handle.get()) != 0) {
        int const error = errno;
        if (error == EINTR)
            continue;
        return Error("Cannot sync recording file " + m_path.string() + ": " + std::strerror(error));
    }
    return {};
}

bool WrittenFile::reachable() const
{
    return where().has_value();
}

std::optional<std::filesystem::path> WrittenFile::where() const
{
    struct stat held {};
    if (::fstat(m_handle.get(), &held) != 0 || held.st_nlink == 0)
        return std::nullopt;
    if (same_file(m_handle.get(), m_path))
        return m_path;
    // The kernel's name for the file follows renames on its file system; on
    // a disk unmounted lazily it is a place inside that disk, which leads
    // elsewhere or nowhere.
    std::error_code code;
    auto now = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(m_handle.get()), code);
    if (code || !now.is_absolute() || !same_file(m_handle.get(), now))
        return std::nullopt;
    return now;
}

bool WrittenFile::removed() const
{
    struct stat held {};
    return ::fstat(m_handle.get(), &held) == 0 && held.st_nlink == 0;
}

std::optional<WrittenFile::Extent> WrittenFile::extent() const
{
    struct stat held {};
    if (::fstat(m_handle.get(), &held) != 0)
        return std::nullopt;
    Extent extent { static_cast<std::uint64_t>(held.st_size), static_cast<std::uint64_t>(held.st_size) };
    // A file system that cannot tell holes answers with the file's end.
    off_t const hole = ::lseek(m_handle.get(), 0, SEEK_HOLE);
    if (hole >= 0 && static_cast<std::uint64_t>(hole) < extent.size)
        extent.data_end = static_cast<std::uint64_t>(hole);
    return extent;
}

bool same_file(NativeHandle handle, std::filesystem::path const& path)
{
    struct stat held {};
    struct stat named {};
    if (::fstat(handle, &held) != 0 || ::stat(path.c_str(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}
