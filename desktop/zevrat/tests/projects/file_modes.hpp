#pragma once

// Lets a test run as a user bound by file modes when it runs as root.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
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

// Whether this process reads a file of its own whose mode lets no one read it.
inline bool overrides_file_modes()
{
    auto const probe = std::filesystem::temp_directory_path() / ("zevrat-mode-probe-" + std::to_string(::getpid()));
    int made = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0000);
    if (made < 0)
        return false;
    ::close(made);
    int const read = ::open(probe.c_str(), O_RDONLY);
    if (read >= 0)
        ::close(read);
    ::unlink(probe.c_str());
    return read >= 0;
}

// Where a test of files closed to the program runs. `Bound`: here, where file
// modes bind this process and every program it starts. `Ran`: root ran the
// test again, whole, without the privilege to override them in its bounding
// set (so that the services it starts have it neither) and checked its
// outcome; this run has nothing more to do. `Overriding`: here, though
// nothing can take the privilege away: rows of files closed to the program
// are left out, as it prints.
enum class FileModes { Bound, Ran, Overriding };

// `role` marks the run started again.
inline FileModes bound_by_file_modes(char const* role)
{
    if (!overrides_file_modes())
        return FileModes::Bound;
    if (std::getenv(role) || ::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
        std::cout << "Files closed to the program left out: this run reads a file whatever its mode\n";
        return FileModes::Overriding;
    }
    auto const self = std::filesystem::read_symlink("/proc/self/exe");
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto const command = std::string(role) + "=1 setpriv --inh-caps -dac_override,-dac_read_search"
        + " --bounding-set -dac_override,-dac_read_search -- \"" + self.string()
        + "\" --gtest_filter=" + test->test_suite_name() + "." + test->name();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return FileModes::Ran;
}

}
