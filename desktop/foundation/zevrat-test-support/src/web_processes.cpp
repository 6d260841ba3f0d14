/*
 * Takes a snapshot of the process table from /proc, then climbs from each WebKitWebProcess through
 * its parents to see whether it descends from the given root.
 */
#include <zevrat/test_support/web_processes.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace zevrat::test_support {

std::vector<int> web_processes_below(int root)
{
    std::map<int, int> parents;
    std::map<int, std::string> commands;
    std::error_code failed;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", failed)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int const pid = std::stoi(name);
        // A process may end after it was listed; its files then yield nothing, and its empty
        // command matches nothing below.
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("PPid:"))
                parents[pid] = std::stoi(line.substr(5));
        std::ifstream cmdline(entry.path() / "cmdline");
        // Arguments are NUL-separated, so this reads just the first one.
        std::getline(cmdline, commands[pid], '\0');
    }
    std::vector<int> found;
    for (auto const& [pid, command] : commands) {
        if (command.find("WebKitWebProcess") == std::string::npos)
            continue;
        // The climb starts at the parent, so root itself is not reported. An unknown parent reads
        // as 0 and ends it. With 300 below 200 below root 100, `at` goes 200, 100 and 300 is
        // found.
        for (auto at = parents[pid]; at > 1; at = parents[at])
            if (at == root) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

}
