#pragma once

// Where new project folders go: "Zevrat Projects" in the user's home folder.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <string_view>

namespace zevrat::process::main::runtime::actors::path {

// Makes and returns a new, empty folder for a project called `name`: the
// first free one of "<name>.zvprojbundle", "<name> 2.zvprojbundle", ... up
// to 100 tries, in `base` (made with its parents when missing). Each taken
// candidate is logged. Blocks on the file system.
Result<std::filesystem::path> unique_project_path_in(std::filesystem::path const& base, std::string_view name);

// The same in the home folder's "Zevrat Projects"; "Failed to obtain the
// home directory for the current user." without a home folder.
Result<std::filesystem::path> unique_project_path(std::string_view name);

}
