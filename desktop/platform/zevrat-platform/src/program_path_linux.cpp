/*
 * Walks the folders of PATH from left to right and returns the first match that is a regular file
 * this process may execute, following links on the way.
 */
#include <zevrat/platform/program_path.hpp>

#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace zevrat::platform {

std::optional<std::filesystem::path> find_program_on_path(std::string const& name)
{
    char const* path = std::getenv("PATH");
    // A name with a slash is already a path, so the search refuses it.
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return std::nullopt;
    std::string_view rest(path);
    for (;;) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        // An empty entry, as in "/bin::/usr/bin", is skipped.
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / name;
            struct stat info { };
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}
