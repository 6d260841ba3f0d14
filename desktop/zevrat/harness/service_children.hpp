#pragma once

// The live service children of this process, for the process tests and the
// benchmarks. Holds no test framework.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace zevrat::service::harness {

// The live (not yet reaped, not zombie) children of `parent` (this process
// unless told) started as `zevrat service --service <service> ...`.
inline std::vector<pid_t> service_children(std::string_view service, pid_t parent_pid = ::getpid())
{
    std::string const wanted = std::string("--service") + '\0' + std::string(service) + '\0';
    std::vector<pid_t> pids;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The command name in parentheses may hold spaces: the fields after
        // it are the state and the parent's pid.
        auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != parent_pid || state == 'Z')
            continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmdline)), {});
        if (args.find(wanted) != std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

}
