#pragma once

// The folder every export dialog starts in: the user's videos folder.

#include <zevrat/base/result.hpp>

#include <filesystem>

namespace zevrat::process::main::runtime::actors::path {

// Asked anew on each call; "Failed to obtain the default video directory for
// the current user." without a home folder.
Result<std::filesystem::path> default_video_directory();

}
