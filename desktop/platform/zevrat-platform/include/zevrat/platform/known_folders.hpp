#pragma once

// The per-user folders the system keeps its files in, and the running
// executable's own path. On Linux these are the XDG base directories.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::platform {

// Where per-user application data lives ($XDG_DATA_HOME, else ~/.local/share);
// nullopt when neither is known.
std::optional<std::filesystem::path> local_app_data_dir();

// Where per-user caches live ($XDG_CACHE_HOME, else ~/.cache).
std::optional<std::filesystem::path> user_cache_dir();

// The user's home folder ($HOME, else the password database).
std::optional<std::filesystem::path> home_dir();

// The user's videos folder: XDG_VIDEOS_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// (else ~/.config/user-dirs.dirs), else an existing ~/Videos, else the home
// folder; nullopt without a home.
std::optional<std::filesystem::path> videos_dir();

// The full path of the running executable.
Result<std::filesystem::path> executable_path();

// A folder `name` that only this user may enter (0700), for lock files and
// similar, where no other user can make it first: under $XDG_RUNTIME_DIR when
// that is a folder of this user that nobody else may write in; else under the
// temporary folder with the user id in its name; and when another user has
// taken that name, under `fallback` (a folder of this user's own, made when
// missing). Created when missing; a folder of this user open to others is
// narrowed to 0700; a link, a file or a folder of another user is refused.
Result<std::filesystem::path> private_runtime_dir(
    std::string const& name, std::optional<std::filesystem::path> const& fallback = std::nullopt);

}
