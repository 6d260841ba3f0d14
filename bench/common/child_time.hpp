#pragma once

// Time measurements for the media benchmarks: this process's CPU time, any
// process's from /proc, and the wall and CPU time of a shell command run to its end (its CPU time from
// wait4, so only that child and what it waited for count).

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zevrat::bench {

struct Times {
    double wall { 0.0 };
    double cpu { 0.0 };
    int status { 0 };
};

inline double seconds(timeval const& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// User plus system time of this process so far.
inline double own_cpu()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double wall_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `command` with /bin/sh; `feed`, when given, writes the child's
// standard input and is not counted in the child's CPU time.
template<typename Feed> Times run_timed(std::string const& command, Feed feed)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return { 0, 0, -1 };
    double const start = wall_now();
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[0], 0);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
    feed(pipe_fds[1]);
    ::close(pipe_fds[1]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return { wall_now() - start, seconds(usage.ru_utime) + seconds(usage.ru_stime), status };
}

inline Times run_timed(std::string const& command)
{
    return run_timed(command, [](int) {});
}

// The CPU seconds (user + system) a process has used, from /proc.
inline double process_cpu(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto after = text.rfind(')');
    if (after == std::string::npos)
        return 0;
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(after + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // utime and stime are fields 14 and 15; fields here start at field 3.
    return (std::stod(fields.at(11)) + std::stod(fields.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}
