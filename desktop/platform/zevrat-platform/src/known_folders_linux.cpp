#include <zevrat/platform/known_folders.hpp>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace zevrat::platform {

namespace {

    // An XDG variable counts only when it holds an absolute path.
    std::optional<std::filesystem::path> xdg_dir(char const* variable, char const* fallback_below_home)
    {
        if (char const* value = std::getenv(variable); value && value[0] == '/')
            return std::filesystem::path(value);
        if (auto home = home_dir())
            return *home / fallback_below_home;
        return std::nullopt;
    }

}

std::optional<std::filesystem::path> home_dir()
{
    if (char const* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home);
    if (passwd const* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::filesystem::path(entry->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir()
{
    return xdg_dir("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_cache_dir()
{
    return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error::from_errno("Failed to read the executable's path", error.value());
    return path;
}

}
