#pragma once

// Where new project folders go: "Zevrat Projects" in the user's home folder.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zevrat::process::main::runtime::actors::path {

// The home folder's "Zevrat Projects"; "Failed to obtain the home directory
// for the current user." without a home folder.
Result<std::filesystem::path> default_projects_directory();

// The folder name of try `attempt` (from 1) for a project called `name`
// (used as it is): "<name>.zvprojbundle", then "<name> <attempt>.zvprojbundle".
std::string project_folder_name(std::string_view name, int attempt);
// How many names a new project folder tries.
inline constexpr int project_folder_tries = 100;

// The first of the `project_folder_name`s of `name` that `take` takes in
// `base`, tried in turn up to `project_folder_tries`: `take` answers true
// once the name is its own, false when something is there already (logged,
// and the next name is tried), or a failure, which ends the search.
Result<std::string> first_free_project_folder(std::filesystem::path const& base, std::string_view name,
    std::function<Result<bool>(std::string const& folder_name)> const& take);

// Makes and returns a new, empty folder for a project called `name`: the
// first free one of the `project_folder_name`s, up to 100 tries, in `base` (made with its parents
// when missing). Each candidate is made with one plain mkdir, and an entry
// already there of any kind is taken and logged, so two calls, in this
// process or another, never share a folder. Blocks on the file system.
Result<std::filesystem::path> unique_project_path_in(std::filesystem::path const& base, std::string_view name);

// The same in `default_projects_directory()`.
Result<std::filesystem::path> unique_project_path(std::string_view name);

}
