#include <zevrat/platform/destination.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    Error not_regular(std::filesystem::path const& path)
    {
        return Error("Recording destination is not a regular file: " + path.string());
    }

}

Result<void> prepare_regular_file(std::filesystem::path const& path)
{
    struct stat seen {};
    if (::stat(path.c_str(), &seen) == 0 && !S_ISREG(seen.st_mode))
        return not_regular(path);
    // The path may change between the look and the open: opened without
    // waiting (a FIFO with no reader fails at once, a device never takes
    // over the terminal), and what was opened is looked at again.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        int const error = errno;
        return Error("Cannot open recording destination " + path.string() + ": " + std::strerror(error));
    }
    struct stat opened {};
    bool const regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    if (!regular)
        return not_regular(path);
    return {};
}

void fail_writes_past_file_size_limit() { (void)std::signal(SIGXFSZ, SIG_IGN); }

}
