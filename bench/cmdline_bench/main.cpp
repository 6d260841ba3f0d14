// How long a sign-in link's token stays readable in /proc/<pid>/cmdline
// when the program starts with it, as another local user sees it: the
// program is started with a link holding a token of its own, and a reader
// that has given up root for uid 65534 (another user) reads the process's
// command line as fast as it can, until the token is gone from it.
//
//   cmdline_bench [--entry] <program> [runs]
//
// With --entry the program is started as its deep-link entry starts it
// (`env ZEVRAT_DEEP_LINK=<link> <program>`), else with the link as its
// argument.
//
// Prints, for each run, how long after the start the token was last read
// and how many reads held it; then the median and the longest.

#include "../common/bench_main.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cmdline_bench {

struct Run {
    double last_seen_ms = 0;
    int reads_with_token = 0;
};

// Reads the command line of `child` as another user (uid 65534, when this
// runs as root) until the token is gone from it after the exec.
Run read_as_another_user(pid_t child, std::string const& token, char const* program,
    std::chrono::steady_clock::time_point started)
{
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0)
        std::perror("setresuid");
    Run run;
    auto const path = fmt::format("/proc/{}/cmdline", child);
    char buffer[65536];
    bool exec_seen = false;
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            break;
        ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got < 0)
            break;
        std::string text(buffer, static_cast<std::size_t>(got));
        bool const held = text.find(token) != std::string::npos;
        // Before the exec the child is a copy of this program.
        exec_seen = exec_seen || held || text.rfind(program, 0) == 0;
        if (held) {
            ++run.reads_with_token;
            run.last_seen_ms
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        } else if (exec_seen) {
            break;
        }
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10))
            break;
    }
    return run;
}

// One start of `program` with the link, watched by a reader process of its
// own.
Run measure(char const* program, bool entry, int number)
{
    auto const token = fmt::format("bench{:06d}secret{:06d}", ::getpid(), number);
    auto const link = "zevrat://account/authorize/" + token;
    int to_reader[2];
    int from_reader[2];
    if (::pipe(to_reader) != 0 || ::pipe(from_reader) != 0)
        return {};
    auto const started = std::chrono::steady_clock::now();
    pid_t reader = ::fork();
    if (reader == 0) {
        pid_t child = 0;
        if (::read(to_reader[0], &child, sizeof child) != sizeof child)
            ::_exit(1);
        auto run = read_as_another_user(child, token, program, started);
        (void)!::write(from_reader[1], &run, sizeof run);
        ::_exit(0);
    }
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (entry) {
            auto variable = "ZEVRAT_DEEP_LINK=" + link;
            ::execl("/usr/bin/env", "env", variable.c_str(), program, static_cast<char*>(nullptr));
        } else {
            ::execl(program, program, link.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    (void)!::write(to_reader[1], &child, sizeof child);
    Run run;
    if (::read(from_reader[0], &run, sizeof run) != sizeof run)
        run = {};
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::waitpid(reader, nullptr, 0);
    for (int fd : { to_reader[0], to_reader[1], from_reader[0], from_reader[1] })
        ::close(fd);
    return run;
}

}

int ZEVRAT_BENCH_MAIN(int argc, char** argv)
{
    bool const entry = argc > 1 && std::strcmp(argv[1], "--entry") == 0;
    if (entry) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fputs("usage: cmdline_bench [--entry] <program> [runs]\n", stderr);
        return 2;
    }
    int const runs = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<cmdline_bench::Run> results;
    for (int i = 0; i < runs; ++i) {
        auto run = cmdline_bench::measure(argv[1], entry, i);
        fmt::print("run {}: token last read {:.1f} ms after the start, {} reads held it\n", i, run.last_seen_ms,
            run.reads_with_token);
        results.push_back(run);
    }
    std::sort(results.begin(), results.end(), [](auto const& a, auto const& b) { return a.last_seen_ms < b.last_seen_ms; });
    fmt::print("median {:.1f} ms, longest {:.1f} ms ({} reads)\n", results[results.size() / 2].last_seen_ms,
        results.back().last_seen_ms, results.back().reads_with_token);
    return 0;
}
