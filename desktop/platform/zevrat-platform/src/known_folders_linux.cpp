#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/own_folder.hpp>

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

namespace {

    // Whether `dir` is a folder of this user in which no other user may make
    // an entry: the only kind of parent where a name cannot be taken first.
    bool only_ours(std::filesystem::path const& dir)
    {
        struct stat st { };
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    // Makes the folder `dir` (0700) or takes the one there when it is a
    // folder of this user, whose mode is then narrowed to 0700; a link, a
    // file or a folder of another user is refused.
    Result<std::filesystem::path> private_folder(std::filesystem::path const& dir)
    {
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
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            return Error(dir.native() + " is not a private folder of this user");
        if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
            int error = errno;
            return Error::from_errno("Failed to make " + dir.native() + " private", error);
        }
        return dir;
    }

}

Result<std::filesystem::path> private_runtime_dir(std::string const& name, std::optional<std::filesystem::path> const& fallback)
{
    // A session folder that was named but never made (a shell left with the
    // variable of a session that ended), or one others may write in (`/tmp`
    // given as the session folder), is passed over for the temporary one.
    if (char const* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && only_ours(runtime))
        return private_folder(std::filesystem::path(runtime) / name);
    std::error_code no_temp;
    auto temp = std::filesystem::temp_directory_path(no_temp);
    if (no_temp)
        temp = "/tmp";
    auto shared = private_folder(temp / (name + "-" + std::to_string(::geteuid())));
    if (shared.has_value() || !fallback)
        return shared;
    // Taken by another user before us: the fallback is a folder of our own.
    std::error_code ignored;
    std::filesystem::create_directories(*fallback, ignored);
    if (auto usable = check_own_folder(*fallback, Narrowing::Private); usable.is_error())
        return std::move(usable).error().context(shared.error().to_string());
    auto own = private_folder(*fallback / name);
    if (own.is_error())
        return std::move(own).error().context(shared.error().to_string());
    return own;
}

}
