#pragma once

// The V4L2 calls the camera code shares: an ioctl that retries on EINTR, and
// an owned file descriptor of a device node.

#include <zevrat/base/result.hpp>

#include <cerrno>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zevrat::capture::v4l2 {

template<typename T> int call(int fd, unsigned long request, T* argument)
{
    int result;
    do
        result = ::ioctl(fd, request, argument);
    while (result < 0 && errno == EINTR);
    return result;
}

class DeviceFd {
public:
    // Opens `node` for reading and writing, without blocking on reads.
    static Result<DeviceFd> open(std::string const& node)
    {
        int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Error::from_errno("Failed to open " + node, errno);
        return DeviceFd(fd);
    }
    DeviceFd(DeviceFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    DeviceFd& operator=(DeviceFd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~DeviceFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    explicit DeviceFd(int fd)
        : m_fd(fd)
    {
    }
    int m_fd;
};

}
