#pragma once

// Process file descriptors, private to the Linux sources of this library.
// Called through syscall(2): the C library's wrappers are not declared for C++
// on every system we build on.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace zevrat::platform::linux_detail {

inline int pidfd_open(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

inline int pidfd_send_signal(int pidfd, int signal)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

}
