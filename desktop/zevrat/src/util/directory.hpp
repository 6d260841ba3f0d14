#pragma once

// Every location the system keeps for the current user outside the projects:
// the runtime folder with its sub-folders and databases, the cache folder and
// the resource files beside the executable. Nothing is cached: each call looks
// the base folder up again and creates missing folders, so a folder removed
// while the program runs comes back on the next call. Any thread may call.

#include <zevrat/base/result.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zevrat::util::directory {

using std::filesystem::path;

Result<path> runtime_dir();
Result<path> ipc_dir();
Result<path> temp_dir();
Result<path> log_dir();
Result<path> modules_dir();
Result<path> activity_db_path();
Result<path> settings_db_path();
Result<path> account_db_path();
Result<path> cache_dir();
// Where a main process that a fatal signal ends notes what ended it, for the
// next start to tell.
Result<path> last_end_note_path();

// The file `name` in the `resources` folder beside the executable, if present.
Result<path> resource_path(std::string_view name);
// The same within `folder`, the resources folder of a given executable.
Result<path> resource_path_in(path const& folder, std::string_view name);

// Makes sure a folder exists at `folder` (anything already there is accepted);
// on failure: `message` followed by the path, with the creation error as cause.
Result<path> ensure_dir(path folder, std::string_view message);

// Turns a user-typed name into one every file system accepts: drops
// <>:"/\|?* and control characters, turns spaces into '_' and strips dots at
// both ends. The result may be empty.
std::string sanitize_file_name(std::string_view name);

// A path in `parent` named after `name` at which nothing exists: the clean
// name, then the name with the local time, then up to 100 random numbers.
// Creates nothing.
Result<path> create_unique_dir(path const& parent, std::string_view name);

}

namespace zevrat {

struct NoiseCancellingModel {
    // The deep-filter model archive and the recurrent-network model, both from
    // the resources folder.
    static Result<std::pair<std::filesystem::path, std::filesystem::path>> file_name();
    static Result<std::pair<std::filesystem::path, std::filesystem::path>> file_name_in(std::filesystem::path const& folder);
};

}
