#pragma once

// Lets a test run as a user bound by file modes when it runs as root.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zevrat::projects_testing {

// Gives up the privilege to read and write what file modes forbid, for this
// thread and the threads it starts, as a user other than root runs: root
// ignores the modes that make a project read-only or a lock file closed to it.
inline bool drop_file_mode_override()
{
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (unsigned cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH }) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
        data[cap / 32].inheritable &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}
