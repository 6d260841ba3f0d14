#include "process/main/runtime/actors/path/unique_project_path.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/known_folders.hpp>

#include <fmt/format.h>

#include <system_error>

namespace zevrat::process::main::runtime::actors::path {

namespace fs = std::filesystem;

Result<fs::path> default_projects_directory()
{
    auto home = platform::home_dir();
    if (!home)
        return Error("Failed to obtain the home directory for the current user.");
    return *home / "Zevrat Projects";
}

std::string project_folder_name(std::string_view name, int attempt)
{
    return attempt == 1 ? fmt::format("{}.zvprojbundle", name) : fmt::format("{} {}.zvprojbundle", name, attempt);
}

Result<fs::path> unique_project_path_in(fs::path const& base, std::string_view name)
{
    std::error_code code;
    fs::create_directories(base, code);
    if (code)
        return Error::from_errno("Failed to create projects directory: " + base.string(), code.value());
    for (int attempt = 1; attempt <= project_folder_tries; ++attempt) {
        auto candidate = base / project_folder_name(name, attempt);
        // Checking first and creating afterwards would let two callers pick
        // the same free name; the creation itself decides. An existing
        // directory gives `false` without an error, anything else EEXIST.
        bool created = fs::create_directory(candidate, code);
        if (created)
            return candidate;
        if (!code || code == std::errc::file_exists) {
            ZV_INFO("zevrat::process::main::runtime::actors::path",
                "Project file already exists, generating a new one: {}", candidate.string());
            continue;
        }
        return Error::from_errno("Failed to create project directory: " + candidate.string(), code.value());
    }
    return Error(fmt::format("Failed to generate a unique project path for: {}", name));
}

Result<fs::path> unique_project_path(std::string_view name)
{
    ZV_TRY(auto base, default_projects_directory());
    return unique_project_path_in(base, name);
}

}
