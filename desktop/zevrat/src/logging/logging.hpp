#pragma once

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <string>

namespace zevrat::logging {

enum class Role {
    Master, // the main process: starts a new log session
    Slave, // every other process: joins the session its parent passed on
};

enum class Breadcrumbs {
    Off,
    On,
};

// Installs this process's logger before anything is logged (debug level in
// the dev execution scope, info otherwise) and routes uncaught exceptions
// into an error record. The master also opens a new log session in `log_dir`
// and starts removing old ones. The caller stops the process on failure.
Result<void> init(std::string const& process_name, std::filesystem::path const& log_dir, Role, Breadcrumbs);

}
