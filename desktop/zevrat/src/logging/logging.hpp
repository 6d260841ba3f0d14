#pragma once

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <optional>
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
// and starts removing old ones. Without a log folder, or when the master's
// session folder cannot be made (a full disk, a folder it may not write),
// the process logs to the terminal only, its children with it, and the
// answer is why; an error means no logger could be installed at all, and the
// caller stops the process.
Result<std::optional<Error>> init(
    std::string const& process_name, std::optional<std::filesystem::path> const& log_dir, Role, Breadcrumbs);

}
