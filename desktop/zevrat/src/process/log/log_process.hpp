#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::process::log {

// The `log` subcommand: lists sessions, shows one, or follows new ones.
// Returns false when the log viewer cannot run in this build.
bool main(
    std::optional<std::string> session, std::optional<std::filesystem::path> override_log_path, bool list, bool watch);

}
