#include "process/main/runtime/actors/path/unique_project_path.hpp"

#include <zevrat/base/log.hpp>
#include <zevrat/platform/known_folders.hpp>

#include <fmt/format.h>

#include <system_error>

namespace zevrat::process::main::runtime::actors::path {

namespace fs = std::filesystem;

Result<fs::path> unique_project_path_in(fs::path const& base, std::string_view name)
{
    std::error_code code;
    fs::create_directories(base, code);
    if (code)
        return Error::from_errno("Failed to create projects directory: " + base.string(), code.value());
    for (int attempt = 1; attempt <= 100; ++attempt) {
        auto candidate = attempt == 1 ? base / fmt::format("{}.zvprojbundle", name)
                                      : base / fmt::format("{} {}.zvprojbundle", name, attempt);
        std::error_code unreadable;
        if (fs::exists(fs::symlink_status(candidate, unreadable))) {
            ZV_INFO("zevrat::process::main::runtime::actors::path",
                "Project file already exists, generating a new one: {}", candidate.string());
            continue;
        }
        fs::create_directories(candidate, code);
        if (code)
            return Error::from_errno("Failed to create project directory: " + candidate.string(), code.value());
        return candidate;
    }
    return Error(fmt::format("Failed to generate a unique project path for: {}", name));
}

Result<fs::path> unique_project_path(std::string_view name)
{
    auto home = platform::home_dir();
    if (!home)
        return Error("Failed to obtain the home directory for the current user.");
    return unique_project_path_in(*home / "Zevrat Projects", name);
}

}
