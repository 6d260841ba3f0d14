/*
 * Picks a folder for a new project by creating it, so a returned path already exists on disk. The
 * base folder is created and checked first, then numbered names are tried in turn until one
 * creation succeeds.
 */
#include "process/main/runtime/actors/path/unique_project_path.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/known_folders.hpp>
#include <zevrat/platform/own_folder.hpp>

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

// The first attempt carries no number: "Demo" gives "Demo.zvprojbundle", then "Demo
// 2.zvprojbundle" for attempt 2.
std::string project_folder_name(std::string_view name, int attempt)
{
    return attempt == 1 ? fmt::format("{}.zvprojbundle", name) : fmt::format("{} {}.zvprojbundle", name, attempt);
}

// `take` must claim the name, not just look it up: true ends the search with that name, false
// moves on to the next number, and an error stops it at once. `base` serves only the log line.
Result<std::string> first_free_project_folder(
    fs::path const& base, std::string_view name, std::function<Result<bool>(std::string const&)> const& take)
{
    for (int attempt = 1; attempt <= project_folder_tries; ++attempt) {
        auto candidate = project_folder_name(name, attempt);
        ZV_TRY(auto taken, take(candidate));
        if (taken)
            return candidate;
        ZV_INFO("zevrat::process::main::runtime::actors::path", "Project file already exists, generating a new one: {}",
            (base / candidate).string());
    }
    return Error(fmt::format("Failed to generate a unique project path for: {}", name));
}

Result<fs::path> unique_project_path_in(fs::path const& base, std::string_view name)
{
    std::error_code code;
    // A base folder that already exists is not an error here, so later projects pass straight
    // through.
    fs::create_directories(base, code);
    if (code)
        return Error::from_errno("Failed to create projects directory: " + base.string(), code.value());
    // Another user's folder, or a link to one, holds none of this user's
    // recordings.
    ZV_TRY_VOID(platform::check_own_folder(base, platform::Narrowing::Kept));
    // Checking first and creating afterwards would let two callers pick the
    // same free name; the creation itself decides. An existing directory
    // gives `false` without an error, anything else EEXIST.
    auto made = first_free_project_folder(base, name, [&](std::string const& folder) -> Result<bool> {
        auto candidate = base / folder;
        // Each call resets `code`, so the result of an earlier candidate does not carry over into
        // this one.
        if (fs::create_directory(candidate, code))
            return true;
        if (!code || code == std::errc::file_exists)
            return false;
        // Other failures, such as denied permission, end the search instead of using up the
        // remaining numbers.
        return Error::from_errno("Failed to create project directory: " + candidate.string(), code.value());
    });
    ZV_TRY(auto folder, std::move(made));
    return base / folder;
}

Result<fs::path> unique_project_path(std::string_view name)
{
    ZV_TRY(auto base, default_projects_directory());
    return unique_project_path_in(base, name);
}

}
