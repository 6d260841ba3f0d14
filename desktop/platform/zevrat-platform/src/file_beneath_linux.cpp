#include <zevrat/platform/file_beneath.hpp>
#include <zevrat/platform/handle.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

Result<std::optional<std::string>> read_file_beneath(std::filesystem::path const& folder, std::span<std::string const> names)
{
    if (names.empty())
        return std::optional<std::string>();
    for (auto const& name : names)
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
            || name.find('\0') != std::string::npos)
            return std::optional<std::string>();

    OwnedHandle current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return Error::from_errno(fmt::format("cannot open {}", folder.string()), errno);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        OwnedHandle next(::openat(current.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return std::optional<std::string>();
        current = std::move(next);
    }
    // Non-blocking, so that a FIFO is refused instead of waited on.
    OwnedHandle file(::openat(current.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return std::optional<std::string>();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return Error::from_errno(fmt::format("cannot read {}", names.back()), errno);
    if (!S_ISREG(info.st_mode))
        return std::optional<std::string>();

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        auto got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Error::from_errno(fmt::format("cannot read {}", names.back()), errno);
        if (got == 0)
            return std::optional<std::string>(std::move(bytes));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

}
