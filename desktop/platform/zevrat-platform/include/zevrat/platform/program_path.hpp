#pragma once

// Finding a program the way a shell would, for `Process::spawn`, which takes
// a path and never searches.

#include <filesystem>
#include <optional>
#include <string>

namespace zevrat::platform {

// The first executable file called `name` in the folders of the PATH
// environment variable, in their order; nothing when none holds one, PATH
// is unset, or `name` is empty or holds a separator. Empty entries (the
// current folder, by old convention) are skipped.
std::optional<std::filesystem::path> find_program_on_path(std::string const& name);

}
