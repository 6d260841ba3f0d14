#include <zevrat/platform/known_folders.hpp>

#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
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

namespace {

    // The value of `key` in a user-dirs.dirs file: `KEY="$HOME/Videos"` or
    // `KEY="/abs/path"`; any other form counts as unset.
    std::optional<std::filesystem::path> user_dir(
        std::filesystem::path const& file, std::string_view key, std::filesystem::path const& home)
    {
        std::ifstream in(file);
        std::string line;
        std::optional<std::filesystem::path> found;
        while (std::getline(in, line)) {
            auto start = line.find_first_not_of(" \t");
            if (start == std::string::npos || line[start] == '#')
                continue;
            std::string_view text(line);
            text.remove_prefix(start);
            if (!text.starts_with(key) || text.substr(key.size(), 1) != "=")
                continue;
            text.remove_prefix(key.size() + 1);
            if (text.size() < 2 || text.front() != '"' || text.back() != '"')
                continue;
            text = text.substr(1, text.size() - 2);
            if (text.starts_with("$HOME/"))
                found = home / std::string(text.substr(6));
            else if (text == "$HOME")
                found = home;
            else if (text.starts_with("/"))
                found = std::filesystem::path(std::string(text));
        }
        return found;
    }

}

std::optional<std::filesystem::path> videos_dir()
{
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    std::filesystem::path config = *home / ".config";
    if (char const* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        config = value;
    if (auto videos = user_dir(config / "user-dirs.dirs", "XDG_VIDEOS_DIR", *home))
        return videos;
    std::error_code error;
    if (std::filesystem::is_directory(*home / "Videos", error))
        return *home / "Videos";
    return home;
}

Result<std::filesystem::path> executable_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return Error::from_errno("Failed to read the executable's path", error.value());
    return path;
}

Result<std::filesystem::path> private_runtime_dir(std::string const& name)
{
    std::filesystem::path dir;
    // A session folder that was named but never made (a shell left with the
    // variable of a session that ended) is passed over for the temporary one.
    std::error_code missing;
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && std::filesystem::is_directory(runtime, missing))
        dir = std::filesystem::path(runtime) / name;
    else
        dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::geteuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        int error = errno;
        return Error::from_errno("Failed to create " + dir.native(), error);
    }
    // lstat: a symbolic link planted in a shared folder is not followed.
    struct stat st { };
    if (::lstat(dir.c_str(), &st) != 0) {
        int error = errno;
        return Error::from_errno("Failed to inspect " + dir.native(), error);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return Error(dir.native() + " is not a private folder of this user");
    return dir;
}

}
